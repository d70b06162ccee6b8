// XCDB, the SCSI Workbench: options, start-up, the main menu and the end.
#include "platform/platform.h"
#include "workbench/main_menu.h"
#include "workbench/startup.h"
#if XCDB_WITH_TRANSPORT
#include "workbench/transport/sense_window.h"
#include "workbench/transport/transport.h"
#endif
#if XCDB_WITH_TARGETS
#include "workbench/targets/targets.h"
#endif
#if XCDB_WITH_DIALOGS
#include "workbench/dialogs/dialogs.h"
#endif
#if XCDB_WITH_EDITOR
#include "workbench/editor/editor.h"
#endif

namespace {

void FillActions(xcdb::XcdbActions& a) {
#if XCDB_WITH_TRANSPORT
    a.OpenAspiManager = xcdb::OpenAspiManager;
    a.ShowRequestSense = xcdb::ShowRequestSense;
    a.ResetTarget = xcdb::ResetTarget;
#endif
#if XCDB_WITH_TARGETS
    a.TargetScreen = xcdb::TargetScreen;
    a.AdapterScreen = xcdb::AdapterScreen;
#endif
#if XCDB_WITH_DIALOGS
    a.ExecuteWithDialogs = xcdb::ExecuteWithDialogs;
    a.ExecuteNow = xcdb::ExecuteNow;
    a.MapMemoryAtAddress = xcdb::MapMemoryAtAddress;
#endif
#if XCDB_WITH_EDITOR
    a.DataEditor = xcdb::DataEditor;
#endif
    (void)a;
}

} // namespace

int main(int argc, char** argv) {
    // /? ends before the platform takes the screen over; platform options start with "--" and are
    // not looked at here.
    xcdb::XcdbOptions options;
    if (!xcdb::ParseOptions(argc, argv, options)) return 0;

    auto platform = platform::Platform::start(argc, argv, platform::ScreenKind::FullScreen, "XCDB");
    xcdb::Xcdb x(*platform);
    x.interfaceKind = options.interfaceKind;
    x.columnStop = options.columnStop;
    FillActions(x.actions);

    if (int status = xcdb::StartUp(x); status != 0) platform->exit(status);
    if (xcdb::MainMenu(x) == -1) xcdb::ShutDown(x);
    platform->exit(0);
}
