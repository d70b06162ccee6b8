// The bench file: what it sets, the errors that name their line, the state file, hot keys and the
// scripted operator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/bench.h"
#include "tests/sim/harness.h"

using namespace simtest;

namespace {
// Parses from memory under the fixed name "bench.toml", so no file is needed and the errors
// compared below can begin with that name and a colon.
bool parse(const std::string& text, sim::BenchConfig& config, std::string& error) {
    return sim::parseBenchText(text, "bench.toml", config, error);
}
} // namespace

// The text goes through the parser and the config is read back field by field; then a bench is
// built from that same config to see that the operator step really runs.
TEST(BenchFile, SetsTargetsDiscsFaultsOperatorSeedAndStart) {
    sim::BenchConfig config;
    std::string error;
    ASSERT_TRUE(parse(R"(
seed = 7
start = 1998-03-04T05:06:07
reference_disc = "VMKT-33"
[targets.2]
model = "disk"
blocks = 2048
[targets.5]
model = "KRZ47R"
device_type = 0x1F
revision = "2.00"
disc = "blank-cdr"
[targets.5.faults]
never_ready = true
seek_extra_ms = 250
[[targets.5.bus_faults]]
kind = "busy"
count = 2
[discs.blank-cdr]
free_blocks = 100
[[operator]]
at_ms = 1500
action = "insert"
disc = "recorded-cdr"
target = 5
)",
                      config, error))
        << error;
    EXPECT_EQ(config.seed, 7u);
    // start is optional, so it is asserted before the lines below reach into it.
    ASSERT_TRUE(config.start);
    EXPECT_EQ(config.start->year, 1998);
    EXPECT_EQ(config.start->second, 7);
    EXPECT_EQ(config.referenceDisc, sim::DiscKind::PressedAudio);
    // A target that the text does not name stays unset: the parser puts no default drive at ID 6.
    EXPECT_FALSE(config.targets[6]);
    ASSERT_TRUE(config.targets[2] && config.targets[5]);
    EXPECT_EQ(config.targets[2]->disk.blocks, 2048u);
    // These settings come from three tables: [targets.5] itself, its faults table, and
    // [discs.blank-cdr], whose profile ends up in the drive's own discProfiles.
    const sim::Krz47rSettings& d = config.targets[5]->drive;
    EXPECT_EQ(d.deviceType, 0x1F);
    EXPECT_EQ(d.revision, "2.00");
    EXPECT_EQ(d.disc, sim::DiscKind::BlankCdr);
    EXPECT_TRUE(d.faults.neverReady);
    EXPECT_EQ(d.faults.slow.seekExtraMs, 250);
    EXPECT_EQ(d.discProfiles.at(sim::DiscKind::BlankCdr).freeBlocks, 100);
    ASSERT_EQ(config.targets[5]->busFaults.size(), 1u);
    EXPECT_EQ(config.targets[5]->busFaults[0].count, 2);
    ASSERT_EQ(config.operatorSteps.size(), 1u);
    EXPECT_EQ(config.operatorSteps[0].atMs, 1500);
    EXPECT_EQ(config.operatorSteps[0].disc, sim::DiscKind::RecordedCdr);

    // The scripted operator puts the disc in at its time.
    Harness h(config);
    // The insert is due at 1500 ms. At 1400 ms the blank disc is still in; 200 ms more makes 1600
    // ms, and the recorded disc has taken its place without a remove step in between.
    h.waitMs(1400);
    EXPECT_EQ(h.bench->drive(5)->disc(), sim::DiscKind::BlankCdr);
    h.waitMs(200);
    EXPECT_EQ(h.bench->drive(5)->disc(), sim::DiscKind::RecordedCdr);
}

