// The state file: what the drives keep across program runs (firmware revision and date, the flash
// ROM, the EEPROM). A small TOML file; each drive's flash lies beside it in "<state>.flash<ID>".
#include <fcntl.h>
#include <sys/stat.h>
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
    if (config_.stateFile.empty()) return true;
    // A state file that cannot even be looked for (a folder on the way the user may not search, a
    // link loop) is said like any other fault of the bench's files.
    std::error_code ec;
    if (!std::filesystem::exists(config_.stateFile, ec)) {
        if (!ec) return true;
        error = config_.stateFile + ": cannot reach the bench state file (" + ec.message() + ")";
        return false;
    }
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
mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes bytes into a new file beside path, made by us and for us alone (a name planted in the
// folder, a link included, is never followed), with the mode of the file it is to replace. False,
// and nothing left behind, when that fails.
bool writeTemp(const std::string& path, const std::string& bytes, std::string& temp, int& why) {
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    // Only a plain file is replaced: a link, a device or a folder in its place is left as it is.
    if (exists && !S_ISREG(old.st_mode)) {
        why = EEXIST;
        return false;
    }
    // A file the user may not write is not replaced either, though the folder would allow it.
    if (exists && ::access(path.c_str(), W_OK) != 0) {
        why = errno;
        return false;
    }
    temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = errno;
        temp.clear();
        return false;
    }
    bool ok = ::fchmod(fd, exists ? (old.st_mode & 07777) : creationMode()) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        temp.clear();
    }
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
    std::vector<std::string> temps(files.size());
    size_t written = 0;
    while (written < files.size() && writeTemp(files[written].first, files[written].second, temps[written], why))
        ++written;
    bool ok = written == files.size();
    std::string failed = ok ? "" : files[written].first;
    for (size_t i = 0; i < written; ++i) {
        const std::string& temp = temps[i];
        if (ok && std::rename(temp.c_str(), files[i].first.c_str()) != 0) {
            ok = false;
            why = errno;
            failed = files[i].first;
        }
        if (!ok) ::unlink(temp.c_str());
    }
    if (!ok)
        error = failed + ": the bench state was not saved (" +
                (why == EEXIST ? std::string("it is not a plain file") : std::string(std::strerror(why))) +
                "); the old state is kept";
    return ok;
}

void SimBench::save() {
    std::string error;
    if (!saveState(error)) std::fprintf(stderr, "%s\n", error.c_str());
    // A truth file that stopped taking lines during the shift is said once, at the end.
    if (lot_ && !lot_->truthError().empty()) std::fprintf(stderr, "%s\n", lot_->truthError().c_str());
}

} // namespace sim
