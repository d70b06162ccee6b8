// A lot of drives: units drawn from the lot's seed, the defects and what they do to a drive, the
// truth file, the next drive on the service bench.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/bench.h"
#include "tests/sim/harness.h"

using namespace simtest;

namespace {

// Checks a simulated lot of drives from three sides: what each unit is drawn as, what settings its
// defect gives the drive, and how a bench steps through the lot while recording it. The first
// tests ask sim::Lot directly, using a config from lotOf that they adjust before building the lot.
// The bench tests go through a Harness or Bench::load, and linesOf reads the truth file back.
// Units count from 1, and a number past the lot's size stands for an empty place.
sim::LotConfig lotOf(int drives, uint64_t seed = 7) {
    sim::LotConfig lot;
    lot.drives = drives;
    lot.seed = seed;
    lot.spreadSeek = 3;
    lot.spreadSpinUp = 5;
    return lot;
}

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(Lot, UnitsFollowTheSeedWithTheirOwnSerialsSpreadsAndRates) {
    sim::LotConfig config = lotOf(20000);
    config.ratePercent[size_t(sim::Defect::SlowSeek)] = 10;
    config.ratePercent[size_t(sim::Defect::NoAnswer)] = 5;
    // An entry in units fixes the defect of that one unit, whatever the rates would have drawn for
    // it.
    config.units[3] = sim::Defect::WrongRevision;
    const sim::Lot a(config, {}), b(config, {});
    config.seed = 8;
    const sim::Lot c(config, {});
    EXPECT_EQ(a.unit(1).serial, "K70000001");
    // The serial ends in the unit number padded with zeros, so 12345 gives K70012345.
    EXPECT_EQ(a.unit(12345).serial, "K70012345");
    EXPECT_EQ(a.unit(3).defect, sim::Defect::WrongRevision);
    int slow = 0, dead = 0, differ = 0;
    for (int n = 1; n <= 20000; ++n) {
        const sim::LotUnit u = a.unit(n);
        ASSERT_EQ(u.timing.seek, b.unit(n).timing.seek);
        differ += u.timing.seek != c.unit(n).timing.seek;
        // The limits are three times the spread in percent: 3 for the seek gives 0.91 to 1.09, and
        // 5 for the spin-up gives 0.15 either way. The 1e-9 allows for floating-point rounding at
        // the limit itself.
        EXPECT_GE(u.timing.seek, 0.91 - 1e-9);
        EXPECT_LE(u.timing.seek, 1.09 + 1e-9);
        EXPECT_LE(std::abs(u.timing.spinUp - 1), 0.15 + 1e-9);
        EXPECT_EQ(u.timing.eject, 1.0); // no spread asked
        slow += u.defect == sim::Defect::SlowSeek;
        dead += u.defect == sim::Defect::NoAnswer;
    }
    // Two seeds may agree on some units by chance, so up to 999 equal seek factors are let
    // through.
    EXPECT_GT(differ, 19000);
    // 10 percent of 20000 is 2000, with a standard deviation of about 42, so 200 leaves more than
    // four deviations. For the 5 percent below, 150 is nearly five.
    EXPECT_NEAR(slow, 2000, 200);
    EXPECT_NEAR(dead, 1000, 150);
    // A lot drawn at random is drawn afresh at each start.
    config.randomSeed = true;
    EXPECT_NE(sim::Lot(config, {}).seed(), sim::Lot(config, {}).seed());
}

TEST(Lot, EachDefectMakesItsDriveFault) {
    using D = sim::Defect;
    struct Case {
        D defect;
        bool (*shows)(const sim::Krz47rSettings&);
    };
    const Case cases[] = {
        {D::SlowSeek, [](const sim::Krz47rSettings& s) { return s.faults.slow.seekExtraMs > 0; }},
        {D::SlowSpinUp, [](const sim::Krz47rSettings& s) { return s.faults.slow.spinUpExtraMs > 0; }},
        {D::SelfTest, [](const sim::Krz47rSettings& s) { return s.faults.selfTestFails; }},
        {D::WriteError, [](const sim::Krz47rSettings& s) { return s.faults.writeErrorAt >= 1 && s.faults.writeErrorAt <= 8; }},
        {D::VerifyError, [](const sim::Krz47rSettings& s) { return s.faults.verifyError; }},
        {D::BadSubcode, [](const sim::Krz47rSettings& s) { return s.faults.badSubcode; }},
        {D::StickingTray, [](const sim::Krz47rSettings& s) { return s.faults.slow.ejectExtraMs > 0; }},
        {D::NoAnswer, [](const sim::Krz47rSettings& s) { return s.faults.noAnswer; }},
        {D::WrongRevision, [](const sim::Krz47rSettings& s) { return s.revision != "1.08"; }},
        {D::NeverReady, [](const sim::Krz47rSettings& s) { return s.faults.neverReady; }},
    };
    sim::LotConfig config = lotOf(2);
    // Taken before the loop sets a defect on unit 1. Every check must be false here, so one that
    // holds for any drive cannot pass.
    const sim::Krz47rSettings healthy = sim::Lot(config, {}).settingsFor(1, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::defectName(c.defect));
        config.units[1] = c.defect;
        const sim::Krz47rSettings s = sim::Lot(config, {}).settingsFor(1, false);
        EXPECT_TRUE(c.shows(s));
        EXPECT_FALSE(c.shows(healthy));
        EXPECT_FALSE(s.powered);
        EXPECT_EQ(s.disc, sim::DiscKind::None);
    }
    // Past the end of the lot the place stays empty.
    EXPECT_TRUE(sim::Lot(config, {}).settingsFor(3, true).faults.noAnswer);
}