TEST(BenchFile, BadFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"seed = 1\n[targets.6]\nmodel = \"KRZ47R\"\nspeed = 4\n", "bench.toml:4: unknown key \"speed\""},
        {"[targets.7]\nmodel = \"disk\"\n", "bench.toml:1: a target's SCSI ID is 0 to 6"},
        {"\n\n[targets.1]\nmodel = \"tape\"\n", "bench.toml:4: unknown model \"tape\""},
        {"[targets.6]\ndisc = \"KPTD-78\"\n", "bench.toml:2: unknown disc \"KPTD-78\""},
        {"seed = \"x\"\n", "bench.toml:1: seed must be a whole number"},
        {"[targets.6]\nvendor = \"TOO LONG VENDOR\"\n", "bench.toml:2: vendor is longer than 8 characters"},
        {"a = 1\nb = [1,\n", "bench.toml:"},
        {"[[operator]]\nat_ms = 5\naction = \"insert\"\n", "bench.toml:1: an insert names its disc"},
        {"[[targets.6.bus_faults]]\nkind = \"slow\"\n", "bench.toml:1: kind must be"},
        {"[[targets.6.bus_faults]]\nkind = \"busy\"\nnth = 2\nevery = 3\n", "bench.toml:1: a bus fault takes nth or every"},
        {"[lot]\ndrives = 0\n", "bench.toml:2: drives must lie between 1 and 100000"},
        {"[lot]\nseed = \"often\"\n", "bench.toml:2: seed must be a whole number or \"random\""},
        {"[lot]\nserial_prefix = \"ABCDEFGHI\"\n", "bench.toml:2: serial_prefix is longer than 8"},
        {"[lot.defects]\nslow_seek = 60\nself_test = 50\n", "bench.toml:1: the defect rates add up to more than 100"},
        {"[lot.defects]\nmelted = 1\n", "bench.toml:2: unknown defect \"melted\""},
        {"[lot.spread]\nseek = 50\n", "bench.toml:2: seek must lie between 0 and 20"},
        {"[lot]\ndrives = 3\n[lot.units]\n4 = \"self_test\"\n", "bench.toml:4: a unit of the lot is numbered 1 to 3"},
        {"[lot]\n[lot.units]\n1 = \"broken\"\n", "bench.toml:3: a unit's defect is"},
        // What the TOML library refuses is a parse error naming the line, never a crash.
        {"a = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n", "bench.toml:"},
        {"\xff\xfe = 1\n", "bench.toml:1:"},
        {"x = \"a.b.c\" # ....\n[a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q]\n",
         "bench.toml:2: keys are nested more than 64 deep"},
    };
    for (const Case& c : cases) {
        // Both are made anew for each text, so neither values set by a rejected file nor an old
        // message can make the next case pass.
        sim::BenchConfig config;
        std::string error;
        EXPECT_FALSE(parse(c.text, config, error)) << c.text;
        // With position 0, rfind can match only at the very start, so a message that merely
        // contains the expected text somewhere later gives npos and fails.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
    platform::LocalDateTime start;
    // A missing file shows in two ways: peekStartTime just returns false, while load returns null
    // and puts the path into error.
    EXPECT_FALSE(sim::Bench::peekStartTime("/nonexistent/bench.toml", start));
    auto clock = platform::makeVirtualClock();
    std::string error;
    EXPECT_EQ(sim::Bench::load("/nonexistent/bench.toml", *clock, error), nullptr);
    EXPECT_NE(error.find("/nonexistent/bench.toml"), std::string::npos);
}

