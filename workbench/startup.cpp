#include "workbench/startup.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "wiring/platform.h"
#include "workbench/command_file.h"

namespace xcdb {

bool ParseOptions(int argc, char** argv, XcdbOptions& options, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '/') continue;
        switch (arg[1]) {
        case '?':
            std::fputs(kUsageText, out);
            return false;
        case 'c':
        case 'C':
            options.interfaceKind = InterfaceKind::Cam;
            break;
        case 'a':
        case 'A':
            options.interfaceKind = InterfaceKind::Aspi;
            break;
        case 's':
        case 'S':
            options.columnStop = false;
            break;
        default:
            break;
        }
    }
    return true;
}

int StartUp(Xcdb& x) {
    Console& c = x.console;
    if (x.interfaceKind == InterfaceKind::Aspi && x.actions.OpenAspiManager &&
        x.actions.OpenAspiManager(x) == 0) {
        std::fputs("ASPI Open Error !!", stdout);
        std::fflush(stdout);
        return 1;
    }

    x.DataBuffer.reset(new (std::nothrow) uint8_t[kDataBufferSize]);
    if (!x.DataBuffer) {
        errno = ENOMEM;
        std::perror("Initial() ");
        return 1;
    }
    // Every command hands this buffer to the manager: mapped once, not per command.
    x.platform.dos().farMemory().map(x.DataBuffer.get(), kDataBufferSize);

    if (LoadCommandFile(x) != 0) return 1;

    // Ctrl-Break and Ctrl-C already reach the program as the key codes 0000h and 2E03h: the
    // platform's keyboard never turns them into a break, so there is no break checking to switch off.
    SetCursorVisible(c, false);
    InitConsole(c);
    if (OpenWin(c, 1, 1, 80, 25, 15, 0, 11, 0, kMainTitle, 15, 10) != 0) return 1;
    PrintAt(c, 70, 23, 14, 0, 0, "F1");
    PrintAt(c, 72, 23, 15, 0, 0, ":HELP");

    if (x.actions.TargetScreen) x.actions.TargetScreen(x);
    std::memset(x.DataBuffer.get(), 0xFF, kDataBufferSize);
    return 0;
}

void ShutDown(Xcdb& x) {
    Console& c = x.console;
    CloseWin(c);
    x.platform.dos().farMemory().unmap(x.DataBuffer.get());
    x.DataBuffer.reset();
    c.text.textBackground(0);
    c.text.window(1, 1, 80, 25);
    c.text.clearWindow();
    SetCursorVisible(c, true);
    c.text.gotoXY(1, 1);
    c.screen.setCursorPos(0, 0);
}

} // namespace xcdb
