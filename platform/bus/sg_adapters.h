#pragma once
// Host adapter numbers on Linux, counted as ASPI counted a PC's: the SCSI host adapters first, in
// the kernel's host order, then the USB mass-storage bridges (usb-storage, uas). The SATA, PATA and
// ATAPI ports that libata makes SCSI hosts of are no adapters: on a station the boot disk is one,
// and adapter 0 must be the card the drive is on. An adapter list (--adapter, the station file)
// names the hosts instead, by driver name, host number or host:channel.
//
// Every host counts, with or without devices: a drive the fixture powers on after boot is found on
// an adapter that was there before it. A host is one adapter per channel that has devices (megasas
// puts its devices on channel 2), channel 0 while it has none.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One item of an adapter list.
struct AdapterListItem {
    std::string driver; // a driver name; empty: by number
    int host = -1;
    int channel = -1; // -1: every channel of the host
    std::string text; // as written
};

// "sym53c8xx, 2:0, usb-storage": items separated by commas (blanks around them ignored). False
// with a message for an empty list, an empty item or one that is neither a driver name, a host
// number nor host:channel.
bool parseAdapterList(std::string_view text, std::vector<AdapterListItem>& items, std::string& error);

struct SgAdapter {
    int host = -1;      // -1: the list named a host that is not there; no target answers
    int channel = -1;
    std::string identifier; // at most 16 characters: the driver's name and "host:channel"
};

// The adapters of the machine whose sysfs is mounted at sysfsRoot, by the list when it has items.
// An item that matches no host still takes its number (the numbers after it stay where the list
// puts them) and gets a line in notes.
std::vector<SgAdapter> numberAdapters(const std::string& sysfsRoot, const std::vector<AdapterListItem>& list,
                                      std::vector<std::string>& notes);

} // namespace platform