// Any change to the parser's keys or limits that no longer fits the example files fails here.
// KRZ_EXAMPLES_DIR must expand to a string naming their folder.
TEST(BenchFile, ExampleBenchesLoad) {
    for (const char* name : {"service.toml", "faulty-drive.toml"}) {
        const std::string path = std::string(KRZ_EXAMPLES_DIR) + "/bench/" + name;
        auto clock = platform::makeVirtualClock();
        std::string error;
        auto bench = sim::Bench::load(path, *clock, error);
        ASSERT_NE(bench, nullptr) << error;
        // These benches have no fixture ports, so a null pointer is a regular answer that callers
        // must allow for.
        EXPECT_EQ(bench->fixturePorts(), nullptr);
    }
    platform::LocalDateTime start;
    // Needs only the path, neither a clock nor a bench, so the start time can be had before either
    // is made.
    ASSERT_TRUE(sim::Bench::peekStartTime(std::string(KRZ_EXAMPLES_DIR) + "/bench/service.toml", start));
    EXPECT_EQ(start.year, 1997);
    EXPECT_EQ(start.hour, 8);
    EXPECT_EQ(start.minute, 30);
}

// Two loads of one bench file stand for two runs of the program. The second gets a new clock and a
// new bench, so the changed values can reach it only through what save() left on disk.
TEST(BenchFile, StateFileKeepsFirmwareAcrossRuns) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("sim_state_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "bench.toml").string();
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // load opens it. The relative state path is taken from the bench file's folder, not from the
    // working directory.
    std::ofstream(file) << "state = \"state.toml\"\n[targets.6]\nmodel = \"KRZ47R\"\n";
    {
        // Declared before the bench, the clock is destroyed after it, so the bench never outlives
        // the clock it was given.
        auto clock = platform::makeVirtualClock();
        std::string error;
        auto bench = sim::Bench::load(file, *clock, error);
        ASSERT_NE(bench, nullptr) << error;
        // The cast is not checked at run time; it holds only as long as load builds a SimBench for
        // such a file.
        auto* sb = static_cast<sim::SimBench*>(bench.get());
        // p is a copy: changing it leaves the drive alone until restore() puts it back.
        sim::Krz47rPersistent p = sb->drive()->persistent();
        p.revision = "2.01";
        p.flash[10] = 0x42;
        p.eeprom[3] = 0x1234;
        sb->drive()->restore(p);
        bench->save();
    }
    auto clock = platform::makeVirtualClock();
    std::string error;
    auto bench = sim::Bench::load(file, *clock, error);
    ASSERT_NE(bench, nullptr) << error;
    auto* sb = static_cast<sim::SimBench*>(bench.get());
    EXPECT_EQ(sb->drive()->revision(), "2.01");
    // The drive's memory map shows both stores. Flash starts at 0x00800000, so flash[10] is at
    // offset 0x0A. The EEPROM starts at 0x00A00000 and holds 16-bit words, so eeprom[3] is at
    // offset 3 * 2 = 6, high byte first: 0x1234 reads as 0x12, then 0x34.
    EXPECT_EQ(sb->drive()->memoryByte(0x0080000A), 0x42);
    EXPECT_EQ(sb->drive()->memoryByte(0x00A00006), 0x12);
    EXPECT_EQ(sb->drive()->memoryByte(0x00A00007), 0x34);
    std::filesystem::remove_all(dir);
}

TEST(BenchFile, HotKeysInsertEachDiscAndPressTheEjectButton) {
    Harness h;
    h.settle();
    // The codes carry the key in the high byte and zero in the low one, like 0x3B00 for F1 below.
    const std::pair<uint16_t, sim::DiscKind> keys[] = {{0x4300, sim::DiscKind::PressedReference},
                                                       {0x4400, sim::DiscKind::BlankCdr},
                                                       {0x8500, sim::DiscKind::RecordedCdr}};
    for (auto [key, kind] : keys) {
        EXPECT_TRUE(h.bench->handleHotKey(key));
        // The disc is already swapped when handleHotKey returns. Only the drive's readiness takes
        // time, which settle() allows for before the sense must be clear.
        EXPECT_EQ(h.drive().disc(), kind);
        h.settle();
        EXPECT_EQ(h.sense(), std::make_pair(0, 0));
    }
    EXPECT_TRUE(h.bench->handleHotKey(0x8600));
    h.waitMs(3000);
    EXPECT_TRUE(h.drive().trayOpen());
    // False tells the caller that the key was not taken and is still to be handled.
    EXPECT_FALSE(h.bench->handleHotKey(0x3B00)); // F1 is the program's
}

