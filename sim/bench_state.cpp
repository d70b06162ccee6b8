// The state file: what the drives keep across program runs (firmware revision and date, the flash
// ROM, the EEPROM). A small TOML file; each drive's flash lies beside it in "<state>.flash<ID>".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    std::string text;
    if (!readSmallFile(config_.stateFile, "bench state file", text, error) ||
        !checkTomlDepth(text, config_.stateFile, error))
        return false;
    try {
        root = toml::parse(text, config_.stateFile);
    } catch (const toml::parse_error& e) {
        error = config_.stateFile + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    } catch (const std::exception& e) {
        error = config_.stateFile + ": cannot be read as TOML (" + e.what() + ")";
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

namespace {
// Writes bytes into path + ".new"; false (and nothing left behind) when that fails.
bool writeTemp(const std::string& path, const std::string& bytes, int& why) {
    // A file the user may not write is not replaced either, though the folder would allow it.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        why = errno;
        return false;
    }
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        why = errno;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
              ::fsync(::fileno(f)) == 0;
    why = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) std::remove(temp.c_str());
    return ok;
}
} // namespace

bool SimBench::saveState(std::string& error) {
    if (config_.stateFile.empty()) return true;
    // Every file is written beside its place first and renamed there only when all were written,
    // so a full disk leaves the old state and flash as they were.
    std::vector<std::pair<std::string, std::string>> files;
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
        files.emplace_back(flashFile(config_.stateFile, id),
                           std::string(reinterpret_cast<const char*>(p.flash.data()), p.flash.size()));
    }
    std::ostringstream out;
    out << "# KRZ47R bench state: written by the simulated bench, read at its next start\n";
    out << toml::table{{"drive", drives}} << "\n";
    files.emplace_back(config_.stateFile, out.str());
    int why = 0;
    size_t written = 0;
    while (written < files.size() && writeTemp(files[written].first, files[written].second, why))
        ++written;
    bool ok = written == files.size();
    std::string failed = ok ? "" : files[written].first;
    for (size_t i = 0; i < written; ++i) {
        const std::string temp = files[i].first + ".new";
        if (ok && std::rename(temp.c_str(), files[i].first.c_str()) != 0) {
            ok = false;
            why = errno;
            failed = files[i].first;
        }
        if (!ok) std::remove(temp.c_str());
    }
    if (!ok)
        error = failed + ": the bench state was not saved (" + std::strerror(why) + "); the old state is kept";
    return ok;
}

void SimBench::save() {
    std::string error;
    if (!saveState(error)) std::fprintf(stderr, "%s\n", error.c_str());
    // A truth file that stopped taking lines during the shift is said once, at the end.
    if (lot_ && !lot_->truthError().empty()) std::fprintf(stderr, "%s\n", lot_->truthError().c_str());
}

} // namespace sim
