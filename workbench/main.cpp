// XCDB, the SCSI Workbench: options, start-up, the main menu and the end.
#include <cstdio>

#include "wiring/platform.h"
#include "workbench/dialogs/dialogs.h"
#include "workbench/editor/editor.h"
#include "workbench/main_menu.h"
#include "workbench/startup.h"
#include "workbench/targets/targets.h"
#include "workbench/transport/sense_window.h"
#include "workbench/transport/transport.h"

namespace {

// The start-up and the menus reach the transport, the selection screens, the dialogs and the data
// editor through these.
void FillActions(xcdb::XcdbActions& a) {
    a.OpenAspiManager = xcdb::OpenAspiManager;
    a.TargetScreen = xcdb::TargetScreen;
    a.ExecuteWithDialogs = xcdb::ExecuteWithDialogs;
    a.ExecuteNow = xcdb::ExecuteNow;
    a.MapMemoryAtAddress = xcdb::MapMemoryAtAddress;
    a.DataEditor = xcdb::DataEditor;
    a.AdapterScreen = xcdb::AdapterScreen;
    a.ShowRequestSense = xcdb::ShowRequestSense;
    a.ResetTarget = xcdb::ResetTarget;
}

} // namespace

int main(int argc, char** argv) {
    // /? ends before the platform takes the screen over; platform options start with "--" and are
    // not looked at here.
    platform::Platform::settleRights(argc, argv);
    xcdb::XcdbOptions options;
    if (!xcdb::ParseOptions(argc, argv, options)) return 0;

    // The fixture card is atpZ47's: XCDB has no use for --io.
    platform::HelpScope help;
    help.fixture = false;
    help.ownOptions = "The program's own options (/a, /c, /s): XCDB /? prints its usage; the manual page XCDB(1)\n"
                      "tells them.\n";
    auto platform = platform::Platform::start(argc, argv, platform::ScreenKind::FullScreen, "XCDB",
                                              xcdb::kMainTitle, help);
    xcdb::Xcdb x(*platform);
    x.interfaceKind = options.interfaceKind;
    x.columnStop = options.columnStop;
    FillActions(x.actions);

    if (int status = xcdb::StartUp(x); status != 0) {
        platform->shutdown();
        std::fputs(x.plainScreenText.c_str(), stdout);
        platform->exit(status);
    }
    if (xcdb::MainMenu(x) == -1) xcdb::ShutDown(x);
    platform->exit(0);
}
