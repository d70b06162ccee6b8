#include "sim/tools/z47target_server.h"

#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/drive/krz47r.h"
#include "sim/targets/cdrom.h"
#include "sim/targets/disk.h"

namespace z47target {

using platform::DataDirection;

namespace {

constexpr uint8_t kTaskAborted = 0x40;
constexpr uint32_t kMostData = 64u << 20; // larger transfers than any program makes
constexpr uint32_t kCddaBlock = 2352, kCddaSubcodeBlock = 2448;
// What the sense of a command we end ourselves says: ABORTED COMMAND, no further detail.
constexpr uint8_t kAbortedSense[18] = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The kernel passes C0h-FFh as 10 bytes. The KRZ47R's two 12-byte vendor commands lose bytes 10
// and 11: both zero for EEPROM WRITE (D6h); for READ CD-DA (D8h) byte 10 is the format (0: audio
// only, 2: with subcode), which the transfer length still tells.
void restoreVendorCdb(platform::BusRequest& q, uint64_t dataLength) {
    const uint8_t op = q.cdb[0];
    if ((op != 0xD6 && op != 0xD8) || q.cdbLength != 10) return;
    q.cdbLength = 12;
    q.cdb[10] = q.cdb[11] = 0;
    if (op == 0xD8) {
        const uint64_t count = (uint64_t{q.cdb[6]} << 24) | (q.cdb[7] << 16) | (q.cdb[8] << 8) | q.cdb[9];
        const bool subcode = count ? dataLength == count * kCddaSubcodeBlock
                                   : dataLength % kCddaSubcodeBlock == 0 && dataLength % kCddaBlock != 0;
        if (subcode && dataLength) q.cdb[10] = 2;
    }
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v & 0xFF);
    return b;
}

bool discNamed(std::string s, sim::DiscKind& kind) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    if (s == "kptd-77" || s == "kptd77" || s == "reference") kind = sim::DiscKind::PressedReference;
    else if (s == "vmkt-33" || s == "vmkt33" || s == "audio") kind = sim::DiscKind::PressedAudio;
    else if (s == "blank-cdr" || s == "blank") kind = sim::DiscKind::BlankCdr;
    else if (s == "recorded-cdr" || s == "recorded") kind = sim::DiscKind::RecordedCdr;
    else return false;
    return true;
}

// After a LUN reset the kernel's target core keeps a unit attention of its own (29h/03h) besides the
// one the drive model raises, so an initiator would see two where the drive gives one. PERSISTENT
// RESERVE IN takes the core's: the core answers it itself, or the model refuses it as unknown
// without touching its own unit attentions. Tried for a while, as the core sets it as the reset ends.
void takeCoreUnitAttention(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    for (int i = 0; i < 50; ++i) {
        uint8_t cdb[10] = {0x5E, 0, 0, 0, 0, 0, 0, 0, 8, 0};
        uint8_t data[8] = {}, sense[32] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.cmd_len = sizeof cdb;
        h.cmdp = cdb;
        h.dxferp = data;
        h.dxfer_len = sizeof data;
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.timeout = 5000;
        if (::ioctl(fd, SG_IO, &h) != 0) break;
        if (h.status == 0x02 && (sense[2] & 0x0F) == 0x06 && sense[12] == 0x29) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
}

} // namespace

Server::~Server() {
    for (std::thread& t : helpers_)
        t.join();
}

Server::Server(platform::Clock& clock, sim::SimBench& bench, unsigned cmdTimeOutSeconds, bool verbose)
    : clock_(clock), bench_(bench), limitUs_(int64_t{cmdTimeOutSeconds} * 1000000), verbose_(verbose) {}

bool Server::serve(Backstore& b, std::string& error) {
    auto s = std::make_unique<Served>();
    s->id = b.id;
    s->backstore = &b;
    s->model = bench_.target(b.id);
    s->ring = std::make_unique<sim::tcmu::Ring>(b.map, b.mapSize);
    if (!s->model) {
        error = "the bench has no target at ID " + std::to_string(b.id);
        return false;
    }
    if (!s->ring->attach(error)) return false;
    served_.push_back(std::move(s));
    return true;
}

