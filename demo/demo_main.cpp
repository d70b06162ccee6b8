// screendemo: shows the platform's screen and keyboard working. Takes the platform options
// (--keys=FILE --screen=FILE for a scripted run, --clock=virtual); Esc ends it.
#include <cstdio>

#include "demo/demo_session.h"
#include "demo/screen_demo.h"
#include "platform/dos/startup_options.h"

int main(int argc, char** argv) {
    platform::StartupOptions options;
    std::string error;
    if (!platform::takeStartupOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "screendemo: %s\n", error.c_str());
        return 1;
    }
    if (options.help) {
        std::fputs(platform::startupOptionsHelp("screendemo").c_str(), stdout);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "screendemo: no arguments besides the platform options (--help)\n");
        return 1;
    }
    auto session = demo::DemoSession::create(options, error);
    if (!session) {
        std::fprintf(stderr, "screendemo: %s\n", error.c_str());
        return 1;
    }
    demo::ScreenDemo(*session).run();
    session->finish();
    return 0;
}