TEST(Lot, TheServiceBenchChangesDrivesAndWritesTheTruth) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_lot_" + std::to_string(::getpid()));
    // A process number can come round again, and lines left from an earlier run would upset the
    // counts below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    sim::BenchConfig config = benchWith(sim::DiscKind::None);
    config.lot = lotOf(2);
    config.lot.truthFile = (dir / "truth.csv").string();
    config.lot.units[2] = sim::Defect::SelfTest;
    Harness h(config);
    // The unit serial number of the drive in place (INQUIRY page 80h).
    auto serial = [&] {
        Reply r = h.run(6, {0x12, 0x01, 0x80, 0, 255, 0}, 255);
        EXPECT_TRUE(r.good());
        // The serial follows the page's four header bytes. A shorter reply gives an empty string,
        // which fails the comparison instead of reading past the end.
        return r.data.size() > 4 ? std::string(r.data.begin() + 4, r.data.end()) : std::string();
    };
    h.settle();
    EXPECT_EQ(serial(), "K70000001");
    EXPECT_TRUE(h.run(6, {0x1D, 0x04, 0, 0, 0, 0}).good());
    // Each drive put in place adds one line: three with the first drive, four with the second, and
    // still four once the lot has run out.
    EXPECT_EQ(linesOf(dir / "truth.csv").size(), 3u);
    // Shift-F12: the operator puts the next drive of the lot in.
    EXPECT_TRUE(h.bench->handleHotKey(0x8800));
    h.settle();
    EXPECT_EQ(h.bench->lotUnit(), 2);
    EXPECT_EQ(serial(), "K70000002");
    // The same SEND DIAGNOSTIC self-test passed on unit 1. Here the SelfTest defect turns it into
    // sense key 4, hardware error.
    EXPECT_EQ(h.run(6, {0x1D, 0x04, 0, 0, 0, 0}).key(), 4);
    const std::vector<std::string> truth = linesOf(dir / "truth.csv");
    ASSERT_EQ(truth.size(), 4u);
    EXPECT_EQ(truth[0], "# lot of 2 drives, seed 7");
    EXPECT_EQ(truth[3].rfind("       2, K70000002, self_test, ", 0), 0u) << truth[3];
    // After the last drive nothing answers.
    h.bench->changeDrive();
    EXPECT_EQ(h.run(6, {0x00, 0, 0, 0, 0, 0}).host(), platform::host_status::SelectionTimeout);
    EXPECT_EQ(linesOf(dir / "truth.csv").size(), 4u);
    std::filesystem::remove_all(dir);
}

TEST(Lot, ATruthFileThatCannotBeWrittenStopsTheStart) {
    const auto dir = std::filesystem::temp_directory_path() / ("sim_lot_full_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // /dev/full can be opened but refuses the data, while the other path cannot be opened at all,
    // so both ways of failing are covered.
    for (const char* truth : {"/dev/full", "/nonexistent/lot.csv"}) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // load reads it.
        std::ofstream(dir / "bench.toml") << "[targets.6]\nmodel = \"KRZ47R\"\n[lot]\ndrives = 2\ntruth = \"" << truth
                                          << "\"\n";
        auto clock = platform::makeVirtualClock();
        std::string error;
        EXPECT_EQ(sim::Bench::load((dir / "bench.toml").string(), *clock, error), nullptr) << truth;
        EXPECT_EQ(error.rfind(std::string(truth) + ": cannot write the lot's truth file", 0), 0u) << error;
    }
    std::filesystem::remove_all(dir);
}