bool Server::answers(uint8_t id) {
    sim::SimTarget* t = bench_.target(id);
    return t && t->answersSelection();
}

size_t Server::inFlight() const {
    size_t n = 0;
    for (const auto& s : served_)
        n += s->held.size();
    return n;
}

void Server::setDevice(uint8_t id, const std::string& sg, const std::string& hctl) {
    for (auto& s : served_)
        if (s->id == id) {
            s->sg = sg;
            s->hctl = hctl;
        }
}

std::vector<int> Server::pass(int maxWaitMs, const std::vector<int>& extraFds) {
    std::vector<pollfd> fds;
    for (auto& s : served_)
        fds.push_back(pollfd{s->backstore->uioFd, POLLIN, 0});
    for (int fd : extraFds)
        fds.push_back(pollfd{fd, POLLIN, 0});
    // While the model has commands running, their ends are due on the clock: look often.
    const int wait = bench_.simBus().inFlight() ? 1 : maxWaitMs;
    std::vector<int> ready;
    if (::poll(fds.data(), fds.size(), wait) > 0) {
        for (size_t i = 0; i < served_.size(); ++i)
            if (fds[i].revents & POLLIN) readRing(*served_[i]);
        for (size_t i = served_.size(); i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP)) ready.push_back(fds[i].fd);
    }
    clock_.nowUs(); // runs the bench's due actions: command ends, operator steps
    expire();
    return ready;
}

void Server::readRing(Served& s) {
    uint32_t events = 0;
    if (::read(s.backstore->uioFd, &events, sizeof events) < 0) return;
    if (s.ring->broken()) return;
    sim::tcmu::Ring::Batch b = s.ring->poll();
    for (const std::string& p : b.problems)
        std::fprintf(stderr, "z47target: ID %u: %s\n", s.id, p.c_str());
    for (const sim::tcmu::TaskManagement& n : b.notices) {
        size_t ended = 0;
        for (uint16_t id : n.cmdIds) {
            auto it = s.held.find(id);
            if (it == s.held.end()) continue;
            sim::tcmu::Ring::Response r;
            r.status = kTaskAborted;
            answer(s, id, r);
            ++ended;
        }
        std::fprintf(stderr, "z47target: ID %u: the kernel aborted %zu command(s) (task management %u)\n", s.id,
                     ended, n.type);
        if (n.type >= 5 && n.type <= 7) { // LUN and target resets: the drive sees a reset
            bench_.simBus().reset(0, s.id, [](uint8_t) {});
            if (!s.sg.empty()) helpers_.emplace_back(takeCoreUnitAttention, s.sg);
        }
    }
    for (const sim::tcmu::Request& r : b.commands) {
        if (r.unknownOp) {
            sim::tcmu::Ring::Response resp;
            resp.unknownOp = true;
            Held h;
            h.request = r;
            s.held[r.cmdId] = h;
            answer(s, r.cmdId, resp);
            continue;
        }
        start(s, r);
    }
    if (s.ring->broken())
        std::fprintf(stderr, "z47target: ID %u: the command ring is broken; this target is no longer served\n", s.id);
}

void Server::start(Served& s, const sim::tcmu::Request& r) {
    Held& h = s.held[r.cmdId];
    h.request = r;
    h.serial = ++serial_;
    h.sinceUs = clock_.nowUs();
    h.unanswered = false;
    submit(s, h);
}

void Server::submit(Served& s, Held& h) {
    const sim::tcmu::Request& r = h.request;
    platform::BusRequest q;
    q.adapter = 0;
    q.target = s.id;
    q.cdb = r.cdb;
    q.cdbLength = r.cdbLength;
    restoreVendorCdb(q, r.dataLength);
    q.length = static_cast<uint32_t>(std::min<uint64_t>(r.dataLength, kMostData));
    q.direction = DataDirection::None;
    if (q.length) {
        // The ring does not say which way the data goes: the model's own table does.
        const DataDirection d = s.model->dataDirection(q.cdb[0]);
        q.direction = d == DataDirection::None ? DataDirection::In : d;
    }
    q.senseLength = 64;
    std::vector<uint8_t> out;
    if (q.direction == DataDirection::Out) {
        out.resize(q.length);
        s.ring->gather(r, out.data(), out.size());
        q.dataOut = out.data();
    }
    const uint16_t cmdId = r.cmdId;
    const uint64_t serial = h.serial;
    Served* sp = &s;
    bench_.simBus().execute(q, [this, sp, cmdId, serial](const platform::BusCompletion& c) {
        finish(*sp, cmdId, serial, c);
    });
}

