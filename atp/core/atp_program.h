#pragma once
// The program-wide state of atpZ47, one object made in main (tests make their own): the setup
// values, the screen, the request block and stopwatches, the fixture, the data buffers, the random
// generator, the CSV log, the item lists and the start-up options.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "atp/core/csv_log.h"
#include "atp/core/drive_record.h"
#include "atp/core/item.h"
#include "atp/core/random.h"
#include "atp/core/test_settings.h"
#include "atp/drive/request.h"
#include "atp/fixture/fixture.h"
#include "atp/screen/screen.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/keyboard/keyboard.h"
#include "platform/ports/io_ports.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace platform {
class Platform;
}

namespace atp {

inline constexpr size_t kDataBufferSize = 61440;  // WriteBuffer, ReadBuffer
inline constexpr size_t kSectorBufferSize = 7344; // three blocks of 2352 + 96 bytes
// The mode pages need 50 bytes, but their requests are staged with a transfer length of 255: the
// buffer is as long as the transfer, so nothing is read or written outside it.
inline constexpr size_t kModeBufferSize = 255;
inline constexpr int kMaxNameLength = 20; // station and product names
inline constexpr const char* kBanner = "CD-R TEST Program for KRZ47R PrePro Ver 0.98";
inline constexpr const char* kMainPrompt =
    "Select EXEC[SPACE],DSP_SPEC[ALT-S],CHG_ID[ALT-I],EJECT[KEYPAD0],EXIT[ESC]";

// What the program uses of the PC; main takes it from the platform, tests build their own.
struct AtpMachine {
    platform::Clock& clock;
    platform::TextScreen& video;
    platform::TextLib& text;
    platform::Keyboard& keyboard;
    platform::Dos& dos;
    platform::IoPorts& ports;
    std::function<void()> bell; // empty: BEL on the standard error stream
    // The station's notes told since the last call, and whether a target is out of this user's
    // reach (the platform's takeStationNotes, stationRefuses); empty: none, never.
    std::function<std::vector<std::string>()> stationNotes = {};
    std::function<bool(uint8_t target)> stationRefuses = {};
};

class AtpProgram {
  public:
    explicit AtpProgram(const AtpMachine& machine, platform::Platform* platform = nullptr);
    ~AtpProgram();
    AtpProgram(const AtpProgram&) = delete;
    AtpProgram& operator=(const AtpProgram&) = delete;

    AtpMachine machine;
    platform::Platform* platform; // nullptr in tests

    TestSettings settings;
    Screen screen;
    Drive drive;
    Fixture fixture;

    // The request block and the time of the last request (drive.Request, drive.CommandTimeMs).
    ScsiRequest& Request() { return drive.Request; }
    int16_t CommandTimeMs() const { return drive.CommandTimeMs; }

    std::unique_ptr<uint8_t[]> WriteBuffer; // kDataBufferSize each, from AllocateBuffers
    std::unique_ptr<uint8_t[]> ReadBuffer;
    alignas(16) std::array<uint8_t, kSectorBufferSize> SectorBuffer{};
    alignas(16) std::array<uint8_t, kModeBufferSize> ModeBuffer{};

    RandomGenerator random;
    CsvLog log;
    // The drive records beside the log (opened and written with it) and the run's record.
    CsvLog records{RecordPathFor(kLogFileName)};
    DriveRecord record;
    ItemRegistry items;
    // The lists with their live eject labels (DrawItemList writes them).
    std::array<ItemEntry, kListSize> list22;
    std::array<ItemEntry, kListSize> list24;

    // Start-up options.
    bool beep = false;
    bool changeDisplay = false;
    bool namesGiven = false;
    std::string setupFile;
    std::string setupSha256; // of the setup file as start-up read it
    std::string traceFile;   // --trace=FILE, named in each drive's record
    std::string logStartTime; // the start line's time, as the log has it
    std::string station;
    std::string product;
    int16_t serialCounter = 1;

    // Standard output is the operator's terminal (not a headless run): once the program has the
    // full screen, what it writes to standard output is held and shown after the screen is given
    // back, instead of landing between the drawn cells.
    bool stdoutIsScreen = false;
    bool screenTaken = false;
    std::string heldOutput;

    // The list SelectTest chooses and how many items it runs.
    std::array<ItemEntry, kListSize>& SelectedList() { return settings.SelectTest == 0 ? list22 : list24; }
    int SelectedCount() const { return settings.SelectTest == 0 ? kItemsIn22 : kItemsIn24; }
    // Whether the log is wanted (DataSave 1 or 2).
    bool LogWanted() const { return settings.DataSave == 1 || settings.DataSave == 2; }
    void Idle() { machine.clock.Idle(); }
};

// Text for standard output (held while the program has the operator's screen).
void ConsoleOut(AtpProgram& p, const std::string& text);

// A key read through the DOS console without echo: the character code, or for a key without one
// (the console gives 0 and then its scan code) the scan code times 256.
int ConsoleKey(AtpProgram& p);

} // namespace atp
