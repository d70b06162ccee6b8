#pragma once
// The workbench's program-wide state: one object, made in main and alive until the end; every
// screen and operation takes it first.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/far_memory.h"
#include "workbench/command_entry.h"
#include "workbench/console/console.h"
#include "workbench/console/help_window.h"
#include "workbench/console/keys.h"
#include "workbench/console/line_editor.h"
#include "workbench/console/text_output.h"
#include "workbench/console/window.h"

namespace platform {
class Platform;
}

namespace xcdb {

enum class InterfaceKind : uint8_t { Aspi, Cam };

inline constexpr uint32_t kDataBufferSize = 0x20000; // 131072 bytes
inline constexpr int kMenuItems = 7;
inline constexpr int kTargetIds = 7; // IDs 0-6; 7 is the host adapter

// The transport's static request blocks and buffers.
struct TransportState {
    uint8_t ExecSrb[0x40 + kMaxCdbBytes + 26] = {}; // execute SCSI I/O block, CDB and sense behind it
    uint8_t ControlSrbs[128] = {};                  // reset block at 0, adapter inquiry block at 40h
    platform::Registers CamRegisters;               // kept between CAM calls
    uint8_t CamSense[26] = {};
    uint8_t RequestSenseData[26] = {};
    platform::FarPtr AspiEntry = 0;
    // Far addresses that stay what they are for the whole run, looked up at the first command.
    platform::FarPtr ExecSrbFar = 0;
    platform::FarPtr DataBufferFar = 0;
};

struct TargetRecord {
    uint8_t deviceType = 0xFF;
    char vendor[9] = "        ";
    char product[17] = "                ";
    char revision[5] = "    ";
};

// What the target and host adapter screens found.
struct SelectionState {
    TargetRecord targets[kTargetIds];
    char TargetLine[kTargetIds][49] = {};
    char AdapterNames[8][17] = {};
    int adapterCount = 0;
};

// The memory map modes' address and CDB.
struct MapState {
    uint8_t MapAddress[4] = {0x00, 0x80, 0x00, 0x00};
    uint8_t MapCdb[12] = {};
};

struct Xcdb;

// The operations the start-up and the menus reach beyond this folder (transport, selection screens,
// dialogs, data editor). main fills them in; an empty slot does nothing (and OpenAspiManager then
// counts as opened).
struct XcdbActions {
    std::function<int(Xcdb&)> OpenAspiManager; // 1 ready, 0 failed
    std::function<int(Xcdb&)> TargetScreen;
    std::function<void(Xcdb&)> ExecuteWithDialogs; // menu " Execute Command  " and Home in the list
    std::function<void(Xcdb&)> ExecuteNow;         // Enter in the list
    std::function<void(Xcdb&)> MapMemoryAtAddress; // Enter in the list on an entry with CDB length 0
    std::function<void(Xcdb&, uint8_t* buffer, uint32_t size)> DataEditor;
    std::function<void(Xcdb&)> AdapterScreen;
    std::function<void(Xcdb&)> ShowRequestSense;
    std::function<uint16_t(Xcdb&, uint8_t target)> ResetTarget; // Ctrl-R in the list
};

struct Xcdb {
    explicit Xcdb(platform::Platform& platform);
    ~Xcdb();
    Xcdb(const Xcdb&) = delete;
    Xcdb& operator=(const Xcdb&) = delete;

    platform::Platform& platform;
    Console console;
    XcdbActions actions;

    InterfaceKind interfaceKind = InterfaceKind::Aspi;
    bool columnStop = true; // false after /s
    // The one data buffer of every command, the data editor and the data files; kDataBufferSize
    // bytes, allocated by the start-up (nullptr before).
    std::unique_ptr<uint8_t[]> DataBuffer;
    uint8_t currentTarget = 0; // 0-6
    uint8_t currentAdapter = 0;
    int16_t currentCommand = 0; // index into CommandTable
    int16_t commandCount = 0;
    uint16_t remainingCount = 1; // repeat counter of a run
    uint16_t lastResult = 0;     // result code of the last command
    int16_t menuIndex = 0;       // highlighted main menu item, kept between visits

    CommandTable commands;  // the command table, filled from index 0 in file order
    int16_t listRow = 0;    // command list highlight: row 0-19
    int16_t listColumn = 3; // window column 3, 28 or 53

    TransportState transport;
    SelectionState selection;
    MapState map;

    // What a failed start-up printed on the plain screen; main writes it to standard output once
    // the terminal is given back, so that it stays readable after the end.
    std::string plainScreenText;

    CommandEntry& currentEntry() { return commands[currentCommand]; }
    // Ends the program with `status` (the platform's exit unless a test replaced console.exitProgram).
    void exit(int status) { console.exitProgram(status); }
};

} // namespace xcdb
