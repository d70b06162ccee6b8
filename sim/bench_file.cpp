// The bench file (TOML). Every key is checked, so a misspelt key is an error naming its line rather
// than a setting silently ignored.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "sim/bench_config.h"

namespace sim {

namespace {

// Turns the TOML text of a bench into a BenchConfig, or into one message about what is wrong.
// parseBenchFile loads the file through readSmallFile and hands the text to parseBenchText, which
// checks the key depth, parses, and gives the root table to readSpec. The section readers below
// share one Reader, which checks keys, types and ranges and writes the message into the caller's
// string. They stop at the first error, so a false result can leave the config partly filled. The
// order in readSpec matters: disc profiles are copied into the targets, and the lot and the
// fixture look up targets already read.
class Reader {
  public:
    Reader(std::string source, std::string& error) : source_(std::move(source)), error_(error) {}

    bool fail(const toml::node& at, const std::string& what) { return fail(at.source(), what); }
    // Returns false in every case, so a caller can report and leave in one statement. The message
    // has the form source:line: text, and a later call replaces an earlier one.
    bool fail(const toml::source_region& at, const std::string& what) {
        error_ = source_ + ":" + std::to_string(at.begin.line) + ": " + what;
        return false;
    }

    // Each section calls this with the full list of keys it reads. A new key must be added both to
    // that list and to a getter call: without the first it is refused, without the second it is
    // accepted and has no effect.
    bool onlyKeys(const toml::table& t, std::initializer_list<std::string_view> allowed,
                  const std::string& where) {
        for (auto&& [k, v] : t) {
            if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end())
                return fail(k.source(), "unknown key \"" + std::string(k.str()) + "\" in " + where);
        }
        return true;
    }

    bool getBool(const toml::table& t, std::string_view key, bool& out) {
        const toml::node* n = t.get(key);
        // An absent key counts as success and leaves out untouched, so whatever the caller put
        // there beforehand is the default. The other getters follow the same rule.
        if (!n) return true;
        if (!n->is_boolean()) return fail(*n, std::string(key) + " must be true or false");
        out = n->as_boolean()->get();
        return true;
    }

    // Int may be narrower than the 64 bits TOML integers have. The caller must choose lo and hi so
    // that both fit Int, since the range check is what keeps the cast from cutting the value; a
    // target of 0 to 7 fits a uint8_t, for example.
    template <class Int>
    bool getInt(const toml::table& t, std::string_view key, Int& out, int64_t lo, int64_t hi) {
        const toml::node* n = t.get(key);
        if (!n) return true;
        // A value written as 5.0 is a floating-point number in TOML and is refused here, even
        // though it is whole.
        if (!n->is_integer()) return fail(*n, std::string(key) + " must be a whole number");
        const int64_t v = n->as_integer()->get();
        if (v < lo || v > hi)
            return fail(*n, std::string(key) + " must lie between " + std::to_string(lo) + " and " +
                                std::to_string(hi));
        out = static_cast<Int>(v);
        return true;
    }

    bool getText(const toml::table& t, std::string_view key, std::string& out, size_t maxLength) {
        const toml::node* n = t.get(key);
        if (!n) return true;
        if (!n->is_string()) return fail(*n, std::string(key) + " must be a text in double quotes");
        // Stored before the length is checked, so after a failure out holds the overlong text. The
        // limit counts bytes: a letter outside ASCII uses up more than one.
        out = n->as_string()->get();
        if (out.size() > maxLength)
            return fail(*n,
                        std::string(key) + " is longer than " + std::to_string(maxLength) + " characters");
        return true;
    }

    bool getAddresses(const toml::table& t, std::string_view key, std::vector<uint32_t>& out) {
        const toml::node* n = t.get(key);
        if (!n) return true;
        if (!n->is_array()) return fail(*n, std::string(key) + " must be a list of block addresses");
        for (const toml::node& e : *n->as_array()) {
            // 0xFFFFFF is 16777215, the largest address that fits 24 bits. The check runs on the
            // 64-bit value, so the cast below cannot wrap. The error names the line of the bad
            // element, which may be far below that of the key in a long list.
            if (!e.is_integer() || e.as_integer()->get() < 0 || e.as_integer()->get() > 0xFFFFFF)
                return fail(e, std::string(key) + ": a block address is a whole number from 0 to 16777215");
            out.push_back(static_cast<uint32_t>(e.as_integer()->get()));
        }
        return true;
    }