// No step names a target, yet they act on the drive at ID 6, the only one in the text. The waits
// add up to 3900, 4100, 6100, 8100 and 9100 ms, so each look falls after one step and before the
// next is due.
TEST(BenchFile, OperatorStepsPowerAndEjectButton) {
    sim::BenchConfig config;
    std::string error;
    ASSERT_TRUE(parse(R"(
[targets.6]
disc = "KPTD-77"
[[operator]]
at_ms = 1000
action = "eject-button"
[[operator]]
at_ms = 4000
action = "remove"
[[operator]]
at_ms = 5000
action = "close-tray"
[[operator]]
at_ms = 8000
action = "power-off"
[[operator]]
at_ms = 9000
action = "power-on"
)",
                      config, error))
        << error;
    Harness h(config);
    h.waitMs(3900);
    EXPECT_TRUE(h.drive().trayOpen());
    // An ejected disc still counts as the drive's while it lies in the open tray; the remove step
    // is what makes it None.
    EXPECT_EQ(h.drive().disc(), sim::DiscKind::PressedReference);
    h.waitMs(200);
    EXPECT_EQ(h.drive().disc(), sim::DiscKind::None);
    h.waitMs(2000);
    EXPECT_FALSE(h.drive().trayOpen());
    h.waitMs(2000);
    EXPECT_FALSE(h.drive().powered());
    h.waitMs(1000);
    EXPECT_TRUE(h.drive().powered());
}

// A file over the limit, a device that never ends and a folder must each be refused with a message
// that starts with the path; the reason after the common words may differ.
TEST(BenchFile, HugeAndDeviceFilesAreRefusedWithAMessage) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_cap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string big = (dir / "big.toml").string();
    {
        // The enclosing block closes the stream, so the whole file is on disk before it is parsed.
        std::ofstream out(big);
        const std::string line = "# " + std::string(1000, 'x') + "\n";
        // A line is 2 + 1000 + 1 = 1003 bytes, and <= writes one line more than the division
        // gives, so the total passes the limit: a limit of 10030 would get 11 lines, or 11033
        // bytes. Comment lines are valid TOML, which leaves the size as the only ground for
        // refusal.
        for (size_t n = 0; n <= sim::MaxBenchFileBytes / line.size(); ++n)
            out << line;
    }
    for (const std::string& path : {big, std::string("/dev/zero"), dir.string()}) {
        sim::BenchConfig config;
        std::string error;
        EXPECT_FALSE(sim::parseBenchFile(path, config, error)) << path;
        EXPECT_EQ(error.rfind(path + ": the bench file is ", 0), 0u) << error;
    }
    std::filesystem::remove_all(dir);
}

