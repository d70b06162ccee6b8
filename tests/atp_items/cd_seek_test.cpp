// The spin and CD seek timing items against the simulated drive with the pressed reference disc.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "atp/core/setup_file.h"
#include "atp/items/cd_seek_tests.h"
#include "atp/items/seek_steps.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace items_test {
namespace {

// A drive with the reference disc in, spun up, attentions taken; the log open for the drive's line.
struct SeekBench {
    explicit SeekBench(const std::string& extra = "") : b(ServiceBench("disc = \"KPTD-77\"\n" + extra)) {
        b.Settle(12000);
        b.ClearAttentions();
        atp::TestSettings& s = b.p().settings;
        s.DataSave = 2;
        s.SpinUpX1 = s.SpinUpX2 = s.SpinUpX4 = 5000;
        s.SpinDownX1 = s.SpinDownX2 = s.SpinDownX4 = 5000;
        for (int speed : {1, 2, 4}) {
            full(speed) = {2, 2000, 2000};
            third(speed) = {2, 2000, 2000};
            rnd(speed) = {2, 2000, 2000};
        }
        b.p().log.Open();
        b.ClearCommands();
    }
    // The loop count and limits of one item at one speed, as fields of TestSettings.
    struct Fields {
        int16_t &loop, &max, &ave;
        void operator=(const atp::SeekSettings& v) {
            loop = v.loop;
            max = v.max;
            ave = v.ave;
        }
    };
    Fields full(int speed) {
        atp::TestSettings& t = b.p().settings;
        if (speed == 1) return {t.FullCDLoopX1, t.FullCDMaxX1, t.FullCDAveX1};
        if (speed == 2) return {t.FullCDLoopX2, t.FullCDMaxX2, t.FullCDAveX2};
        return {t.FullCDLoopX4, t.FullCDMaxX4, t.FullCDAveX4};
    }
    Fields third(int speed) {
        atp::TestSettings& t = b.p().settings;
        if (speed == 1) return {t.OneThirdCDLoopX1, t.OneThirdCDMaxX1, t.OneThirdCDAveX1};
        if (speed == 2) return {t.OneThirdCDLoopX2, t.OneThirdCDMaxX2, t.OneThirdCDAveX2};
        return {t.OneThirdCDLoopX4, t.OneThirdCDMaxX4, t.OneThirdCDAveX4};
    }
    Fields rnd(int speed) {
        atp::TestSettings& t = b.p().settings;
        if (speed == 1) return {t.RndCDLoopX1, t.RndCDMaxX1, t.RndCDAveX1};
        if (speed == 2) return {t.RndCDLoopX2, t.RndCDMaxX2, t.RndCDAveX2};
        return {t.RndCDLoopX4, t.RndCDMaxX4, t.RndCDAveX4};
    }
    int Run(int (*item)(atp::AtpProgram&, int, const atp::ItemArgs&), int n, int speed) {
        atp::ItemArgs args;
        args.speed = speed;
        return item(b.p(), n, args);
    }
    // The numbers the item put into the drive's log line.
    std::vector<int> Logged() {
        std::vector<int> v;
        std::stringstream in(b.Log());
        std::string field;
        while (std::getline(in, field, ','))
            v.push_back(std::stoi(field));
        return v;
    }
    ItemBench b;
};

TEST(FullSeekTest, PassShowsAverageAndMaximumAndLogsSpinAndSeekTimes) {
    SeekBench s;
    EXPECT_EQ(s.Run(atp::FullSeekTest, 4, 1), 0);
    EXPECT_EQ(s.b.Opcodes(), "1B 15 15 1B 28 28 28 28 28 1B ");
    // READ(10) with force unit access of one block at 269999, into the sector buffer.
    const uint8_t read[10] = {0x28, 0x08, 0x00, 0x04, 0x1E, 0xAF, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(s.b.Command(4).cdb.data(), read, 10), 0);
    EXPECT_EQ(s.b.Command(4).length, 2048u);
    EXPECT_EQ(s.b.Command(1).cdb[4], 0x0C);
    EXPECT_EQ(s.b.Command(2).cdb[4], 0x08);
    EXPECT_EQ(s.b.drive().speedFactor(), 1);
    EXPECT_FALSE(s.b.drive().motorOn()); // left stopped

    const std::vector<int> v = s.Logged();
    ASSERT_EQ(v.size(), 4u); // spin-up, spin-down, average, maximum
    EXPECT_EQ(s.b.Result(4), atp::FormatText("%5d /%5d  ", v[2], v[3]));
    EXPECT_EQ(s.b.Message(2), atp::FormatText(" SpinUp Time[%4dms]", v[0]));
    EXPECT_EQ(s.b.Message(), atp::FormatText(" Spin Down Time[%4dms]", v[1]));
    EXPECT_TRUE(std::regex_match(
        s.b.Message(1),
        std::regex(atp::FormatText(R"(  \[  2/  2\] Read 60:01:74\[ *\d+ms\]   Ave\[%5dms\] Max\[%5dms\])",
                                   v[2], v[3]))))
        << s.b.Message(1);
}

// Each limit once at the measured value (passes) and once a millisecond below it (fails): the
// drive and the pauses repeat exactly, so both runs measure the same times.
TEST(FullSeekTest, LimitsPassWhenEqualAndFailOneBelow) {
    std::vector<int> measured;
    {
        SeekBench s;
        ASSERT_EQ(s.Run(atp::FullSeekTest, 4, 2), 0);
        measured = s.Logged();
        ASSERT_EQ(measured.size(), 4u);
    }
    const struct {
        const char* what;
        int value;
        const char* message;
        size_t logged; // values in the log line when it fails
    } cases[] = {
        {"spin-up", measured[0], " Spin Up Time spec. over!", 1},
        {"spin-down", measured[1], " Spin Down Time spec. over!", 2},
        {"average", measured[2], "Average spec. over!", 4},
        {"per-read", measured[3], " Maximum ", 1},
    };
    for (const auto& c : cases) {
        for (int below : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (below ? " below" : " equal"));
            SeekBench s;
            atp::TestSettings& t = s.b.p().settings;
            const int16_t limit = int16_t(c.value - below);
            if (std::string(c.what) == "spin-up") t.SpinUpX2 = limit;
            if (std::string(c.what) == "spin-down") t.SpinDownX2 = limit;
            if (std::string(c.what) == "average") s.full(2).ave = limit;
            if (std::string(c.what) == "per-read") s.full(2).max = limit;
            EXPECT_EQ(s.Run(atp::FullSeekTest, 5, 2), below);
            const std::vector<int> v = s.Logged();
            if (!below) {
                EXPECT_EQ(v, measured);
                continue;
            }
            EXPECT_EQ(s.b.Result(5), "Fail          ");
            EXPECT_EQ(s.b.Message().rfind(c.message, 0), 0u) << s.b.Message();
            EXPECT_EQ(v.size(), c.logged);
        }
    }
}