void Server::finish(Served& s, uint16_t cmdId, uint64_t serial, const platform::BusCompletion& c) {
    auto it = s.held.find(cmdId);
    if (it == s.held.end() || it->second.serial != serial) return; // aborted meanwhile
    Held& h = it->second;
    const uint8_t op = h.request.cdb[0];
    if (c.hostStatus == platform::host_status::SelectionTimeout) {
        // The drive does not answer selection (powered off, reprogramming its flash): the kernel's
        // path has no such answer, so the command waits and selects again, and runs once the
        // drive is back; an abort or the time limit ends it before.
        h.unanswered = true;
        Served* sp = &s;
        clock_.scheduleAfter(sim::SimBus::SelectionTimeoutUs, [this, sp, cmdId, serial] {
            auto again = sp->held.find(cmdId);
            if (again != sp->held.end() && again->second.serial == serial) submit(*sp, again->second);
        });
        return;
    }
    if (c.hostStatus != platform::host_status::Ok && c.hostStatus != platform::host_status::DataOverUnderrun) {
        // A bus free, a phase fault: the kernel's path has no such answer. The command stays
        // unanswered, as on a bus where the target does not respond, and the initiator's
        // time-out ends it.
        h.unanswered = true;
        if (verbose_)
            std::fprintf(stderr, "z47target: ID %u: %s not answered (bus status %s)\n", s.id, hex2(op).c_str(),
                         hex2(c.hostStatus).c_str());
        return;
    }
    sim::tcmu::Ring::Response resp;
    resp.status = c.targetStatus;
    if (c.targetStatus == platform::target_status::CheckCondition) {
        resp.sense = c.sense.data();
        resp.senseLength = c.senseLength;
    }
    const uint64_t room = h.request.dataLength;
    if (room && s.model->dataDirection(op) != DataDirection::Out) {
        const size_t moved = c.dataIn ? s.ring->scatter(h.request, c.dataIn, c.dataInLength) : 0;
        if (moved < room) resp.readLength = static_cast<uint32_t>(moved);
    }
    if (verbose_) {
        const double served = double(clock_.nowUs() - h.sinceUs) / 1e6;
        std::fprintf(stderr, "z47target: ID %u: %s status %s, %u bytes in: %.3f s (model %.3f s)\n", s.id,
                     hex2(op).c_str(), hex2(c.targetStatus).c_str(), c.dataInLength, served,
                     double(c.durationUs) / 1e6);
    }
    answer(s, cmdId, resp);
}

void Server::answer(Served& s, uint16_t cmdId, const sim::tcmu::Ring::Response& r) {
    s.held.erase(cmdId);
    const bool wasBroken = s.ring->broken();
    if (s.ring->complete(cmdId, r)) {
        const uint32_t one = 1; // tells the kernel to read the responses
        if (::write(s.backstore->uioFd, &one, sizeof one) < 0)
            std::fprintf(stderr, "z47target: ID %u: cannot tell the kernel: %s\n", s.id, std::strerror(errno));
    }
    if (!wasBroken && s.ring->broken())
        std::fprintf(stderr, "z47target: ID %u: %s; this target is no longer served\n", s.id, s.ring->problem().c_str());
}

void Server::expire() {
    // Past the kernel's own limit it has failed the command itself and ignores a late answer, but
    // the ring entry is ours to free.
    const int64_t now = clock_.nowUs();
    for (auto& s : served_) {
        std::vector<uint16_t> due;
        for (auto& [id, h] : s->held)
            if (h.unanswered && now - h.sinceUs > limitUs_ + 2000000) due.push_back(id);
        for (uint16_t id : due) {
            std::fprintf(stderr, "z47target: ID %u: %s unanswered past the kernel's time limit; let go\n", s->id,
                         hex2(s->held[id].request.cdb[0]).c_str());
            sim::tcmu::Ring::Response r;
            r.status = platform::target_status::CheckCondition;
            r.sense = kAbortedSense;
            r.senseLength = sizeof kAbortedSense;
            answer(*s, id, r);
        }
    }
}

