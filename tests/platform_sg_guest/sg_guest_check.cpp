// Runs inside a throwaway Linux guest with a real SCSI stack. Two set-ups:
//   sg_guest_check            an LSI adapter with a CD-ROM at ID 6 (an ISO) and a disk at ID 2 whose
//                             first block starts with DISKBLOCK0-MAGIC, nothing at ID 3, and a
//                             virtio adapter (hot-plug off) with a CD-ROM at 6 and a disk at ID 4
//   sg_guest_check megasas    a megasas adapter (devices on channel 2): a CD-ROM at 6, a disk at 2
// Checks SgBus and the manager over it as the programs use them; prints one line per check and
// exits with the number of failed checks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/bus/sg_bus.h"
#include "platform/ports/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace platform;

namespace {

int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

// A command to QEMU's monitor on the host; one it does not take is a failed check of its own.
void hostMonitor(const std::string& command) {
    const int status = std::system(("host-hmp '" + command + "' >/dev/null").c_str());
    check(status == 0, "the host's monitor takes \"" + command + "\"", "status " + std::to_string(status));
}

std::string hex(uint8_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v);
    return t;
}

// The notes the transport gives the user, kept for the permission checks.
std::vector<std::string> notes;

SgBus::Options busOptions(Clock* clock) {
    SgBus::Options o;
    o.clock = clock;
    o.report = [](const std::string& text) { notes.push_back(text); };
    return o;
}

std::string allNotes() {
    std::string s;
    for (const std::string& n : notes)
        s += (s.empty() ? "" : " | ") + n;
    return s.empty() ? "no note" : s;
}