TEST(BenchFile, AStateThatCannotBeSavedLeavesTheOldOneAndSaysSo) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_save_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left; create_symlink fails on a
    // name that exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "bench.toml").string();
    std::ofstream(file) << "state = \"state.toml\"\n[targets.6]\nmodel = \"KRZ47R\"\n";
    // The state is reached through a link: it is read, but never replaced (only plain files are).
    std::ofstream(dir / "kept.toml") << "[drive.6]\nrevision = \"1.05\"\n";
    // A relative link target is resolved from the link's own folder, so this reaches kept.toml
    // whatever the working directory is.
    std::filesystem::create_symlink("kept.toml", dir / "state.toml");
    auto readAll = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = readAll(dir / "kept.toml");
    auto clock = platform::makeVirtualClock();
    std::string error;
    auto bench = sim::Bench::load(file, *clock, error);
    ASSERT_NE(bench, nullptr) << error;
    auto* sb = static_cast<sim::SimBench*>(bench.get());
    // Revision 1.05 stands only in kept.toml, so loading did go through the link.
    EXPECT_EQ(sb->drive(6)->revision(), "1.05");
    EXPECT_FALSE(sb->saveState(error));
    EXPECT_NE(error.find("state.toml: the bench state was not saved (it is not a plain file)"), std::string::npos)
        << error;
    EXPECT_NE(error.find("the old state is kept"), std::string::npos) << error;
    // Two separate dangers: the link being replaced by a plain file, and the new state being
    // written through it into kept.toml.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "state.toml"));
    EXPECT_EQ(readAll(dir / "kept.toml"), before);
    // The 6 is the target ID; the flash goes into a file of its own beside the state. Written
    // here, it would pair a new flash with the old state.
    EXPECT_FALSE(std::filesystem::exists(dir / "state.toml.flash6")) << "written, though the state was not";
    // The names set up by this test end in ".toml" and so lack the second dot; a working file such
    // as state.toml.new would contain it.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".toml."), std::string::npos) << "left behind: " << entry.path();
    // Once it can be written, state and flash are there whole.
    std::filesystem::remove(dir / "state.toml");
    // Removing the link left its target alone, so kept.toml can be copied to a plain file under
    // the state's name.
    std::filesystem::copy_file(dir / "kept.toml", dir / "state.toml");
    // The same bench object is used again: a refused save must leave it able to save later.
    EXPECT_TRUE(sb->saveState(error)) << error;
    EXPECT_EQ(std::filesystem::file_size(dir / "state.toml.flash6"), sim::Krz47r::FlashSize);
    EXPECT_NE(readAll(dir / "state.toml").find("1.05"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// The save has to succeed and still leave the linked file alone; a refusal would not do. No
// state.toml exists when the bench is loaded, and load accepts that.
TEST(BenchFile, NamesPlantedBesideTheStateAreNotFollowed) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_plant_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "bench.toml").string();
    std::ofstream(file) << "state = \"state.toml\"\n[targets.6]\nmodel = \"KRZ47R\"\n";
    std::ofstream(dir / "victim") << "precious\n";
    // Whoever may write the folder plants links under every name a save used to write through.
    for (const char* name : {"state.toml.new", "state.toml.flash6.new"})
        std::filesystem::create_symlink("victim", dir / name);
    auto clock = platform::makeVirtualClock();
    std::string error;
    auto bench = sim::Bench::load(file, *clock, error);
    ASSERT_NE(bench, nullptr) << error;
    EXPECT_TRUE(static_cast<sim::SimBench*>(bench.get())->saveState(error)) << error;
    std::ifstream victim(dir / "victim");
    // A write that followed either link would have ended up in victim and changed these bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "state.toml"));
    EXPECT_EQ(std::filesystem::file_size(dir / "state.toml.flash6"), sim::Krz47r::FlashSize);
    std::filesystem::remove_all(dir);
}

// A state file that is simply absent is accepted, as in the test above. One whose presence cannot
// be determined must stop the load, since taking it for absent would start the drive without its
// saved state.
TEST(BenchFile, AStateThatCannotBeLookedForIsAnError) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_loop_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A link loop on the way stands for a folder the user may not search (which root could).
    std::filesystem::create_symlink("loop", dir / "loop");
    const std::string file = (dir / "bench.toml").string();
    // loop points to itself, so looking up anything beneath it fails with an error other than "not
    // found".
    std::ofstream(file) << "state = \"loop/state.toml\"\n[targets.6]\nmodel = \"KRZ47R\"\n";
    auto clock = platform::makeVirtualClock();
    std::string error;
    EXPECT_EQ(sim::Bench::load(file, *clock, error), nullptr);
    // The expected text stops at the opening parenthesis, which leaves the reason inside it
    // uncompared.
    EXPECT_EQ(error.rfind((dir / "loop/state.toml").string() + ": cannot reach the bench state file (", 0), 0u)
        << error;
    std::filesystem::remove_all(dir);
}
