/*
 * Turns the SCSI hosts found under a sysfs tree into a numbered list of adapters, where the
 * position in the returned vector is the adapter number. Each call reads the tree anew into hosts
 * sorted by number, with driver name, kind and device channels. Without a list, the kind selects
 * and orders the hosts; with one, the items do, and the kind plays no part. The list parser works
 * on text alone, so whether a named host exists shows only when the adapters are numbered.
 */
#include "platform/bus/sg_adapters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr size_t kIdentifierSize = 16;

enum class HostKind { Scsi, Usb, Ata };

// The channels are a set, so a host's adapters come out in ascending channel order whatever order
// the directory gives.
struct Host {
    int number = -1;
    std::string name;
    HostKind kind = HostKind::Scsi;
    std::set<int> channels; // of its devices
};

// A file that cannot be opened gives an empty string, the same as an empty first line.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A number in "hostN" or "ataN" after the prefix, else -1.
int numberAfter(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix || !allDigits(name.substr(prefix.size()))) return -1;
    return std::stoi(std::string(name.substr(prefix.size())));
}

// Some drivers leave the host's proc_name unset (esp_scsi behind am53c974 shows "(null)"): the
// driver bound to the device the host belongs to names it then.
std::string driverName(const fs::path& hostDir) {
    std::string name = firstLine(hostDir / "proc_name");
    if (!name.empty() && name != "(null)") return name;
    std::error_code ec;
    fs::path device = fs::canonical(hostDir / "device", ec);
    if (!ec) {
        // The device link leads to the host's own directory, so its parent is the device a driver
        // is bound to; the last part of that driver link is the name.
        fs::path driver = fs::read_symlink(device.parent_path() / "driver", ec);
        if (!ec && !driver.filename().empty()) return driver.filename().string();
    }
    return "scsi";
}

// libata hosts hang below an ATA port (.../ata1/host0), USB bridges below a USB bus (.../usb1/...).
HostKind kindOf(const fs::path& hostDir, const std::string& name) {
    if (name == "usb-storage" || name == "uas") return HostKind::Usb;
    std::error_code ec;
    // The class entry is a link, and only the resolved path shows the ports and buses above the
    // host.
    fs::path real = fs::canonical(hostDir, ec);
    if (ec) return HostKind::Scsi;
    for (const fs::path& part : real) {
        std::string p = part.string();
        // The whole rest of the part must be digits: "ata1" gives 1 and matches, while
        // "usb-storage" gives -1 and does not.
        if (numberAfter(p, "ata") >= 0) return HostKind::Ata;
        if (numberAfter(p, "usb") >= 0) return HostKind::Usb;
    }
    return HostKind::Scsi;
}

std::vector<Host> readHosts(const fs::path& root) {
    // Directory order is arbitrary; the map puts the hosts in numeric order, on which the adapter
    // numbers rest.
    std::map<int, Host> hosts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "class/scsi_host", ec)) {
        int number = numberAfter(entry.path().filename().string(), "host");
        if (number < 0) continue;
        Host& h = hosts[number];
        h.number = number;
        h.name = driverName(entry.path());
        h.kind = kindOf(entry.path(), h.name);
    }
    // Devices, by their H:C:T:L names on the SCSI bus.
    for (const auto& entry : fs::directory_iterator(root / "bus/scsi/devices", ec)) {
        int host, channel, target, lun;
        char end;
        // The extra %c catches trailing text: "2:0:1:0" converts exactly 4 fields, "2:0:1:0x"
        // converts 5, and "host2" none, so only the plain name passes.
        if (std::sscanf(entry.path().filename().c_str(), "%d:%d:%d:%d%c", &host, &channel, &target, &lun, &end) != 4)
            continue;
        auto h = hosts.find(host);
        if (h != hosts.end()) h->second.channels.insert(channel);
    }
    std::vector<Host> list;
    for (auto& [number, h] : hosts)
        list.push_back(std::move(h));
    return list;
}

std::string identifierOf(const std::string& name, const std::string& place) {
    // The place always fits; a long driver name gives way.
    std::string where = " " + place;
    // With place "10:0" the suffix takes 5 of the 16 characters, so at most 11 of the name are
    // kept.
    std::string shown = name.substr(0, kIdentifierSize - std::min(where.size(), kIdentifierSize));
    return (shown + where).substr(0, kIdentifierSize);
}

} // namespace

