/*
 * Holds the run at a key press, and plays three passages in turn while the operator adjusts level
 * and routing. PlayTrackTest owns one AudioControl: a waiting key goes to AudioKeys, which edits
 * that object only, and SendAudioPage then passes it to the drive through the shared request. The
 * drive's delay stopwatch decides when a passage is over. The tests return 0 for a pass and 1 for
 * an error or a quit.
 */
#include "atp/items/audio_test.h"

#include <cstring>

#include "atp/core/atp_program.h"
#include "atp/core/dialogs.h"

namespace atp {

namespace {

constexpr int kEsc = 27, kEnter = 13, kSpace = 32;
// These codes keep the scan code in the high byte and zero in the low byte, so none can equal a
// plain character code such as 27.
constexpr int kHome = 0x4700, kPgUp = 0x4900, kEnd = 0x4F00, kPgDn = 0x5100, kDel = 0x5300, kIns = 0x5200;
constexpr int kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;

// Commands are staged with this length although the page has 20 bytes; the buffer behind them is as
// long, so the manager never reaches outside it.
constexpr uint16_t kAudioTransfer = 255;

// DelayStopwatch returns int16_t, at most 32767 ms, and 32767 / 1000 is 32. With a play time of 33
// the end test of the play loop could not be met.
constexpr int kMaxPlaySeconds = 32;

struct Passage {
    uint8_t cdb[10];
    // A pointer to member, so the table can be constexpr while the seconds are read from the
    // current settings at run time.
    int16_t TestSettings::*playTime;
    const char* key;
    const char* playError;
    const char* selectError;
};

constexpr Passage kPassages[] = {
    {{0x47, 0x00, 0x00, 0x10, 0x2C, 0x00, 0x11, 0x0E, 0x00, 0x00}, &TestSettings::AudioL, "AudioL",
     " Error! Play L Audio Command", " Error! Mode Select Page 0EH Command"},
    {{0x47, 0x00, 0x00, 0x13, 0x10, 0x00, 0x13, 0x2E, 0x00, 0x00}, &TestSettings::AudioR, "AudioR",
     " Error! Play R Audio Command", " Error! Mode Select Command"},
    {{0x47, 0x00, 0x00, 0x24, 0x2A, 0x00, 0x28, 0x2E, 0x00, 0x00}, &TestSettings::AudioM, "AudioM",
     " Error! Play Music Audio Command", " Error! Mode Select Command"},
};

// channelIndex must already lie inside ChannelMap, as nothing is checked here; AudioKeys keeps it
// there. Index 3 gives channels 1 and 1.
void SetChannels(AudioControl& control) {
    control.port0Channel = ChannelMap[control.channelIndex].port0;
    control.port1Channel = ChannelMap[control.channelIndex].port1;
}

bool SendAudioPage(AtpProgram& p, const AudioControl& control) {
    // The 0x14 is the 20 bytes of the page, which lie at the front of the zeroed buffer.
    static constexpr uint8_t kModeSelect[6] = {0x15, 0x00, 0x00, 0x00, 0x14, 0x00};
    uint8_t buffer[kAudioTransfer] = {};
    std::array<uint8_t, 20> page = AudioPageFor(control);
    std::memcpy(buffer, page.data(), page.size());
    p.drive.StageRequest(kModeSelect, sizeof kModeSelect, buffer, kAudioTransfer);
    p.drive.ExecuteRequest();
    return p.Request().result == 0;
}

} // namespace

std::array<uint8_t, 20> AudioPageFor(const AudioControl& control) {
    return {0x00,
            0x00,
            0x00,
            0x00,
            0x0E,
            0x0E,
            0x04,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            uint8_t(control.port0Channel),
            uint8_t(control.port0Volume),
            uint8_t(control.port1Channel),
            uint8_t(control.port1Volume),
            0x00,
            0x00,
            0x00,
            0x00};
}

int AudioKeys(AtpProgram& p, AudioControl& control, int n, int /*passage*/) {
    int key = p.screen.ReadKey();
    switch (key) {
    case kEsc:
        if (ConfirmQuitTest(p) != 0) {
            PutResult(p, n, "Key break!    ");
            return 1;
        }
        break;
    case kHome:
    case kPgUp:
    case kEnd:
    case kPgDn:
    case kDel:
    case kIns:
        // channelIndex goes back to 4 together with channels 1 and 2, the pair at ChannelMap[4],
        // so the next arrow key steps from the routing just restored.
        control = AudioControl{};
        PutResult(p, n, "Default       ");
        break;
    case kUp:
        // Both volumes start equal and move together, so testing one bounds both. A step past 255
        // would make 256, which AudioPageFor narrows to 0.
        if (control.port0Volume != 255) {
            ++control.port0Volume;
            ++control.port1Volume;
        }
        p.screen.PutTextAtF(ResultColumn(n), ResultRow(n), 15, "Volume UP[%3d]", control.port0Volume);
        break;
    case kDown:
        // A step below 0 would wrap the unsigned value to 65535 and go out as 255, full volume.
        if (control.port0Volume != 0) {
            --control.port0Volume;
            --control.port1Volume;
        }
        p.screen.PutTextAtF(ResultColumn(n), ResultRow(n), 15, "Volume DN[%3d]", control.port0Volume);
        break;
    case kLeft:
        if (control.channelIndex != 0) {
            --control.channelIndex;
            SetChannels(control);
        }
        break;
    case kRight:
        // The index stops at either end instead of wrapping: from 4 it reaches 8 in four steps,
        // and further presses leave it there.
        if (control.channelIndex != ChannelMap.size() - 1) {
            ++control.channelIndex;
            SetChannels(control);
        }
        break;
    default:
        break;
    }
    return 0;
}

// Keys other than Esc, Enter and Space are ignored. Esc ends the item at once, without the
// ConfirmQuitTest call that AudioKeys makes.
int PauseTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "HIT SPACE KEY");
    for (;;) {
        int key = p.screen.ReadKey();
        if (key == kEsc) {
            PutResult(p, n, "Key break!    ");
            return 1;
        }
        if (key == kEnter || key == kSpace) break;
    }
    PutResult(p, n, "Pass          ");
    return 0;
}

