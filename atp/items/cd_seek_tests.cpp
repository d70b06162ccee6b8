#include "atp/items/cd_seek_tests.h"

#include <string>

#include "atp/core/atp_program.h"
#include "atp/items/item_steps.h"
#include "atp/items/seek_steps.h"

namespace atp {

namespace {

constexpr uint32_t kDiscBlocks = 270000;
constexpr uint16_t kSectorLength = 2048;
constexpr uint8_t kStopCdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kStartCdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00};
constexpr uint8_t kRezeroCdb[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kBlockLengthCdb[6] = {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00};
constexpr uint8_t kBlockLengthData[12] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
constexpr uint8_t kSpeedCdb[6] = {0x15, 0x00, 0x00, 0x00, 0x08, 0x00};

// One fixed seek address with the texts that go with it.
struct SeekPoint {
    uint32_t address;
    const char* label;
    bool spaceAfterReadLine; // the first read of a pair ends its read line with a blank
    const char* overMessage;
};
constexpr SeekPoint kFullA{0, "00:02:00", true, " Maximum Spec. over!"};
constexpr SeekPoint kFullB{269999, "60:01:74", false, " Maximum spec. over!"};
constexpr SeekPoint kThirdA{67500, "15:00:00", true, " Maximum spec. over!"};
constexpr SeekPoint kThirdB{157500, "35:00:00", false, " Maximum spec. over!"};
// The recorded CD-R: the same addresses, read lines without the blank, the limit text without its.
constexpr SeekPoint kCdrFullA{0, "00:02:00", false, "Maximum spec. over!"};
constexpr SeekPoint kCdrFullB{269999, "60:01:74", false, "Maximum spec. over!"};
constexpr SeekPoint kCdrThirdA{67500, "15:00:00", false, "Maximum spec. over!"};
constexpr SeekPoint kCdrThirdB{157500, "35:00:00", false, "Maximum spec. over!"};

// The failure texts of the mode select (block length) and the change of speed.
struct PrepareTexts {
    const char* modeSelect;
    const char* changeSpeed;
};
constexpr PrepareTexts kCdPrepare{" Error! Mode Select Command ", " Error! Change Speed Command "};
constexpr PrepareTexts kCdrFullPrepare{" Error! Mode Select Command", " Error! Change Speed Command"};
constexpr PrepareTexts kCdrThirdPrepare{" Error! Mode select Command", " Error! Change Speed Command"};
constexpr PrepareTexts kCdrRandomPrepare = kCdPrepare;

enum class Step { Ok, Fail, Break };

// The reads of one seek item: the limits, the 32-bit sum and the maximum, the failure text.
struct SeekRun {
    SeekRun(AtpProgram& program, int item, SeekSettings itemLimits) : p(program), n(item), limits(itemLimits) {}
    AtpProgram& p;
    int n;
    SeekSettings limits;
    int32_t sum = 0;
    uint16_t max = 0;
    std::string message;

    Step fail(std::string text) {
        message = std::move(text);
        return Step::Fail;
    }
};

const char* SpeedName(int speed) {
    return speed == 1 ? "(x1)" : speed == 2 ? "(x2)" : "(x4)";
}

bool Command(AtpProgram& p, const uint8_t* cdb, const uint8_t* data = nullptr, int dataLength = 0) {
    uint8_t scratch[kShortTransfer] = {};
    for (int i = 0; i < dataLength; ++i)
        scratch[i] = data[i];
    return RunCommand(p, cdb, 6, scratch, kShortTransfer);
}

bool SetSpeed(AtpProgram& p, int speed) {
    const uint8_t code = speed == 1 ? 0x00 : speed == 2 ? 0x01 : 0xFF;
    const uint8_t page[8] = {0x00, 0x00, 0x00, 0x00, 0x31, 0x02, code, 0x00};
    return Command(p, kSpeedCdb, page, sizeof page);
}

bool Read10(AtpProgram& p, uint32_t a) {
    const uint8_t cdb[10] = {
        0x28, 0x08, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x00, 0x00, 0x01, 0x00};
    return RunCommand(p, cdb, 10, p.SectorBuffer.data(), kSectorLength);
}

bool Read6(AtpProgram& p, uint32_t a) {
    const uint8_t cdb[6] = {0x08, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0x01, 0x00};
    return RunCommand(p, cdb, 6, p.SectorBuffer.data(), kSectorLength);
}

// The read just made at address: its time against the per-read limit, then the sector's checks.
Step Measure(SeekRun& run, uint32_t address, const std::string& label, bool spaceAfter,
             const char* overMessage) {
    AtpProgram& p = run.p;
    const uint16_t t = uint16_t(p.CommandTimeMs() - p.settings.IFTime);
    PutResult(p, run.n, label);
    p.screen.PutMessageF(13, 7, 15, "Read %s[%5dms]%s", label.c_str(), int16_t(t), spaceAfter ? " " : "");
    if (t > uint16_t(run.limits.max)) return run.fail(overMessage);
    run.sum += t;
    if (t > run.max) run.max = t;
    if (CheckSectorSum(p) != 0) return run.fail(" Error! check sum.");
    if (CheckSectorAddress(p, address) != 0) return run.fail(" Error! check address.");
    return Step::Ok;
}

Step TimedRead(SeekRun& run, const SeekPoint& at) {
    if (!Read10(run.p, at.address)) return run.fail(std::string(" Read Error! ") + at.label);
    return Measure(run, at.address, at.label, at.spaceAfterReadLine, at.overMessage);
}

void ShowRunningAverage(SeekRun& run, int reads) {
    const int16_t average = int16_t(run.sum / reads);
    run.p.screen.PutTextAtF(ResultColumn(run.n) + 8, ResultRow(run.n), 15, "[%4d]", average);
    run.p.screen.PutMessageF(38, 7, 15, "Ave[%5dms] Max[%5dms]", average, int16_t(run.max));
}

// N pairs of timed reads, from a to b and back.
Step SeekPairs(SeekRun& run, int16_t count, const SeekPoint& a, const SeekPoint& b) {
    for (int i = 0; i < count; ++i) {
        run.p.screen.PutMessageF(3, 7, 15, "[%3d/%3d]", i + 1, count);
        if (Step s = TimedRead(run, a); s != Step::Ok) return s;
        if (OperatorBreak(run.p)) return Step::Break;
        RandomPause(run.p, kRandomPauseLimit);
        if (Step s = TimedRead(run, b); s != Step::Ok) return s;
        ShowRunningAverage(run, 2 * i + 2);
        RandomPause(run.p, kRandomPauseLimit);
    }
    return Step::Ok;
}

int Fail(AtpProgram& p, int n, const std::string& message) {
    p.screen.PutMessage(2, 7, message, 15);
    PutResult(p, n, "Fail          ");
    return 1;
}

int Stopped(SeekRun& run, Step step) {
    if (step == Step::Break) {
        PutResult(run.p, run.n, "Key break!    ");
        return 1;
    }
    return Fail(run.p, run.n, run.message);
}

// The pass rule: the truncated average of all reads against the average limit.
int Judge(SeekRun& run, int reads, const std::string& loopKey) {
    AtpProgram& p = run.p;
    // Without a loop count there is nothing to average, and nothing goes into the log.
    if (reads <= 0) return Fail(p, run.n, NoCountMessage(p.settings, loopKey, run.limits.loop));
    const int16_t average = int16_t(run.sum / reads);
    if (p.LogWanted()) LogPair(p, average, int16_t(run.max));
    if (uint16_t(average) > uint16_t(run.limits.ave)) return Fail(p, run.n, "Average spec. over!");
    PutResult(p, run.n, FormatText("%5d /%5d  ", average, int16_t(run.max)));
    return 0;
}

// The spin time of the STOP or START just made: shown, logged, against its limit.
bool SpinTime(AtpProgram& p, const char* format, int16_t limit) {
    const int16_t t = p.CommandTimeMs();
    p.screen.PutMessageF(2, 7, 15, format, t);
    if (p.LogWanted()) LogValue(p, t);
    return uint16_t(t) <= uint16_t(limit);
}

// Block length 2048, the item's speed, and for the items without spin measurement the rezero.
const char* Prepare(AtpProgram& p, int speed, bool rezero, const PrepareTexts& texts = kCdPrepare) {
    if (!Command(p, kBlockLengthCdb, kBlockLengthData, sizeof kBlockLengthData)) return texts.modeSelect;
    if (!SetSpeed(p, speed)) return texts.changeSpeed;
    if (rezero && !Command(p, kRezeroCdb)) return " Error! Rezero Command ";
    return nullptr;
}

std::string LoopKey(const char* name, int speed) { return std::string(name) + SpeedName(speed); }

// Pairs of timed reads between a and b after an untimed read of b; the pass rule over all reads.
int PairSeek(AtpProgram& p, int n, int speed, SeekSettings limits, const PrepareTexts& texts, const SeekPoint& a,
             const SeekPoint& b, const char* loopName) {
    SeekRun run{p, n, limits};
    PutResult(p, n, "Start         ");
    if (const char* error = Prepare(p, speed, true, texts)) return Fail(p, n, error);
    if (!Read10(p, b.address)) return Fail(p, n, std::string(" Read Error! ") + b.label);
    p.screen.PutMessage(2, 7, " ", 15);
    if (Step s = SeekPairs(run, run.limits.loop, a, b); s != Step::Ok) return Stopped(run, s);
    return Judge(run, 2 * run.limits.loop, LoopKey(loopName, speed));
}

// Reads at random addresses of the disc, the running average after each.
int RandomSeek(AtpProgram& p, int n, int speed, SeekSettings limits, bool rezero, const PrepareTexts& texts,
               const char* loopName) {
    SeekRun run{p, n, limits};
    PutResult(p, n, "Start         ");
    if (const char* error = Prepare(p, speed, rezero, texts)) return Fail(p, n, error);
    if (!Read6(p, 0)) return Fail(p, n, " Read Error! 00:02:00");
    p.screen.PutMessage(2, 7, " ", 15);
    const int16_t count = run.limits.loop;
    for (int i = 0; i < count; ++i) {
        p.screen.PutMessageF(3, 7, 15, "[%3d/%3d]", i + 1, count);
        const uint32_t r1 = uint32_t(p.random.next());
        const uint32_t r2 = uint32_t(p.random.next());
        const uint32_t address = (r1 * r2) % kDiscBlocks;
        // Minute, second and frame of the block address itself, without the lead-in's two seconds.
        const std::string label =
            FormatText("%02d:%02d:%02d", int(address / 75 / 60), int(address / 75 % 60), int(address % 75));
        if (!Read6(p, address)) return Fail(p, n, " Read Error! " + label);
        if (Step s = Measure(run, address, label, true, " Maximum spec. over!"); s != Step::Ok)
            return Stopped(run, s);
        ShowRunningAverage(run, i + 1);
        if (OperatorBreak(p)) return Stopped(run, Step::Break);
        RandomPause(p, kRandomPauseLimit);
    }
    return Judge(run, count, LoopKey(loopName, speed));
}

} // namespace

int FullSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    const int speed = args.speed;
    SeekRun run{p, n, p.settings.FullCD(speed)};
    PutResult(p, n, "Start         ");
    if (!Command(p, kStopCdb)) return Fail(p, n, " Error! Stop Command");
    if (const char* error = Prepare(p, speed, false)) return Fail(p, n, error);
    if (!Command(p, kStartCdb)) return Fail(p, n, " Error! Start Command");
    if (!SpinTime(p, " SpinUp Time[%4dms]", p.settings.SpinUp(speed)))
        return Fail(p, n, " Spin Up Time spec. over!");
    if (!Read10(p, kFullB.address)) return Fail(p, n, " Read Error! 60:01:74");
    p.screen.PutMessage(2, 7, " ", 15);
    if (Step s = SeekPairs(run, run.limits.loop, kFullA, kFullB); s != Step::Ok) return Stopped(run, s);
    if (!Command(p, kStopCdb)) return Fail(p, n, " Error! Stop Command");
    if (!SpinTime(p, " Spin Down Time[%4dms]", p.settings.SpinDown(speed)))
        return Fail(p, n, " Spin Down Time spec. over!");
    return Judge(run, 2 * run.limits.loop, LoopKey("FullCDLoop", speed));
}

int OneThirdSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    return PairSeek(p, n, args.speed, p.settings.OneThirdCD(args.speed), kCdPrepare, kThirdA, kThirdB, "1/3CDLoop");
}

int RandomSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    return RandomSeek(p, n, args.speed, p.settings.RndCD(args.speed), true, kCdPrepare, "RndCDLoop");
}

int CdrFullSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    return PairSeek(p, n, args.speed, p.settings.FullCDR(args.speed), kCdrFullPrepare, kCdrFullA, kCdrFullB,
                    "FullCDRLoop");
}

int CdrOneThirdSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    return PairSeek(p, n, args.speed, p.settings.OneThirdCDR(args.speed), kCdrThirdPrepare, kCdrThirdA, kCdrThirdB,
                    "1/3CDRLoop");
}

// No rezero before the random reads of the CD-R.
int CdrRandomSeekTest(AtpProgram& p, int n, const ItemArgs& args) {
    return RandomSeek(p, n, args.speed, p.settings.RndCDR(args.speed), false, kCdrRandomPrepare, "RndCDRLoop");
}

} // namespace atp