    // noneAllowed is true only for the disc a drive starts with. An operator's insert, the
    // reference disc and a [discs] heading have to name a real disc, so "none" ends up in the
    // unknown-disc error there.
    bool discKind(const toml::node& n, DiscKind& out, bool noneAllowed) {
        if (!n.is_string()) return fail(n, "a disc is named as a text");
        const std::string s = n.as_string()->get();
        if (s == "KPTD-77")
            out = DiscKind::PressedReference;
        else if (s == "VMKT-33")
            out = DiscKind::PressedAudio;
        else if (s == "blank-cdr")
            out = DiscKind::BlankCdr;
        else if (s == "recorded-cdr")
            out = DiscKind::RecordedCdr;
        else if (s == "none" && noneAllowed)
            out = DiscKind::None;
        else
            return fail(n, "unknown disc \"" + s + "\" (KPTD-77, VMKT-33, blank-cdr, recorded-cdr)");
        return true;
    }

  private:
    std::string source_;
    // A reference to the caller's string: it must outlive the Reader, and messages appear in it
    // directly.
    std::string& error_;
};

bool readDriveFaults(Reader& r, const toml::table& t, Krz47rFaults& f) {
    // One chain of && that stops at the first failure, so the message of that failure is the one
    // that stays. A fault whose key is absent keeps the value it has in f.
    return r.onlyKeys(t,
                      {"never_ready", "no_medium_changed_at_power_on", "image_refused",
                       "power_loss_while_reprogramming", "self_test_fails", "seek_extra_ms",
                       "spin_up_extra_ms", "spin_down_extra_ms", "eject_extra_ms", "no_answer",
                       "write_error_at", "verify_error", "bad_subcode"},
                      "[targets.N.faults]") &&
           r.getBool(t, "no_answer", f.noAnswer) && r.getInt(t, "write_error_at", f.writeErrorAt, 0, 1000000) &&
           r.getBool(t, "verify_error", f.verifyError) && r.getBool(t, "bad_subcode", f.badSubcode) &&
           r.getBool(t, "never_ready", f.neverReady) &&
           r.getBool(t, "no_medium_changed_at_power_on", f.noMediumChangedAtPowerOn) &&
           r.getBool(t, "image_refused", f.imageRefused) &&
           r.getBool(t, "power_loss_while_reprogramming", f.powerLossWhileReprogramming) &&
           r.getBool(t, "self_test_fails", f.selfTestFails) &&
           r.getInt(t, "seek_extra_ms", f.slow.seekExtraMs, 0, 60000) &&
           r.getInt(t, "spin_up_extra_ms", f.slow.spinUpExtraMs, 0, 60000) &&
           r.getInt(t, "spin_down_extra_ms", f.slow.spinDownExtraMs, 0, 60000) &&
           r.getInt(t, "eject_extra_ms", f.slow.ejectExtraMs, 0, 60000);
}

bool readBusFaults(Reader& r, const toml::node& n, std::vector<BusFault>& out) {
    if (!n.is_array_of_tables()) return r.fail(n, "bus_faults must be written as [[targets.N.bus_faults]]");
    for (const toml::node& e : *n.as_array()) {
        const toml::table& t = *e.as_table();
        if (!r.onlyKeys(t, {"kind", "opcode", "page", "after_ms", "nth", "every", "count"},
                        "[[targets.N.bus_faults]]"))
            return false;
        BusFault f;
        std::string kind;
        // kind has no default: when the key is missing the text stays empty, matches none of the
        // names and ends in the error below.
        if (!r.getText(t, "kind", kind, 20)) return false;
        if (kind == "busy")
            f.kind = BusFault::Kind::Busy;
        else if (kind == "phase-failure")
            f.kind = BusFault::Kind::PhaseFailure;
        else if (kind == "no-completion")
            f.kind = BusFault::Kind::NeverCompletes;
        else
            return r.fail(t, "kind must be \"busy\", \"phase-failure\" or \"no-completion\"");
        // An opcode is one byte and a mode page code six bits, hence 255 and 63. The limit of
        // after_ms, 2^40 ms, is about 34 years. nth and every start at 1, which leaves 0 free to
        // mean "not given" in the tests that follow.
        if (!r.getInt(t, "opcode", f.opcode, 0, 255) || !r.getInt(t, "page", f.page, 0, 63) ||
            !r.getInt(t, "after_ms", f.afterMs, 0, int64_t{1} << 40) || !r.getInt(t, "nth", f.nth, 1, 1000000) ||
            !r.getInt(t, "every", f.every, 1, 1000000))
            return false;
        if (f.nth > 0 && f.every > 0) return r.fail(t, "a bus fault takes nth or every, not both");
        if (f.nth > 0) f.count = 1; // the n-th command alone, unless count says more
        // Must come after the default set for nth, so that a written count wins: nth = 3 alone
        // gives a count of 1, nth = 3 with count = 2 gives 2.
        if (!r.getInt(t, "count", f.count, 1, 1000000)) return false;
        out.push_back(f);
    }
    return true;
}

bool readTarget(Reader& r, const toml::table& t, TargetConfig& config) {
    // A target table without a model is a KRZ47R. The model is settled first because it decides
    // which keys the rest of the table may have.
    std::string model = "KRZ47R";
    if (!r.getText(t, "model", model, 20)) return false;
    if (model == "KRZ47R") {
        config.model = TargetConfig::Model::Krz47r;
        Krz47rSettings& d = config.drive;
        if (!r.onlyKeys(t,
                        {"model", "device_type", "vendor", "product", "revision", "date", "mechacon",
                         "powered", "disc", "tray", "faults", "bus_faults"},
                        "a KRZ47R target"))
            return false;
        // The text limits of 8, 16 and 4 are the widths of the vendor, product and revision fields
        // in SCSI INQUIRY data.
        if (!r.getInt(t, "device_type", d.deviceType, 0, 255) || !r.getText(t, "vendor", d.vendor, 8) ||
            !r.getText(t, "product", d.product, 16) || !r.getText(t, "revision", d.revision, 4) ||
            !r.getText(t, "date", d.date, 11) || !r.getText(t, "mechacon", d.mechacon, 7) ||
            !r.getBool(t, "powered", d.powered))
            return false;
        if (const toml::node* n = t.get("disc"); n && !r.discKind(*n, d.disc, true)) return false;
        std::string tray = "closed";
        if (!r.getText(t, "tray", tray, 10)) return false;
        if (tray != "closed" && tray != "open")
            return r.fail(*t.get("tray"), "tray must be \"closed\" or \"open\"");
        // Assigned even when the key is absent, so a table without tray means a closed one
        // whatever d held before.
        d.trayOpen = tray == "open";
        if (const toml::node* n = t.get("faults")) {
            if (!n->is_table()) return r.fail(*n, "faults must be a table");
            if (!readDriveFaults(r, *n->as_table(), d.faults)) return false;
        }
    } else if (model == "disk") {
        config.model = TargetConfig::Model::Disk;
        DiskSettings& d = config.disk;
        if (!r.onlyKeys(t, {"model", "vendor", "product", "revision", "blocks", "powered", "bus_faults"},
                        "a disk target"))
            return false;
        if (!r.getText(t, "vendor", d.vendor, 8) || !r.getText(t, "product", d.product, 16) ||
            !r.getText(t, "revision", d.revision, 4) || !r.getInt(t, "blocks", d.blocks, 1, 0x7FFFFFFF) ||
            !r.getBool(t, "powered", d.powered))
            return false;
    } else if (model == "cdrom") {
        config.model = TargetConfig::Model::Cdrom;
        CdromSettings& d = config.cdrom;
        if (!r.onlyKeys(t, {"model", "vendor", "product", "revision", "powered", "disc", "bus_faults"},
                        "a CD-ROM target"))
            return false;
        // Here disc is true or false, whereas for a KRZ47R the key of the same name takes the name
        // of a disc.
        if (!r.getText(t, "vendor", d.vendor, 8) || !r.getText(t, "product", d.product, 16) ||
            !r.getText(t, "revision", d.revision, 4) || !r.getBool(t, "powered", d.powered) ||
            !r.getBool(t, "disc", d.disc))
            return false;
    } else {
        return r.fail(*t.get("model"), "unknown model \"" + model + "\" (KRZ47R, disk, cdrom)");
    }
    // Read once for the three models, which is why bus_faults stands in the key list of each
    // branch.
    if (const toml::node* n = t.get("bus_faults"); n && !readBusFaults(r, *n, config.busFaults)) return false;
    return true;
}

bool readDiscProfile(Reader& r, const toml::table& t, DiscProfile& p) {
    if (!r.onlyKeys(
            t,
            {"medium_errors", "bad_sums", "bad_addresses", "damaged", "free_blocks", "verify_mismatch",
             "silent_blocks", "bad_subcode"},
            "a [discs] table"))
        return false;
    // The lists and limits go straight into p, and a property that is not written keeps the value
    // p came with. free_blocks may not exceed the capacity of a CD-R.
    if (!r.getAddresses(t, "medium_errors", p.mediumErrors) || !r.getAddresses(t, "bad_sums", p.badSums) ||
        !r.getAddresses(t, "silent_blocks", p.silentBlocks) || !r.getAddresses(t, "bad_subcode", p.badSubcode) ||
        !r.getAddresses(t, "bad_addresses", p.badAddresses) || !r.getBool(t, "damaged", p.damaged) ||
        !r.getInt(t, "free_blocks", p.freeBlocks, 0, Disc::CdrCapacity))
        return false;
    if (const toml::node* n = t.get("verify_mismatch")) {
        if (!n->is_table()) return r.fail(*n, "verify_mismatch must be a table { block = N, byte = N }");
        const toml::table& v = *n->as_table();
        if (!r.onlyKeys(v, {"block", "byte"}, "verify_mismatch") ||
            !r.getInt(v, "block", p.mismatchBlock, 0, 0xFFFFFF) ||
            !r.getInt(v, "byte", p.mismatchByte, 0, 2047))
            return false;
        // The presence of the table is what switches the mismatch on; even an empty one does, with
        // block and byte as p already had them. The byte is an offset within a 2048-byte block, so
        // 2047 is the last.
        p.verifyMismatch = true;
    }
    return true;
}

bool readOperator(Reader& r, const toml::node& n, std::vector<OperatorStep>& out) {
    if (!n.is_array_of_tables()) return r.fail(n, "operator steps are written as [[operator]]");
    for (const toml::node& e : *n.as_array()) {
        const toml::table& t = *e.as_table();
        if (!r.onlyKeys(t, {"at_ms", "action", "disc", "target"}, "[[operator]]")) return false;
        OperatorStep s;
        std::string action;
        // at_ms and target may be left out and then keep the defaults of OperatorStep, 0 and 6.
        // action may not: an empty text matches none of the names below.
        if (!r.getInt(t, "at_ms", s.atMs, 0, int64_t{1} << 40) || !r.getText(t, "action", action, 20) ||
            !r.getInt(t, "target", s.target, 0, 7))
            return false;
        if (action == "insert")
            s.action = OperatorStep::Action::Insert;
        else if (action == "eject-button")
            s.action = OperatorStep::Action::EjectButton;
        else if (action == "power-off")
            s.action = OperatorStep::Action::PowerOff;
        else if (action == "power-on")
            s.action = OperatorStep::Action::PowerOn;
        else if (action == "remove")
            s.action = OperatorStep::Action::Remove;
        else if (action == "close-tray")
            s.action = OperatorStep::Action::CloseTray;
        else if (action == "change-drive")
            s.action = OperatorStep::Action::ChangeDrive;
        else
            return r.fail(t, "action must be insert, eject-button, power-off, power-on, remove, close-tray or "
                             "change-drive");
        // disc is looked at only for an insert, where it is required. Steps are kept in the order
        // of the file and are not sorted by at_ms here.
        if (s.action == OperatorStep::Action::Insert) {
            const toml::node* d = t.get("disc");
            if (!d) return r.fail(t, "an insert names its disc");
            if (!r.discKind(*d, s.disc, false)) return false;
        }
        out.push_back(s);
    }
    return true;
}

bool readPercent(Reader& r, const toml::table& t, std::string_view key, double& out, double hi) {
    const toml::node* n = t.get(key);
    if (!n) return true;
    if (!n->is_number()) return r.fail(*n, std::string(key) + " must be a number (percent)");
    const double v = n->is_integer() ? static_cast<double>(n->as_integer()->get()) : n->as_floating_point()->get();
    // Written as a negated "inside" test on purpose: TOML allows nan, for which every comparison
    // is false, so it is refused here, while v < 0 || v > hi would let it through.
    if (!(v >= 0 && v <= hi))
        return r.fail(*n, std::string(key) + " must lie between 0 and " + std::to_string(static_cast<int>(hi)));
    out = v;
    return true;
}

bool readLot(Reader& r, const toml::table& t, LotConfig& lot) {
    if (!r.onlyKeys(t,
                    {"drives", "seed", "serial_prefix", "first_serial", "truth", "start_button_ms", "spread",
                     "defects", "units"},
                    "[lot]"))
        return false;
    // A [lot] table that does not say how many drives it has is a lot of one. The number must be
    // known before units is read, because it bounds the unit numbers.
    lot.drives = 1;
    if (!r.getInt(t, "drives", lot.drives, 1, 100000) || !r.getText(t, "serial_prefix", lot.serialPrefix, 8) ||
        !r.getInt(t, "first_serial", lot.firstSerial, 0, 99999999) || !r.getText(t, "truth", lot.truthFile, 4096) ||
        !r.getInt(t, "start_button_ms", lot.startButtonMs, 0, 3600000))
        return false;
    if (lot.truthFile.empty()) return r.fail(*t.get("truth"), "truth names a file");
    if (const toml::node* n = t.get("seed")) {
        // seed takes either the text "random" or a whole number. For anything else getInt has
        // already written a message, which the fail below replaces with one that mentions both
        // forms.
        if (n->is_string() && n->as_string()->get() == "random")
            lot.randomSeed = true;
        else if (!r.getInt(t, "seed", lot.seed, 0, INT64_MAX))
            return r.fail(*n, "seed must be a whole number or \"random\"");
    }
    if (const toml::node* n = t.get("spread")) {
        if (!n->is_table()) return r.fail(*n, "spread must be a table");
        const toml::table& sp = *n->as_table();
        if (!r.onlyKeys(sp, {"seek", "spin_up", "spin_down", "eject", "latency"}, "[lot.spread]") ||
            !readPercent(r, sp, "seek", lot.spreadSeek, 20) || !readPercent(r, sp, "spin_up", lot.spreadSpinUp, 20) ||
            !readPercent(r, sp, "spin_down", lot.spreadSpinDown, 20) ||
            !readPercent(r, sp, "eject", lot.spreadEject, 20) || !readPercent(r, sp, "latency", lot.spreadLatency, 20))
            return false;
    }
    if (const toml::node* n = t.get("defects")) {
        if (!n->is_table()) return r.fail(*n, "defects must be a table");
        double total = 0;
        for (auto&& [k, v] : *n->as_table()) {
            Defect d;
            if (!defectByName(std::string(k.str()), d))
                return r.fail(k.source(), "unknown defect \"" + std::string(k.str()) +
                                              "\" (slow_seek, slow_spin_up, self_test, write_error, verify_error, "
                                              "bad_subcode, sticking_tray, no_answer, wrong_revision, never_ready)");
            // The rate is stored at the index given by the defect's enum value. The key comes from
            // this same table, so it is always found and the slot is written before it is added to
            // the total.
            if (!readPercent(r, *n->as_table(), k.str(), lot.ratePercent[static_cast<size_t>(d)], 100)) return false;
            total += lot.ratePercent[static_cast<size_t>(d)];
        }
        // Each rate may be as high as 100, but together they may not pass it: 60 and 50 are
        // accepted one by one and refused as a sum of 110.
        if (total > 100.0) return r.fail(*n, "the defect rates add up to more than 100 percent");
    }
    if (const toml::node* n = t.get("units")) {
        if (!n->is_table()) return r.fail(*n, "units must be a table: \"7\" = \"self_test\"");
        for (auto&& [k, v] : *n->as_table()) {
            const std::string key(k.str());
            // At most six digits keeps std::stoi well within an int and still covers the largest
            // lot, 100000 drives. Anything else becomes number 0, which the range check below
            // refuses with the same message as a unit past the end: with drives = 5, both "x" and
            // "7" fail.
            const bool digits = !key.empty() && key.size() <= 6 &&
                                std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int number = digits ? std::stoi(key) : 0;
            if (number < 1 || number > lot.drives)
                return r.fail(k.source(), "a unit of the lot is numbered 1 to " + std::to_string(lot.drives));
            Defect d = Defect::None;
            // "none" is accepted without a lookup and leaves d at Defect::None. The unit still
            // gets an entry in lot.units, which sets it apart from a unit that is not listed.
            if (!v.is_string() || (v.as_string()->get() != "none" && !defectByName(v.as_string()->get(), d)))
                return r.fail(v, "a unit's defect is \"none\" or a name of [lot.defects]");
            lot.units[number] = d;
        }
    }
    return true;
}

bool readStart(Reader& r, const toml::table& root, BenchConfig& config) {
    const toml::node* n = root.get("start");
    if (!n) return true;
    // A date alone or a time alone is a different TOML type and is refused. Only whole seconds are
    // carried over; a fraction is dropped.
    if (!n->is_date_time()) return r.fail(*n, "start must be a local date and time, e.g. 1997-06-02T08:30:00");
    const toml::date_time dt = n->as_date_time()->get();
    platform::LocalDateTime s;
    s.year = dt.date.year;
    s.month = dt.date.month;
    s.day = dt.date.day;
    s.hour = dt.time.hour;
    s.minute = dt.time.minute;
    s.second = dt.time.second;
    config.start = s;
    return true;
}

bool readReferenceDisc(Reader& r, const toml::table& root, BenchConfig& config) {
    const toml::node* n = root.get("reference_disc");
    if (!n) return true;
    if (!r.discKind(*n, config.referenceDisc, false)) return false;
    // discKind accepts the recordable discs as well, so the choice is narrowed here to the two
    // pressed ones.
    if (config.referenceDisc != DiscKind::PressedReference && config.referenceDisc != DiscKind::PressedAudio)
        return r.fail(*n, "reference_disc is KPTD-77 or VMKT-33");
    return true;
}

// [discs]: the properties of each kind of disc, given to every drive.
bool readDiscs(Reader& r, const toml::table& root, std::map<DiscKind, DiscProfile>& profiles) {
    const toml::node* n = root.get("discs");
    if (!n) return true;
    if (!n->is_table()) return r.fail(*n, "discs must be a table");
    for (auto&& [k, v] : *n->as_table()) {
        DiscKind kind{};
        // The disc's name is a key here, not a value, so it is wrapped in a temporary node to
        // reuse discKind. That node has no place in the file, and the message written for it would
        // name no real line; the fail below replaces it with one that carries the key's line.
        if (!r.discKind(toml::value<std::string>(std::string(k.str())), kind, false))
            return r.fail(k.source(), "unknown disc \"" + std::string(k.str()) +
                                          "\" (KPTD-77, VMKT-33, blank-cdr, recorded-cdr)");
        if (!v.is_table()) return r.fail(v, "a disc's properties form a table");
        // profiles[kind] creates the entry, so a disc with an empty table gets a default profile.
        if (!readDiscProfile(r, *v.as_table(), profiles[kind])) return false;
    }
    return true;
}

bool readTargets(Reader& r, const toml::table& root, const std::map<DiscKind, DiscProfile>& profiles,
                 BenchConfig& config) {
    const toml::node* n = root.get("targets");
    if (!n) return true;
    if (!n->is_table()) return r.fail(*n, "targets must be a table of SCSI IDs");
    for (auto&& [k, v] : *n->as_table()) {
        const std::string id(k.str());
        // One character from 0 to 6, so the subtraction below gives an index inside the array of
        // 8. "06" and "10" are refused by their length.
        if (id.size() != 1 || id[0] < '0' || id[0] > '6')
            return r.fail(k.source(), "a target's SCSI ID is 0 to 6 (7 is the host adapter)");
        if (!v.is_table()) return r.fail(v, "a target is a table");
        TargetConfig t;
        if (!readTarget(r, *v.as_table(), t)) return false;
        // Every target receives its own copy of the profiles, whatever its model. They have to be
        // complete by now: discs read after the targets would not reach any drive.
        t.drive.discProfiles = profiles;
        config.targets[id[0] - '0'] = t;
    }
    return true;
}

// [lot] and the KRZ47R target its drives take the place of (lot_drive).
bool readLotSection(Reader& r, const toml::table& root, BenchConfig& config) {
    const toml::node* n = root.get("lot");
    if (!n) return true;
    if (!n->is_table()) return r.fail(*n, "lot must be a table");
    if (!readLot(r, *n->as_table(), config.lot)) return false;
    // Without the key lotDrive keeps the value it came with, and a negative one skips the check
    // below. Needs the targets to have been read.
    if (!r.getInt(root, "lot_drive", config.lotDrive, 0, 6)) return false;
    if (config.lotDrive >= 0 && (!config.targets[config.lotDrive] ||
                                 config.targets[config.lotDrive]->model != TargetConfig::Model::Krz47r))
        return r.fail(*root.get("lot_drive"), "lot_drive names the SCSI ID of a KRZ47R target");
    return true;
}

// [fixture] stays a table within the parsed file (its lines name a bad key later), and the drive
// in the fixture is the first KRZ47R target unless fixture_drive names one.
bool readFixture(Reader& r, const std::shared_ptr<const toml::table>& file, BenchConfig& config) {
    const toml::table& root = *file;
    const toml::node* n = root.get("fixture");
    if (!n) return true;
    if (!n->is_table()) return r.fail(*n, "fixture must be a table");
    // This shares ownership of the whole parsed file while pointing at the one table within it. As
    // long as config.fixture, or a copy of it, lives, the file's tables stay in memory and the
    // pointer stays valid.
    config.fixture = std::shared_ptr<const toml::table>(file, n->as_table());
    config.fixtureDrive = -1;
    // Takes the lowest SCSI ID that holds a KRZ47R, not the one written first in the file. With
    // drives at 4 and 6 it picks 4; with none it stays at -1. getInt then changes the result only
    // if fixture_drive is written.
    for (int id = 0; id < 8 && config.fixtureDrive < 0; ++id)
        if (config.targets[id] && config.targets[id]->model == TargetConfig::Model::Krz47r)
            config.fixtureDrive = id;
    return r.getInt(root, "fixture_drive", config.fixtureDrive, 0, 6);
}

bool readSpec(Reader& r, const std::shared_ptr<const toml::table>& file, BenchConfig& config) {
    const toml::table& root = *file;
    if (!r.onlyKeys(root,
                    {"seed", "start", "state", "reference_disc", "fixture_drive", "targets", "discs",
                     "operator", "fixture", "lot", "lot_drive"},
                    "the bench file"))
        return false;
    std::map<DiscKind, DiscProfile> profiles;
    // The seed stops at INT64_MAX because TOML integers are signed, although config.seed is
    // unsigned. readDiscs must stay ahead of readTargets, which copies the profiles it fills.
    if (!r.getInt(root, "seed", config.seed, 0, INT64_MAX) || !readStart(r, root, config) ||
        !r.getText(root, "state", config.stateFile, 4096) || !readReferenceDisc(r, root, config) ||
        !readDiscs(r, root, profiles) || !readTargets(r, root, profiles, config))
        return false;
    if (const toml::node* n = root.get("operator"); n && !readOperator(r, *n, config.operatorSteps))
        return false;
    return readLotSection(r, root, config) && readFixture(r, file, config);
}

} // namespace