TEST(FullSeekTest, ReadFasterThanTheInterfaceTimeWrapsAndFails) {
    SeekBench s;
    s.b.p().settings.IFTime = 30000;
    EXPECT_EQ(s.Run(atp::FullSeekTest, 6, 4), 1);
    EXPECT_EQ(s.b.Message(), " Maximum Spec. over!");
    // The time is compared unsigned and shown signed.
    EXPECT_TRUE(std::regex_match(s.b.Message(1), std::regex(R"(  \[  1/  2\] Read 00:02:00\[-29\d{3}ms\])")))
        << s.b.Message(1);
    EXPECT_EQ(s.b.Result(6), "Fail          ");
    EXPECT_EQ(s.b.drive().speedFactor(), 4);
}

TEST(FullSeekTest, NoLoopCountFailsWithoutAnAverage) {
    SeekBench s;
    s.full(1).loop = 0;
    EXPECT_EQ(s.Run(atp::FullSeekTest, 4, 1), 1);
    EXPECT_EQ(s.b.Message(), " Error! No count FullCDLoop(x1) in the setup file.");
    EXPECT_EQ(s.b.Opcodes(), "1B 15 15 1B 28 1B ");
    EXPECT_EQ(s.Logged().size(), 2u); // the spin times only
}

TEST(FullSeekTest, ALoopCountGivenAs0SaysSo) {
    SeekBench s;
    atp::ApplySetupLine("FullCDLoop(x1) = 0 ;\n", s.b.p().settings);
    s.full(1).loop = 0;
    EXPECT_EQ(s.Run(atp::FullSeekTest, 4, 1), 1);
    EXPECT_EQ(s.b.Message(), " Error! FullCDLoop(x1) = 0, must be at least 1");
}

