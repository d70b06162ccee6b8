// Commands from standard input, sent through the platform a program gets (its start-up, its rights
// and its SG transport), one answer line each, for the guest tests of the privilege model:
//   inquiry T   INQUIRY to target T on adapter 0: "T ok VENDOR PRODUCT", "T host XX" or
//               "T check KEY/ASC/ASCQ"
//   wbuf T      WRITE BUFFER (data mode, 4 bytes) to target T: the same answers
//   vendor T    the vendor command D7h, no data: the same answers
//   reset T     the device reset of target T: "T reset host XX"
//   rights      the user ids, groups and capability sets the program holds
//   wait        prints "waiting" and reads the next line (for changes made meanwhile)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "wiring/platform.h"

namespace {

std::string answer(platform::Platform& p, platform::ScsiBus& bus, uint8_t target,
                   const std::string& command) {
    const bool writeBuffer = command == "wbuf";
    platform::BusRequest r;
    r.target = target;
    r.cdbLength = 6;
    uint8_t data[36] = {};
    if (writeBuffer) {
        r.cdbLength = 10;
        r.cdb = {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 4, 0};
        r.direction = platform::DataDirection::Out;
        r.length = 4;
        r.dataOut = data;
    } else if (command == "vendor") {
        r.cdbLength = 10;
        r.cdb = {0xD7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    } else {
        r.cdb = {0x12, 0, 0, 0, 36, 0};
        r.direction = platform::DataDirection::In;
        r.length = 36;
    }
    r.senseLength = 18;
    std::promise<std::string> result;
    bus.execute(r, [&](const platform::BusCompletion& c) {
        char text[64];
        if (c.hostStatus != platform::host_status::Ok) {
            std::snprintf(text, sizeof text, "host %02X", c.hostStatus);
        } else if (c.targetStatus == platform::target_status::CheckCondition && c.senseLength >= 14) {
            std::snprintf(text, sizeof text, "check %02X/%02X/%02X", c.sense[2] & 0x0F, c.sense[12],
                          c.sense[13]);
        } else if (c.targetStatus != platform::target_status::Good) {
            std::snprintf(text, sizeof text, "status %02X", c.targetStatus);
        } else if (command == "inquiry" && c.dataInLength >= 32) {
            std::string id(reinterpret_cast<const char*>(c.dataIn) + 8, 24);
            for (char& ch : id)
                if (ch < 0x20 || ch > 0x7E) ch = '.';
            std::snprintf(text, sizeof text, "ok %s", id.c_str());
        } else {
            std::snprintf(text, sizeof text, "ok");
        }
        result.set_value(text);
    });
    // The simulated bench answers from the clock, the SG transport from its own thread.
    std::future<std::string> done = result.get_future();
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        p.Idle();
    return done.get();
}

void printRights() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        for (const char* key : {"Uid:", "Gid:", "Groups:", "CapInh:", "CapPrm:", "CapEff:", "CapBnd:",
                                "CapAmb:", "NoNewPrivs:"})
            if (line.rfind(key, 0) == 0) std::cout << line << "\n";
}

} // namespace

int main(int argc, char** argv) {
    auto p = platform::Platform::start(argc, argv, platform::ScreenKind::Stream, "bus_check");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        int target = -1;
        words >> command >> target;
        if (command == "rights") {
            printRights();
        } else if (command == "wait") {
            std::cout << "waiting" << std::endl;
            continue;
        } else if (command == "reset" && target >= 0 && target < 16 && p->bus()) {
            int status = -1;
            p->bus()->reset(0, uint8_t(target), [&](uint8_t s) { status = s; });
            while (status < 0)
                p->Idle();
            char text[16];
            std::snprintf(text, sizeof text, "host %02X", status);
            std::cout << target << " reset " << text << "\n";
        } else if ((command == "inquiry" || command == "wbuf" || command == "vendor") && target >= 0 &&
                   target < 16) {
            std::string text = p->bus() ? answer(*p, *p->bus(), uint8_t(target), command) : "no bus";
            std::cout << target << " " << text << "\n";
        } else {
            std::cout << "? " << line << "\n";
        }
        std::cout.flush();
    }
    p->exit(0);
}