// A single pass over the raw text that counts dots outside strings and comments, line by line, as
// a dotted key cannot run over a line end. It does not tell keys from values, so the dot of a
// decimal number counts as well. 64 dots on a line pass and the 65th is refused.
bool checkTomlDepth(std::string_view text, const std::string& sourceName, std::string& error) {
    // The TOML library bounds nested values but not dotted keys ([a.b.c...] or a.b.c = 1): a key
    // thousands of parts deep would exhaust the stack when the tables are taken down again.
    constexpr int MaxParts = 64;
    int line = 1, dots = 0;
    char quote = 0;
    bool comment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            dots = 0;
            comment = false; // a quote stays open: only a multi-line string goes on past a line end
            continue;
        }
        // Tested before quotes, so an apostrophe in a comment does not open a string that would
        // hide the lines after it.
        if (comment) continue;
        if (quote) {
            // Skips the escaped character, so \" does not end the string. Text in single quotes
            // has no escapes in TOML, and a backslash there is an ordinary character.
            if (c == '\\' && quote == '"') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        // Triple quotes need no case of their own: the first opens, the second closes and the
        // third opens again, so the text after them counts as quoted; the three at the end close
        // it in the same way.
        if (c == '"' || c == '\'') quote = c;
        else if (c == '#') comment = true;
        else if (c == '.' && ++dots > MaxParts) {
            error = sourceName + ":" + std::to_string(line) + ": keys are nested more than " +
                    std::to_string(MaxParts) + " deep";
            return false;
        }
    }
    return true;
}