// Items parsed before a bad one stay in items when this returns false. A trailing comma fails too,
// because the text after it is an empty item.
bool parseAdapterList(std::string_view text, std::vector<AdapterListItem>& items, std::string& error) {
    items.clear();
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
            s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.remove_suffix(1);
        return s;
    };
    if (trim(text).empty()) {
        error = "empty adapter list (name adapters by driver name, host number or host:channel)";
        return false;
    }
    for (;;) {
        size_t comma = text.find(',');
        std::string_view word = trim(text.substr(0, comma));
        AdapterListItem item;
        item.text = std::string(word);
        size_t colon = word.find(':');
        const bool number = allDigits(word);
        // Six digits at most keep std::stoi within int. A longer number is not taken for a driver
        // name either, and ends as a bad adapter.
        if (number && word.size() <= 6) {
            item.host = std::stoi(item.text);
        } else if (colon != std::string_view::npos && allDigits(word.substr(0, colon)) &&
                   allDigits(word.substr(colon + 1)) && colon <= 6 && word.size() - colon - 1 <= 6) {
            // For "2:0" the colon is at 1 and one character follows it, giving host 2, channel 0.
            item.host = std::stoi(std::string(word.substr(0, colon)));
            item.channel = std::stoi(std::string(word.substr(colon + 1)));
        } else if (!number && !word.empty() && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
                   })) {
            item.driver = item.text;
        } else {
            error = word.empty() ? "empty item in the adapter list"
                                 : "bad adapter '" + item.text +
                                       "' (name it by driver name, host number or host:channel)";
            return false;
        }
        items.push_back(std::move(item));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

std::vector<SgAdapter> numberAdapters(const std::string& sysfsRoot, const std::vector<AdapterListItem>& list,
                                      std::vector<std::string>& notes) {
    const std::vector<Host> hosts = readHosts(sysfsRoot);
    std::vector<SgAdapter> adapters;
    // Host and channel pairs already given a number. With channels 0 and 2 on host 2, the list
    // "2:2, 2" gives 2:2 first and then only 2:0.
    std::set<std::pair<int, int>> taken;
    auto add = [&](const Host& h, int channel) {
        if (!taken.insert({h.number, channel}).second) return;
        adapters.push_back(
            SgAdapter{h.number, channel, identifierOf(h.name, std::to_string(h.number) + ":" + std::to_string(channel))});
    };
    auto addHost = [&](const Host& h) {
        if (h.channels.empty()) return add(h, 0);
        for (int channel : h.channels)
            add(h, channel);
    };
    if (list.empty()) {
        // One pass per kind: with host 0 ATA, host 1 USB and host 2 SCSI, host 2 becomes adapter 0
        // and host 1 adapter 1.
        for (HostKind kind : {HostKind::Scsi, HostKind::Usb})
            for (const Host& h : hosts)
                if (h.kind == kind) addHost(h);
        return adapters;
    }
    for (const AdapterListItem& item : list) {
        const size_t before = adapters.size();
        bool matched = false;
        for (const Host& h : hosts) {
            // A driver name can match several hosts, and each of them is added, in host order.
            if (item.driver.empty() ? h.number != item.host : !sameName(h.name, item.driver)) continue;
            // Set even when add drops a duplicate, so an item that repeats an earlier one takes no
            // number and gets no note.
            matched = true;
            // A channel named in the list is taken as written, with or without devices on it.
            if (item.channel >= 0)
                add(h, item.channel);
            else
                addHost(h);
        }
        if (matched) continue;
        const std::string label = item.driver.empty() ? "host " + item.text : item.text;
        // The placeholder bypasses add, so two items that match nothing take two numbers; before
        // is the index it lands on.
        adapters.push_back(SgAdapter{-1, -1, identifierOf(label, "none")});
        notes.push_back("adapter " + std::to_string(before) + " (" + label +
                        "): no such SCSI host here; no target answers on it");
    }
    return adapters;
}

} // namespace platform