void Server::releaseAll() {
    for (auto& s : served_)
        releaseTarget(s->id);
}

void Server::releaseTarget(uint8_t target) {
    for (auto& s : served_) {
        if (s->id != target) continue;
        std::vector<uint16_t> ids;
        for (auto& [id, h] : s->held)
            if (h.unanswered) ids.push_back(id);
        for (uint16_t id : ids) {
            sim::tcmu::Ring::Response r;
            r.status = kTaskAborted;
            answer(*s, id, r);
        }
    }
}

sim::Krz47r* Server::drive(int id) {
    if (id >= 0) return bench_.drive(static_cast<uint8_t>(id));
    for (uint8_t i = 0; i < 8; ++i)
        if (sim::Krz47r* d = bench_.drive(i)) return d;
    return nullptr;
}

std::string Server::status() const {
    std::ostringstream o;
    for (const auto& s : served_) {
        const char* model = dynamic_cast<sim::Krz47r*>(s->model)  ? "KRZ47R"
                            : dynamic_cast<sim::Cdrom*>(s->model) ? "CD-ROM"
                            : dynamic_cast<sim::Disk*>(s->model)  ? "disk"
                                                                  : "target";
        o << "ID " << int(s->id) << ": " << model << " " << (s->sg.empty() ? "(not linked)" : s->sg);
        if (!s->hctl.empty()) o << " [" << s->hctl << "]";
        if (auto* d = dynamic_cast<sim::Krz47r*>(s->model))
            o << (d->powered() ? "" : ", powered off");
        o << "\n";
    }
    return o.str();
}

std::string Server::control(const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    if (w.empty() || w[0][0] == '#') return {};
    auto idArg = [&](size_t i, int& id) {
        id = -1;
        if (w.size() <= i) return true;
        char* end = nullptr;
        const long v = std::strtol(w[i].c_str(), &end, 10);
        if (*end || v < 0 || v > 7) return false;
        id = int(v);
        return true;
    };
    const std::string& verb = w[0];
    int id = -1;
    if (verb == "quit" || verb == "exit") {
        quit = true;
        return {};
    }
    if (verb == "status") return status();
    if (verb == "change-drive") {
        // The lot's next drive takes the place of the one there (the service bench: it comes powered).
        if (!bench_.lot()) return "the bench has no [lot]\n";
        bench_.changeDrive();
        return "ok\n";
    }
    if (verb == "help") {
        return "insert KPTD-77|VMKT-33|blank-cdr|recorded-cdr [ID], eject [ID], remove [ID], close [ID],\n"
               "power on|off [ID], change-drive, status, quit (ID: the drive's SCSI ID, default the first KRZ47R)\n";
    }
    sim::DiscKind kind{};
    size_t idAt = 1;
    if (verb == "insert") {
        if (w.size() < 2 || !discNamed(w[1], kind))
            return "insert what? KPTD-77, VMKT-33, blank-cdr or recorded-cdr\n";
        idAt = 2;
    } else if (verb == "power") {
        if (w.size() < 2 || (w[1] != "on" && w[1] != "off")) return "power on or power off?\n";
        idAt = 2;
    } else if (verb != "eject" && verb != "remove" && verb != "close") {
        return "unknown command \"" + verb + "\" (help lists them)\n";
    }
    if (!idArg(idAt, id) || w.size() > idAt + 1) return "a SCSI ID is a number from 0 to 7\n";
    sim::Krz47r* d = drive(id);
    if (!d) return "no KRZ47R at that ID\n";
    if (verb == "insert") d->operatorInsert(kind);
    else if (verb == "eject") d->pressEjectButton();
    else if (verb == "remove") d->takeDisc();
    else if (verb == "close") d->closeTray();
    else d->setPower(w[1] == "on");
    return "ok\n";
}

} // namespace z47target