TEST(FullSeekTest, EscConfirmedStopsAfterTheFirstTimedRead) {
    SeekBench s;
    s.b.Keys({platform::key::Esc, uint16_t(platform::biosKeyForChar('y'))});
    EXPECT_EQ(s.Run(atp::FullSeekTest, 4, 1), 1);
    EXPECT_EQ(s.b.Result(4), "Key break!    ");
    EXPECT_EQ(s.b.Opcodes(), "1B 15 15 1B 28 28 ");
    EXPECT_EQ(s.Logged().size(), 1u);
}

TEST(SeekTests, DiscFaultsEndTheItemWithTheirMessage) {
    const struct {
        const char* disc;
        int (*item)(atp::AtpProgram&, int, const atp::ItemArgs&);
        const char* message;
        const char* opcodes;
    } cases[] = {
        {"medium_errors = [269999]", atp::FullSeekTest, " Read Error! 60:01:74", "1B 15 15 1B 28 "},
        {"medium_errors = [67500]", atp::OneThirdSeekTest, " Read Error! 15:00:00", "15 15 01 28 28 "},
        {"bad_sums = [0]", atp::FullSeekTest, " Error! check sum.", "1B 15 15 1B 28 28 "},
        // The first read of the pair counts, the item fails all the same and logs no average.
        {"bad_sums = [157500]", atp::OneThirdSeekTest, " Error! check sum.", "15 15 01 28 28 28 "},
        {"medium_errors = [0]", atp::RandomSeekTest, " Read Error! 00:02:00", "15 15 01 08 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        SeekBench s(std::string("[discs.KPTD-77]\n") + c.disc + "\n");
        EXPECT_EQ(s.Run(c.item, 7, 1), 1);
        EXPECT_EQ(s.b.Message(), c.message);
        EXPECT_EQ(s.b.Opcodes(), c.opcodes);
        EXPECT_EQ(s.b.Result(7), "Fail          ");
        EXPECT_TRUE(s.b.Log().empty() || s.Logged().size() <= 1u);
    }
}

TEST(OneThirdSeekTest, SeeksBetweenTheThirdsAndLogsItsPair) {
    SeekBench s;
    EXPECT_EQ(s.Run(atp::OneThirdSeekTest, 7, 1), 0);
    EXPECT_EQ(s.b.Opcodes(), "15 15 01 28 28 28 28 28 ");
    const int addresses[] = {157500, 67500, 157500, 67500, 157500};
    for (int i = 0; i < 5; ++i) {
        const uint8_t* cdb = s.b.Command(3 + i).cdb.data();
        EXPECT_EQ(cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5], addresses[i]) << i;
    }
    const std::vector<int> v = s.Logged();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(s.b.Result(7), atp::FormatText("%5d /%5d  ", v[0], v[1]));
    EXPECT_EQ(s.b.Message().substr(0, 23), "  [  2/  2] Read 35:00:");
}

// The generator as the program draws from it, for the expected addresses.
struct Lcg {
    uint32_t state;
    int next() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
};

TEST(RandomSeekTest, AddressesComeFromThePairsOfRandomNumbers) {
    SeekBench s;
    s.b.p().random.seed(12345);
    EXPECT_EQ(s.Run(atp::RandomSeekTest, 10, 2), 0);
    // MODE SELECT twice, REZERO, the first READ(6) of block 0, then the two timed reads.
    EXPECT_EQ(s.b.Opcodes(), "15 15 01 08 08 08 ");
    Lcg g{12345};
    for (int i = 0; i < 2; ++i) {
        const uint32_t r1 = uint32_t(g.next()), r2 = uint32_t(g.next());
        const uint32_t e = r1 * r2 % 270000;
        g.next(); // the pause after the read
        const uint8_t* cdb = s.b.Command(4 + i).cdb.data();
        EXPECT_EQ(uint32_t(cdb[1] << 16 | cdb[2] << 8 | cdb[3]), e) << i;
        EXPECT_EQ(cdb[4], 1);
    }
    EXPECT_EQ(s.Logged().size(), 2u);
}

