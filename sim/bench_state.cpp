// The state file: what the drives keep across program runs (firmware revision and date, the flash
// ROM, the EEPROM). A small TOML file; each drive's flash lies beside it in "<state>.flash<ID>".
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/sim_bench.h"

namespace sim {

namespace {
std::string flashFile(const std::string& state, int id) {
    return state + ".flash" + std::to_string(id);
}
} // namespace

bool SimBench::loadState(std::string& error) {
    if (config_.stateFile.empty() || !std::filesystem::exists(config_.stateFile)) return true;
    toml::table root;
    try {
        root = toml::parse_file(config_.stateFile);
    } catch (const toml::parse_error& e) {
        error = config_.stateFile + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    }
    for (uint8_t id = 0; id < 8; ++id) {
        Krz47r* d = drive(id);
        const toml::table* t = root["drive"][std::to_string(id)].as_table();
        if (!d || !t) continue;
        Krz47rPersistent p = d->persistent();
        p.revision = (*t)["revision"].value_or(p.revision);
        p.date = (*t)["date"].value_or(p.date);
        p.bootBlockOnly = (*t)["boot_block_only"].value_or(false);
        if (const toml::array* e = (*t)["eeprom"].as_array(); e && e->size() == Krz47r::EepromWords) {
            for (size_t i = 0; i < e->size(); ++i)
                p.eeprom[i] = static_cast<uint16_t>((*e)[i].value_or(int64_t{0xFFFF}));
        }
        std::ifstream f(flashFile(config_.stateFile, id), std::ios::binary);
        if (f) {
            std::vector<uint8_t> flash(Krz47r::FlashSize);
            f.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
            if (f.gcount() == static_cast<std::streamsize>(flash.size())) p.flash = std::move(flash);
        }
        d->restore(p);
    }
    return true;
}

void SimBench::save() {
    if (config_.stateFile.empty()) return;
    toml::table drives;
    for (uint8_t id = 0; id < 8; ++id) {
        Krz47r* d = drive(id);
        if (!d) continue;
        const Krz47rPersistent p = d->persistent();
        toml::array eeprom;
        for (uint16_t w : p.eeprom)
            eeprom.push_back(int64_t{w});
        drives.insert(std::to_string(id), toml::table{{"revision", p.revision},
                                                      {"date", p.date},
                                                      {"boot_block_only", p.bootBlockOnly},
                                                      {"eeprom", eeprom}});
        std::ofstream f(flashFile(config_.stateFile, id), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(p.flash.data()), static_cast<std::streamsize>(p.flash.size()));
    }
    std::ofstream out(config_.stateFile, std::ios::trunc);
    out << "# KRZ47R bench state: written by the simulated bench, read at its next start\n";
    out << toml::table{{"drive", drives}} << "\n";
}

} // namespace sim