int PlayTrackTest(AtpProgram& p, int n, const ItemArgs&) {
    // Declared outside the loop, so changes made in one passage hold for the next. Nothing of it
    // is sent to the drive before the first key.
    AudioControl control;
    PutResult(p, n, "Start         ");
    // The stopwatch counts within one minute and never reaches more than 32 s: a longer play
    // time would play on for ever, and a negative one would pass at once without playing, so
    // either fails the item before anything plays.
    for (const Passage& passage : kPassages) {
        const int playTime = p.settings.*passage.playTime;
        if (playTime < 0 || playTime > kMaxPlaySeconds) {
            p.screen.PutMessageF(2, 7, 15, " Error! %s = %d sec, must be 0 to %d sec", passage.key, playTime,
                                 kMaxPlaySeconds);
            PutResult(p, n, "Fail          ");
            return 1;
        }
    }
    uint8_t reply[kAudioTransfer] = {};
    for (int i = 0; i < int(std::size(kPassages)); ++i) {
        const Passage& passage = kPassages[i];
        const int playTime = p.settings.*passage.playTime;
        p.drive.StageRequest(passage.cdb, sizeof passage.cdb, reply, kAudioTransfer);
        p.drive.ExecuteRequest();
        if (p.Request().result != 0) {
            p.screen.PutMessage(2, 7, passage.playError, 15);
            return 1;
        }
        // Started after the play command has succeeded, so its execution time does not count.
        // DelayMs uses the same stopwatch, and a call to it inside this loop would restart the
        // play time.
        p.drive.DelayStopwatch(0);
        for (;;) {
            int t = p.drive.DelayStopwatch(1);
            p.screen.PutTextAtF(ResultColumn(n), ResultRow(n), 15, "[%2d:%2dsec]    ", t / 1000, playTime);
            // Whole seconds are compared: with playTime 30, 29999 ms gives 29 and goes on, while
            // 30000 ms ends the passage. A playTime of 0 ends it at the first reading, after the
            // play command.
            if (t / 1000 >= playTime) break;
            if (p.screen.KeyWaiting()) {
                if (AudioKeys(p, control, n, i) == 1) return 1;
                // Sent after any key that did not quit, even one that changed nothing.
                if (!SendAudioPage(p, control)) {
                    p.screen.PutMessage(2, 7, passage.selectError, 15);
                    return 1;
                }
            }
            p.Idle();
        }
    }
    PutResult(p, n, "Pass          ");
    return 0;
}

} // namespace atp
