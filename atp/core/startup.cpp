// Start-up in its fixed order: options, texts, setup file, buffers, screen, fixture, names and
// log, the ASPI manager, the main screen.
#include "atp/core/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "atp/core/dialogs.h"
#include "atp/core/run_driver.h"
#include "atp/core/setup_file.h"

namespace atp {

namespace {

// Equal to the blanks between the brackets of the two prompts; change them together.
constexpr int kNameFieldLength = 10;
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Hundredths of a second since midnight: 12:34:56.78 gives 45296 * 100 + 78 = 4529678. The largest
// value, just under 8.64 million, fits easily into 32 bits.
uint32_t timeOfDaySeed(platform::Clock& clock) {
    platform::TimeOfDay t = clock.timeOfDay();
    return ((uint32_t(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

std::string startTimeText(platform::Clock& clock) {
    platform::LocalDateTime t = clock.localTime();
    // The index arithmetic keeps both lookups inside their tables: weekday -1 becomes 6, month 1
    // becomes 0 and month 12 becomes 23 % 12 = 11.
    return FormatText("%s %s %02d %02d:%02d:%02d %04d\n", kWeekdays[((t.weekday % 7) + 7) % 7],
                      kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
}

// The station and product prompts and the start of the log; the exit status on failure.
int openLogAtStart(AtpProgram& p) {
    Screen& s = p.screen;
    s.PutTextAt(0, 0, kBanner, 120);
    s.PutTextAtF(1, 2, 7, "Compare INQUIRY Vendor   : %s", p.settings.Vendor);
    s.PutTextAtF(1, 3, 7, "                Product  : %s", p.settings.Product);
    s.PutTextAtF(1, 4, 7, "                Revision : %s", p.settings.Revision);
    if (!p.namesGiven) {
        s.PutTextAt(1, 7, "STATION NAME [          ]", 15);
        s.PutTextAt(1, 8, "PRODUCT NAME [          ]", 15);
        s.CursorOn();
        InputField(p, 15, 7, p.station, kNameFieldLength);
        InputField(p, 15, 8, p.product, kNameFieldLength);
        s.CursorOff();
    }
    if (!p.log.Open()) {
        ConsoleOut(p, "Can't create Log file\n");
        return kExitFailure;
    }
    const std::string startTime = startTimeText(p.machine.clock);
    p.logStartTime = startTime.substr(0, startTime.size() - 1); // the drive records name their start
    const std::string start = FormatText("\"%s\",\"%s\",'Z47R DATA StartTime:%s", p.station.c_str(),
                                         p.product.c_str(), startTime.c_str());
    p.log.WriteLines(start + LogHeaderText(p));
    if (!p.log.Close()) {
        ConsoleOut(p, "Log file write error: " + p.log.error() + "\n");
        return kExitFailure;
    }
    // The drive records beside the log: a station that cannot keep them says so now.
    p.records.setPath(RecordPathFor(p.log.path()));
    if (!p.records.Open()) {
        ConsoleOut(p, "Can't create Log file " + p.records.path() + " (" + p.records.error() + ")\n");
        return kExitFailure;
    }
    p.records.Close();
    return -1;
}

// More than any setup file holds (one is a few KiB): whatever is longer is no setup file.
constexpr size_t kMaxSetupFileBytes = size_t{1} << 20;

// The whole setup file, read once; false with the reason when it cannot be used. Only a regular
// file is read (a FIFO, a device or a folder never ends or never gives a setup), and it is opened
// without waiting, so that a FIFO nobody writes cannot hold start-up.
bool readSetupFile(const std::string& name, std::string& text, std::string& reason) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ok = false;
    }
    text.clear();
    while (ok) {
        char chunk[8192];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + size_t(n) > kMaxSetupFileBytes) {
            reason = "longer than 1 MiB";
            ok = false;
        } else {
            text.append(chunk, size_t(n));
        }
    }
    ::close(fd);
    return ok;
}

// Applies the file's text as the line reader reads it; names the lines that look like a key but
// are none, and a file that names no key at all, before the screen covers standard output.
void loadSetupText(AtpProgram& p, std::string& text) {
    SetupReport report;
    std::FILE* stream = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r");
    if (stream) {
        LoadSetupFile(stream, p.settings, &report);
        std::fclose(stream);
    } else {
        p.settings.itemOff.fill(false);
    }
    for (const auto& [line, word] : report.unknownKeys)
        std::printf("Setup file line %d: %s is no setup key, the line is ignored\n", line, word.c_str());
    if (!report.anyKey)
        std::printf("Setup file [%s] names no setup key: every setting is 0\n", p.setupFile.c_str());
    std::fflush(stdout);
}

} // namespace

// Reads letters and digits until RETURN, which counts only once pos has left 0, so the field
// cannot stay empty. maxLength must be at least 2: with 1, pos would never move and the loop would
// not end.
int InputField(AtpProgram& p, int col, int row, std::string& text, int maxLength) {
    Screen& s = p.screen;
    text.clear();
    s.SetCursor(col, row);
    s.PutTextAt(col, row, std::string(size_t(maxLength), ' '), 15);
    s.SetCursor(col, row);
    int pos = 0;
    for (int key = ConsoleKey(p); !(key == keycode::Enter && pos != 0); key = ConsoleKey(p)) {
        // The range check comes first because isalnum is defined only for EOF and unsigned char
        // values.
        if (key >= 0 && key < 0x100 && std::isalnum(key)) {
            text.resize(size_t(pos));
            text.push_back(char(key));
            s.PutTextAt(col, row, text, 15);
            if (pos != maxLength - 1) ++pos; // on the last place the next character replaces it
        } else if (key == keycode::Backspace && pos != 0) {
            // In a full field pos already stands on the last character, so that is removed without
            // moving. With maxLength 10, ten characters leave pos at 9; the first backspace gives
            // 9 characters and pos 9, the next 8 and 8.
            if (pos == maxLength - 1 && int(text.size()) == maxLength) {
                text.resize(size_t(pos));
            } else {
                --pos;
                text.resize(size_t(pos));
            }
            // The added blank wipes the removed character off the screen.
            s.PutTextAt(col, row, text + " ", 15);
        }
        s.SetCursor(col + pos, row);
    }
    return int(text.size());
}

int StartUp(AtpProgram& p, const std::vector<std::string>& args) {
    p.beep = false;
    p.settings.initiatorId = 7;
    p.settings.targetId = 6;
    p.serialCounter = 1;
    p.namesGiven = false;
    p.random.seed(timeOfDaySeed(p.machine.clock));

    if (int rc = ParseCommandLine(p, args); rc >= 0) return rc;
    ShowRequirements();
    ShowVersionHistory();

    // Whatever cannot be read to its end is no setup file, as one that cannot be opened; the
    // reason follows the name.
    std::string text, reason;
    if (!readSetupFile(p.setupFile, text, reason)) {
        std::printf("Can't open file[%s]: %s\n", p.setupFile.c_str(), reason.c_str());
        std::fflush(stdout);
        return kExitFailure;
    }
    loadSetupText(p, text);

    p.setupSha256 = FileSha256(p.setupFile);

    if (AllocateBuffers(p) != 0) return kExitFailure;
    p.screen.InitScreen();
    p.screenTaken = true;
    p.fixture.FixtureInit();
    if (p.namesGiven) p.settings.DataSave = 2;
    if (p.LogWanted()) {
        if (int rc = openLogAtStart(p); rc >= 0) return rc;
    }
    if (p.drive.OpenAspi(p.settings.initiatorId, p.settings.targetId) != 0) {
        ConsoleOut(p, "ASPI Open Error !!");
        return kExitFailure;
    }
    p.screen.CursorOff();
    ShowModeLine(p);
    p.screen.DrawMainScreen(kBanner);
    p.screen.ShowStatusLine(kMainPrompt, 15);
    DrawItemList(p);
    // The main screen covers what start-up wrote to the screen, as it always did.
    p.heldOutput.clear();
    return -1;
}

int AtpMain(AtpProgram& p, const std::vector<std::string>& args) {
    // Every status from 0 up ends the program here, including a successful one; only -1 leads on
    // to the key loop.
    if (int rc = StartUp(p, args); rc >= 0) return rc;
    return MainLoop(p);
}

} // namespace atp