TEST(RandomSeekTest, LabelIsTheBlockAddressWithoutTheLeadIn) {
    // A seed whose first address is 4500: minute 1, second 0, frame 0.
    uint32_t seed = 0;
    for (;; ++seed) {
        Lcg g{seed};
        const uint32_t r1 = uint32_t(g.next());
        if (r1 * uint32_t(g.next()) % 270000 == 4500) break;
    }
    SeekBench s;
    s.rnd(1).loop = 1;
    s.b.p().random.seed(seed);
    EXPECT_EQ(s.Run(atp::RandomSeekTest, 10, 1), 0);
    EXPECT_EQ(s.b.Message(0).substr(0, 27), "  [  1/  1] Read 01:00:00[ ");
}

TEST(RandomSeekTest, TheExampleSetupPassesAReadServedFromTheReadAhead) {
    // The untimed read of block 0 leaves the next blocks in the drive's read-ahead: a seed whose
    // first address lies there gives a read that takes no clock tick. The interface time the
    // shipped setups take off every read must not turn it into a fail.
    uint32_t seed = 0;
    for (;; ++seed) {
        Lcg g{seed};
        const uint32_t r1 = uint32_t(g.next());
        const uint32_t address = r1 * uint32_t(g.next()) % 270000;
        if (address > 0 && address < 30) break;
    }
    for (const char* file : {"/examples/z47r.set", "/examples/bench/shift.set"}) {
        atp::TestSettings shipped;
        std::FILE* f = std::fopen((std::string(KRZ_SOURCE_DIR) + file).c_str(), "r");
        ASSERT_NE(f, nullptr) << file;
        atp::LoadSetupFile(f, shipped);
        std::fclose(f);
        SeekBench s;
        s.b.p().settings.IFTime = shipped.IFTime;
        s.rnd(1) = {1, shipped.RndCDMaxX1, shipped.RndCDAveX1};
        s.b.p().random.seed(seed);
        EXPECT_EQ(s.Run(atp::RandomSeekTest, 10, 1), 0) << file << ": " << s.b.Message();
    }
}

TEST(SeekSteps, SectorChecks) {
    SeekBench s;
    atp::AtpProgram& p = s.b.p();
    std::fill(p.SectorBuffer.begin(), p.SectorBuffer.end(), 0);
    // Address 0x012345 + 1, low byte first; words sum to the last word.
    p.SectorBuffer[0] = 0x46;
    p.SectorBuffer[1] = 0x23;
    p.SectorBuffer[2] = 0x01;
    p.SectorBuffer[100] = 0xFF;
    p.SectorBuffer[101] = 0xFF; // the sum wraps
    const uint16_t sum = uint16_t(0x2346 + 0x0001 + 0xFFFF);
    p.SectorBuffer[2046] = uint8_t(sum);
    p.SectorBuffer[2047] = uint8_t(sum >> 8);
    EXPECT_EQ(atp::CheckSectorSum(p), 0);
    EXPECT_EQ(atp::CheckSectorAddress(p, 0x012345), 0);
    EXPECT_EQ(atp::CheckSectorAddress(p, 0x012346), -1);
    p.SectorBuffer[2047] ^= 1;
    EXPECT_EQ(atp::CheckSectorSum(p), -1);
}

TEST(SeekSteps, RandomPauseIsTheNextNumberModuloTheLimit) {
    SeekBench s;
    atp::AtpProgram& p = s.b.p();
    p.random.seed(7);
    Lcg g{7};
    for (int i = 0; i < 5; ++i) {
        const int expected = g.next() % 250;
        const int64_t start = s.b.clock().nowUs();
        atp::RandomPause(p, 250);
        const double ms = double(s.b.clock().nowUs() - start) / 1000.0;
        // DelayMs waits until its stopwatch shows more than the time, in hundredths.
        EXPECT_GE(ms, expected);
        EXPECT_LE(ms, expected + 12);
    }
}

} // namespace
} // namespace items_test