bool noted(const std::string& text) {
    for (const std::string& n : notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

// A program's view: request blocks and buffers in far memory, polled with Idle().
struct Station {
    std::unique_ptr<Clock> clock = makeRealClock();
    Dos dos;
    SgBus bus{busOptions(clock.get())};
    AspiManager manager{dos, bus, *clock};
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data = std::vector<uint8_t>(131072, 0xFF);
    FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    FarPtr dataFar = dos.farMemory().map(data.data(), data.size());

    Station() { manager.install(); }

    uint8_t execute(uint8_t target, std::initializer_list<uint8_t> cdb, uint32_t length,
                    uint8_t adapter = 0, uint8_t flags = 0xFF) {
        fillExecuteSrb(block.data(), block.size(), {adapter, target, length, 26, dataFar}, cdb);
        if (flags != 0xFF) block[srb::Flags] = flags;
        int h = -1;
        uint32_t done = 0;
        uint8_t entry[4] = {};
        if (dos.open("SCSIMGR$", OpenMode::Read, h) || dos.ioctlRead(h, entry, 4, done) || dos.close(h) ||
            done != 4)
            return 0;
        dos.callFar(getLe32(entry), blockFar);
        while (!readSrbStatus(block.data()))
            clock->Idle();
        return block[srb::Status];
    }
    uint8_t host() const { return block[srb::HostStatus]; }
    uint8_t target() const { return block[srb::TargetStatus]; }
    const uint8_t* sense() const { return &block[srb::Cdb + block[srb::CdbLength]]; }
    std::string outcome() const {
        return "status " + hex(block[srb::Status]) + " host " + hex(host()) + " target " + hex(target());
    }
};

} // namespace

bool delivered(uint8_t host) {
    return host == host_status::Ok || host == host_status::DataOverUnderrun;
}

bool allFF(const std::vector<uint8_t>& data, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (data[i] != 0xFF) return false;
    return true;
}

// What ASPI meant, on one adapter: over-runs are done, under-runs keep the prefill, the direction
// comes from the table (by device type) or from the request flags.
// megasas's emulated firmware answers an over-run with CHECK CONDITION 04/44/00 and writes the
// whole buffer on a short read: the target's answer and the adapter's bytes, nothing to keep.
void aspiMeaning(Station& s, uint8_t adapter, uint8_t cd, int disk, const std::string& name,
                 bool adapterFillsBuffer = false) {
    // Bring the CD to GOOD first: the first commands after the scan may see a unit attention.
    for (int i = 0; i < 3 && s.execute(cd, {0, 0, 0, 0, 0, 0}, 0, adapter) != srb_status::Done; ++i) {
    }
    // atpZ47 and XCDB: REQUEST SENSE with allocation length 255 into 26 bytes (an over-run).
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    uint8_t st = s.execute(cd, {0x03, 0, 0, 0, 0xFF, 0}, 26, adapter);
    check(st == srb_status::Done && delivered(s.host()) && s.target() == 0 && s.data[0] == 0x70 &&
              allFF(s.data, 26, 64),
          name + ": REQUEST SENSE 255 into 26 bytes is done", s.outcome() + " byte 0 " + hex(s.data[0]));
    // The updaters: the same into 23 bytes.
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(cd, {0x03, 0, 0, 0, 0xFF, 0}, 23, adapter);
    check(st == srb_status::Done && delivered(s.host()) && s.data[0] == 0x70 && allFF(s.data, 23, 64),
          name + ": REQUEST SENSE 255 into 23 bytes is done", s.outcome());
    // Under-run: INQUIRY sends 36 of the 96 asked for; XCDB's FFh prefill stands behind them.
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(cd, {0x12, 0, 0, 0, 0x24, 0}, 96, adapter);
    check(st == srb_status::Done && delivered(s.host()) && s.data[0] == 0x05 && allFF(s.data, 36, 160),
          name + ": INQUIRY 36 into 96 keeps the prefill behind", s.outcome() + " byte 36 " + hex(s.data[36]));
    // READ SUB-CHANNEL on a CD device moves data in (QEMU's CD takes 42h for UNMAP and answers
    // 07/27/00; sym53c8xx adds DID_ERROR to it): the target's answer reaches the program.
    st = s.execute(cd, {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0}, 16, adapter);
    check(delivered(s.host()) && (st == srb_status::Done || s.target() == 2),
          name + ": READ SUB-CHANNEL (42h) on the CD reaches it", s.outcome());
    // A vendor opcode, Data Out by the request flags, reaches the target (which refuses it).
    st = s.execute(cd, {0xC7, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, adapter, srb::FlagOut);
    check(st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2 && (s.sense()[2] & 0x0F) == 5,
          name + ": vendor opcode C7h with flags 10h reaches the target", s.outcome());
    st = s.execute(cd, {0xC7, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, adapter, srb::FlagIn);
    check(st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2,
          name + ": vendor opcode C7h with flags 08h reaches the target", s.outcome());
    if (disk < 0) return;
    const uint8_t d = uint8_t(disk);
    for (int i = 0; i < 3 && s.execute(d, {0, 0, 0, 0, 0, 0}, 0, adapter) != srb_status::Done; ++i) {
    }
    // Over-run without an allocation length: 256 bytes of a 512-byte block.
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(d, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 256, adapter);
    if (adapterFillsBuffer)
        check(delivered(s.host()) && (st == srb_status::Done || s.target() == 2),
              name + ": READ(10) of a 512-byte block into 256 bytes: the target's answer", s.outcome());
    else
        check(st == srb_status::Done && delivered(s.host()) &&
                  std::memcmp(s.data.data(), "DISKBLOCK0-MAGIC", 16) == 0 && allFF(s.data, 256, 2048),
              name + ": READ(10) of a 512-byte block into 256 bytes is done", s.outcome());
    // Under-run: one block into 2048 bytes keeps the prefill behind the block.
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(d, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, adapter);
    check(st == srb_status::Done && delivered(s.host()) && std::memcmp(s.data.data(), "DISKBLOCK0-MAGIC", 16) == 0 &&
              (adapterFillsBuffer || allFF(s.data, 512, 2048)),
          name + ": READ(10) of one block into 2048 keeps the prefill behind", s.outcome() + " byte 512 " + hex(s.data[512]));
    // A read whose count fills the buffer; one the target refuses (beyond the disk's end) leaves the
    // program's bytes as they were, not what the read before left in the transport's pages.
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(d, {0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 2048, adapter);
    check(st == srb_status::Done && s.host() == 0 && std::memcmp(s.data.data(), "DISKBLOCK0-MAGIC", 16) == 0 &&
              allFF(s.data, 2048, 4096),
          name + ": READ(10) of four blocks into 2048 bytes", s.outcome());
    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(d, {0x28, 0, 0, 0x01, 0, 0, 0, 0, 4, 0}, 2048, adapter); // the disk has 32768 blocks
    check(st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2 && allFF(s.data, 0, 4096),
          name + ": READ(10) beyond the disk's end leaves the buffer as it was",
          s.outcome() + " sense " + hex(s.sense()[2]) + "/" + hex(s.sense()[12]) + " byte 0 " + hex(s.data[0]));
    // Data Out commands the table used to lack, with flags 00h: WRITE SAME(10), WRITE AND VERIFY(12).
    std::fill(s.data.begin(), s.data.begin() + 512, 0x00);
    st = s.execute(d, {0x41, 0, 0, 0, 0, 8, 0, 0, 1, 0}, 512, adapter);
    check(st == srb_status::Done && s.host() == 0, name + ": WRITE SAME(10) with flags 00h", s.outcome());
    st = s.execute(d, {0xAE, 0, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0}, 512, adapter);
    check(st == srb_status::Done && s.host() == 0, name + ": WRITE AND VERIFY(12) with flags 00h", s.outcome());
    // UNMAP on a disk sends its parameter list (the target may still refuse the command).
    const uint8_t unmap[24] = {0, 22, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 1};
    std::memcpy(s.data.data(), unmap, sizeof unmap);
    st = s.execute(d, {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 24, adapter);
    check(s.host() == 0 && (st == srb_status::Done || s.target() == 2),
          name + ": UNMAP (42h) on the disk goes out", s.outcome() + " sense " + hex(s.sense()[2]) + "/" +
                                                       hex(s.sense()[12]));
}

int megasas(Station& s) {
    auto adapters = s.bus.adapters();
    check(adapters.size() == 1 && adapters[0].identifier.rfind("megaraid_sas", 0) == 0 &&
              adapters[0].identifier.find(":2") != std::string::npos,
          "megasas: one adapter, its channel 2 named", adapters.empty() ? "none" : adapters[0].identifier);
    if (adapters.empty()) return 1;
    uint8_t st = s.execute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
    check(st == srb_status::Done && s.data[0] == 0x05, "megasas: INQUIRY of the CD-ROM at 6", s.outcome());
    aspiMeaning(s, 0, 6, 2, "megasas", true);
    std::printf("%d failed\n", failures);
    return failures;
}

bool rawIoEffective() {
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capget, &h, d) == 0 && (d[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32)));
}

// The users of a station, on one adapter with a CD-ROM at 6 and a disk at 2: "users-prepare" (as
// root) gives the CD's node to the group krz47r for reading and writing and the disk's for reading;
// "users-op-cap" (as root, with sudo's SUDO_UID/SUDO_GID naming op) drops to op keeping CAP_SYS_RAWIO
// permitted, as a program with the file capability would; "users-op" and "users-other" run as those
// users without any capability.
int users(Station& s, const std::string& mode) {
    const std::string cd = s.bus.devicePath(0, 6), disk = s.bus.devicePath(0, 2);
    if (mode == "users-prepare") {
        check(chown(cd.c_str(), 0, 990) == 0 && chmod(cd.c_str(), 0660) == 0 && chown(disk.c_str(), 0, 990) == 0 &&
                  chmod(disk.c_str(), 0640) == 0,
              "users: " + cd + " rw and " + disk + " r for the group krz47r");
        return failures;
    }
    const std::string who = mode.substr(6);
    if (mode == "users-other") {
        uint8_t st = s.execute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
        check(st == srb_status::DoneWithError && s.host() == host_status::SelectionTimeout,
              "users: other may not open " + cd, s.outcome());
        check(notes.size() == 1 && noted(cd + ": permission denied") && noted("read and write access to " + cd),
              "users: other is told the access it lacks, for that node only", allNotes());
        return failures;
    }
    gid_t groups[64];
    int n = getgroups(64, groups);
    check(getuid() == 1000 && std::find(groups, groups + std::max(n, 0), gid_t(990)) != groups + std::max(n, 0),
          "users: " + who + " runs as op with the group krz47r");
    uint8_t st = s.execute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
    check(st == srb_status::Done && s.data[0] == 0x05, "users: " + who + ": INQUIRY through the group", s.outcome());
    // WRITE BUFFER goes through on a node open for writing (this kernel lists it as safe to write);
    // a vendor command needs CAP_SYS_RAWIO.
    st = s.execute(6, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2,
          "users: " + who + ": WRITE BUFFER reaches the target", s.outcome());
    st = s.execute(6, {0xC7, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, 0, srb::FlagOut);
    if (mode == "users-op-cap") {
        check(st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2,
              "users: op-cap: vendor command C7h reaches the target",
              s.outcome() + " sense " + hex(s.sense()[2]) + "/" + hex(s.sense()[12]));
        check(!rawIoEffective(), "users: op-cap: CAP_SYS_RAWIO is not effective afterwards");
        check(notes.empty(), "users: op-cap: no note", allNotes());
    } else {
        // This kernel (6.1) lets a node open for writing take it without the capability; where a
        // kernel refuses, the note names the capability and that node only.
        const bool reached = st == srb_status::DoneWithError && delivered(s.host()) && s.target() == 2;
        const bool refused = st == srb_status::DoneWithError && s.host() == host_status::Failure &&
                             notes.size() == 1 &&
                             noted(cd + ": the kernel refused command C7h: it needs CAP_SYS_RAWIO") && !noted(disk);
        check((reached && notes.empty()) || refused,
              "users: op: vendor command C7h without the capability: taken, or refused with the one note",
              s.outcome() + "; " + allNotes());
        return failures;
    }
    // The disk is the group's to read only: a write is refused, and the note says why.
    st = s.execute(2, {0x12, 0, 0, 0, 0x24, 0}, 36);
    check(st == srb_status::Done && s.data[0] == 0x00, "users: op-cap: INQUIRY of the read-only disk", s.outcome());
    std::fill(s.data.begin(), s.data.begin() + 512, 0);
    st = s.execute(2, {0x2A, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 512);
    check(st == srb_status::DoneWithError && s.host() == host_status::Failure,
          "users: op-cap: WRITE(10) to the read-only disk is refused", s.outcome());
    check(notes.size() == 1 && noted(disk + ": the kernel refused command 2Ah: it needs write access to " + disk) &&
              !noted("CAP_SYS_RAWIO"),
          "users: op-cap is told write access is missing, not the capability", allNotes());
    return failures;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "users-op-cap") dropPrivileges(true); // before any thread or node
    Station s;
    if (mode == "megasas") return megasas(s);
    if (mode.rfind("users", 0) == 0) return users(s, mode);
    auto adapters = s.bus.adapters();
    check(adapters.size() == 2, "two adapters with devices", std::to_string(adapters.size()));
    if (adapters.size() < 2) return 1;
    check(adapters[0].identifier == "sym53c8xx 0:0" && adapters[1].identifier == "virtio_scsi 1:0",
          "adapters in host number order, named with host and channel",
          adapters[0].identifier + ", " + adapters[1].identifier);
    aspiMeaning(s, 0, 6, 2, "LSI");
    aspiMeaning(s, 1, 6, -1, "virtio");
    check(!s.bus.devicePath(0, 6).empty() && !s.bus.devicePath(0, 2).empty(), "IDs 6 and 2 map to sg nodes",
          s.bus.devicePath(0, 6) + " " + s.bus.devicePath(0, 2));
    check(s.bus.devicePath(0, 3).empty(), "ID 3 has no node");

    uint8_t st = s.execute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
    check(st == srb_status::Done && s.target() == 0 && s.data[0] == 0x05 &&
              std::memcmp(&s.data[8], "QEMU", 4) == 0,
          "INQUIRY of the CD-ROM at 6", s.outcome() + " type " + hex(s.data[0]));

    // Bring the CD to GOOD first: the first commands after the scan may see a unit attention.
    for (int i = 0; i < 3 && s.execute(6, {0, 0, 0, 0, 0, 0}, 0) != srb_status::Done; ++i) {
    }
    st = s.execute(2, {0x00, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::Done && s.host() == 0, "TEST UNIT READY of the disk at 2", s.outcome());

    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048); // one 512-byte block, 2048 asked
    check((st == srb_status::Done) && (s.host() == 0 || s.host() == host_status::DataOverUnderrun) &&
              std::memcmp(s.data.data(), "DISKBLOCK0-MAGIC", 16) == 0,
          "READ(10) of block 0", s.outcome());

    // XCDB's whole 128 KB buffer in one command.
    st = s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x40, 0}, 131072);
    check(st == srb_status::Done && s.host() == 0 && std::memcmp(&s.data[1], "CD001", 5) == 0,
          "READ(10) of 64 blocks into 128 KB", s.outcome());

    // The data went through the node's reserve buffer mapped into the process.
    std::ifstream maps("/proc/self/maps");
    const std::string mappings((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    check(mappings.find(s.bus.devicePath(0, 6)) != std::string::npos, "the CD's reserve buffer is mapped",
          s.bus.devicePath(0, 6));

    st = s.execute(6, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::DoneWithError && s.host() == 0 && s.target() == target_status::CheckCondition &&
              (s.sense()[2] & 0x0F) == 0x05 && s.sense()[12] == 0x20,
          "WRITE BUFFER: CHECK CONDITION with its sense behind the CDB",
          s.outcome() + " sense " + hex(s.sense()[2]) + "/" + hex(s.sense()[12]) + "/" + hex(s.sense()[13]));

    st = s.execute(3, {0x00, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::DoneWithError && s.host() == host_status::SelectionTimeout,
          "empty ID 3: selection time-out", s.outcome());

    // The time limit: the CD is throttled so that a read cannot finish in time.
    // QEMU lets the first request through at full speed: that one empties the bucket.
    hostMonitor("block_set_io_throttle d-cd6 2048 0 0 0 0 0");
    s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x10, 0}, 0x8000);
    s.manager.setTimeLimitMs(1500);
    int64_t t0 = s.clock->nowUs();
    st = s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x10, 0}, 0x8000);
    int64_t tookMs = (s.clock->nowUs() - t0) / 1000;
    check(st == srb_status::DoneWithError && s.host() == host_status::TimedOut && tookMs >= 1500 &&
              tookMs < 5000,
          "a read that cannot finish ends at the time limit",
          s.outcome() + " after " + std::to_string(tookMs) + " ms");
    hostMonitor("block_set_io_throttle d-cd6 0 0 0 0 0 0");
    s.manager.setTimeLimitMs(60000);
    bool usable = false;
    for (int i = 0; i < 20 && !usable; ++i)
        usable = s.execute(6, {0, 0, 0, 0, 0, 0}, 0) == srb_status::Done;
    check(usable, "the target answers again after the time limit", s.outcome());

    hostMonitor("device_del hd2");
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i)
        gone = s.execute(2, {0x00, 0, 0, 0, 0, 0}, 0) == srb_status::DoneWithError &&
               s.host() == host_status::SelectionTimeout;
    check(gone, "a removed target gives a selection time-out", s.outcome());

    // The second adapter: a disk at 4 that goes away (the virtio driver says DID_BAD_TARGET).
    for (int i = 0; i < 3 && s.execute(4, {0, 0, 0, 0, 0, 0}, 0, 1) != srb_status::Done; ++i) {
    }
    check(s.block[srb::Status] == srb_status::Done, "TEST UNIT READY on adapter 1, ID 4", s.outcome());
    hostMonitor("device_del b1hd4");
    gone = false;
    for (int i = 0; i < 50 && !gone; ++i)
        gone = s.execute(4, {0x00, 0, 0, 0, 0, 0}, 0, 1) == srb_status::DoneWithError &&
               s.host() == host_status::SelectionTimeout;
    check(gone, "a target removed from adapter 1 gives a selection time-out", s.outcome());

    std::printf("%d failed\n", failures);
    return failures;
}