bool parseBenchText(std::string_view text, const std::string& sourceName, BenchConfig& config,
                    std::string& error) {
    Reader r(sourceName, error);
    if (!checkTomlDepth(text, sourceName, error)) return false;
    try {
        // Held by a shared_ptr from the start because readFixture may keep part of it beyond this
        // call. Without a [fixture] section the table is released on return.
        auto root = std::make_shared<const toml::table>(toml::parse(text, sourceName));
        return readSpec(r, root, config);
    } catch (const toml::parse_error& e) {
        error =
            sourceName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    } catch (const std::exception& e) {
        error = sourceName + ": cannot be read as TOML (" + e.what() + ")";
        return false;
    }
}

bool readSmallFile(const std::string& path, const char* what, std::string& text, std::string& error) {
    std::error_code ec;
    // A path that does not exist passes this test and is reported by the failed open below, so the
    // two cases get different messages. Checking before opening also keeps a folder or a pipe from
    // being read.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        error = path + ": the " + what + " is not a plain file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the " + what;
        return false;
    }
    // Read no further than the cap: a huge file is refused without being held.
    text.assign(MaxBenchFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MaxBenchFileBytes) {
        error = path + ": the " + what + " is larger than " + std::to_string(MaxBenchFileBytes / 1024) + " KiB";
        return false;
    }
    // Tests bad() and not fail(): a file shorter than the buffer ends the read early and sets the
    // fail bit, which is the normal case here.
    if (in.bad()) {
        error = path + ": cannot read the " + what;
        return false;
    }
    return true;
}

bool parseBenchFile(const std::string& path, BenchConfig& config, std::string& error) {
    std::string text;
    if (!readSmallFile(path, "bench file", text, error)) return false;
    if (!parseBenchText(text, path, config, error)) return false;
    // Resolved only here, since parseBenchText has no folder to go by and leaves the path as
    // written. For bench/a.toml, "state.toml" becomes bench/state.toml; an absolute path stays as
    // it is, and an empty one stays empty instead of turning into the folder itself.
    if (!config.stateFile.empty() && std::filesystem::path(config.stateFile).is_relative())
        config.stateFile = (std::filesystem::path(path).parent_path() / config.stateFile).string();
    return true;
}

} // namespace sim
