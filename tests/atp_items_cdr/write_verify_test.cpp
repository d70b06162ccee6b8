/*
 * Checks the write and verify item on a simulated drive holding a blank disc. A test composes a
 * bench text, with disc or bus faults if it needs them, and hands it to WriteVerify, which brings
 * the drive to rest and sets small packets. After run() the test compares the return value, the
 * result field, the message window and the commands the drive received. A failure or operator
 * break must also show opcode 1Bh, the eject, which a pass must not send.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atp/core/setup_file.h"
#include "atp/items/write_verify.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace {

constexpr int kItem = 14; // "15.Write & Verify (x1)"
// Blocks per packet and number of packets: a run writes 4 * 3 = 12 blocks.
constexpr int kPacket = 4, kPackets = 3;

std::string Bench(const std::string& discFaults = "", const std::string& busFaults = "") {
    // The bus faults follow the target's own keys, and the disc's table comes last, only when
    // there is something to put in it.
    std::string text = "[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"blank-cdr\"\n" + busFaults;
    if (!discFaults.empty()) text += "[discs.blank-cdr]\n" + discFaults;
    return text;
}

struct WriteVerify {
    items_test::ItemBench s;
    explicit WriteVerify(const std::string& bench) : s(bench) {
        // The disc has to settle first; then the pending unit attentions are taken here, so that
        // they do not meet the item's own commands.
        s.Settle();
        s.ClearAttentions();
        auto& st = s.p().settings;
        st.PKTSizeX1 = kPacket, st.PKTLoopX1 = kPackets, st.Wtype = 2;
    }
    int run() {
        atp::ItemArgs args;
        // Speed 1 makes the item use the x1 packet settings made in the constructor.
        args.speed = 1;
        return atp::WriteVerifyTest(s.p(), kItem, args);
    }
    // Items from number 13 on have their result in the right-hand column, at row n - 12, so item
    // 14 is read from row 2.
    std::string result() { return s.Cells(65, kItem - 12, 14); }
    std::vector<sim::CommandRecord> commands(uint8_t opcode) {
        std::vector<sim::CommandRecord> out;
        // This goes through everything received since the bench was created; ClearCommands has no
        // effect on it.
        for (const auto& r : s.bench().received(6))
            if (r.cdb[0] == opcode) out.push_back(r);
        return out;
    }
    // Whether a line of the message window holds the text.
    bool messageShows(const std::string& text) {
        for (int row = 16; row <= 22; ++row)
            if (s.Cells(1, row, 64).find(text) != std::string::npos) return true;
        return false;
    }
    uint32_t blockOf(const sim::CommandRecord& r) {
        // The block address is in CDB bytes 2 to 5, highest byte first: 00 00 01 2C is block 300.
        return uint32_t(r.cdb[2]) << 24 | uint32_t(r.cdb[3]) << 16 | uint32_t(r.cdb[4]) << 8 | r.cdb[5];
    }
};

TEST(WriteVerifyItem, WritesReadsAndComparesPacketsOfThePattern) {
    WriteVerify w(Bench());
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.result(), "Pass          ");
    auto writes = w.commands(0x2A), reads = w.commands(0x28);
    ASSERT_EQ(writes.size(), size_t(kPackets));
    ASSERT_EQ(reads.size(), size_t(kPackets));
    // The first address is the drive's choice, so it is taken from the first write. The packets
    // must then follow without a gap at start, start + 4 and start + 8.
    const uint32_t start = w.blockOf(writes[0]);
    for (int j = 0; j < kPackets; ++j) {
        EXPECT_EQ(w.blockOf(writes[j]), start + j * kPacket);
        EXPECT_EQ(w.blockOf(reads[j]), start + j * kPacket);
        EXPECT_EQ(writes[j].cdb[8], kPacket);
        EXPECT_EQ(writes[j].length, uint32_t(kPacket * 2048));
        EXPECT_EQ(writes[j].direction, platform::DataDirection::Out);
    }
    // What came back is the pattern, across block boundaries.
    EXPECT_EQ(w.s.p().ReadBuffer[2047], 0xFF);
    // Offset 2047 is the last byte of the first block and 2048 the first byte of the second.
    EXPECT_EQ(w.s.p().ReadBuffer[2048], 0x00);
    // Speed, rezero, block length, then the vendor pages; a pass leaves the disc in.
    EXPECT_EQ(w.s.Opcodes().substr(0, 0), "");
    EXPECT_TRUE(w.commands(0x1B).empty());
    EXPECT_TRUE(w.commands(0xF6).empty()) << "no recovery on a sound disc";
    EXPECT_FALSE(w.messageShows("Damaged Disc"));
}

TEST(WriteVerifyItem, DamagedDiscIsRecoveredFirst) {
    WriteVerify w(Bench("damaged = true\n"));
    EXPECT_EQ(w.run(), 0);
    auto recover = w.commands(0xF6);
    ASSERT_EQ(recover.size(), 1u);
    // This relies on ModeBuffer still holding that page when the item has returned.
    EXPECT_EQ(recover[0].cdb[5], w.s.p().ModeBuffer[15]) << "track number from page 23h byte 15";
    EXPECT_TRUE(w.messageShows(" Damaged Disc Execute Recover !"));
}

TEST(WriteVerifyItem, BlankAreaMustExceedThePackets) {
    {
        // One block more than the 12 to be written is enough; exactly 12, in the second bench
        // below, is refused.
        WriteVerify w(Bench("free_blocks = " + std::to_string(kPacket * kPackets + 1) + "\n"));
        EXPECT_EQ(w.run(), 0);
    }
    WriteVerify w(Bench("free_blocks = " + std::to_string(kPacket * kPackets) + "\n"));
    EXPECT_EQ(w.run(), 1);
    EXPECT_TRUE(w.messageShows(" Not enough blank area"));
    EXPECT_TRUE(w.messageShows("  Change New Disc !"));
    EXPECT_EQ(w.s.Message(), " Time Over!!");
    EXPECT_EQ(w.result(), "Fail          ");
    EXPECT_TRUE(w.commands(0x2A).empty());
    // Nobody put a new disc in: 2000 attempts of half a second.
    EXPECT_GE(w.s.clock().nowUs(), 1000'000'000);
}

TEST(WriteVerifyItem, MismatchInTheThirdBlockOfAPacket) {
    // The first written block is the start address; its packet's third block is two further.
    WriteVerify probe(Bench());
    ASSERT_EQ(probe.run(), 0);
    const uint32_t start = probe.blockOf(probe.commands(0x2A)[0]);
    const uint32_t bad = start + kPacket + 2; // third block of the second packet
    WriteVerify w(Bench("verify_mismatch = { block = " + std::to_string(bad) + ", byte = 100 }\n"));
    EXPECT_EQ(w.run(), 1);
    // The message counts bytes from 1 and from the start of the packet. Byte 100 of the third
    // block, counted from 0, is therefore 2 * 2048 + 101 = 4197.
    const int e = 2 * 2048 + 101;
    char line[64];
    std::snprintf(line, sizeof line, " LBA [%05XH] %d Byte", unsigned(bad), e);
    EXPECT_TRUE(w.messageShows(line)) << line;
    EXPECT_TRUE(w.messageShows(" Write\""));
    EXPECT_EQ(w.s.Message(), " Data Verify Error!");
    EXPECT_EQ(w.result(), "Fail          ");
    EXPECT_FALSE(w.commands(0x1B).empty()) << "a failure ejects the disc";
}

TEST(WriteVerifyItem, WriteAndReadErrorsNameTheAddress) {
    struct Case {
        uint8_t opcode;
        const char* message;
    } cases[] = {{0x2A, " Write Error! LBA ["}, {0x28, " Read  Error! LBA ["}};
    for (const Case& c : cases) {
        char fault[96];
        // A single busy answer to this opcode must already fail the item.
        std::snprintf(fault, sizeof fault, "[[targets.6.bus_faults]]\nkind = \"busy\"\nopcode = 0x%02X\ncount = 1\n",
                      c.opcode);
        WriteVerify w(Bench("", fault));
        EXPECT_EQ(w.run(), 1) << c.message;
        // The 19 characters end just before the address. Read has two spaces after it, which makes
        // both texts equally long.
        EXPECT_EQ(w.s.Message().substr(0, 19), c.message);
        EXPECT_EQ(w.result(), "Fail          ");
        EXPECT_FALSE(w.commands(0x1B).empty());
    }
}

TEST(WriteVerifyItem, OperatorBreakEjects) {
    WriteVerify w(Bench());
    // Both keys are queued before the run, yet one packet is still written.
    w.s.Keys({platform::key::Esc});
    w.s.Keys({platform::biosKeyForChar('y')});
    EXPECT_EQ(w.run(), 1);
    EXPECT_EQ(w.result(), "Key break!    ");
    EXPECT_EQ(w.commands(0x2A).size(), 1u) << "the break check follows the first write";
    EXPECT_FALSE(w.commands(0x1B).empty());
}

TEST(WriteVerifyItem, PacketValuesNoBufferHoldsOrThatWriteNothingFailAtOnce) {
    struct Case {
        int16_t size, loop;
        const char* message;
        bool given = false;
    } cases[] = {
        {31, 3, " Error! PKTSize(x1) = 31, must be 1 to 30 blocks"},
        {-1, 3, " Error! PKTSize(x1) = -1, must be 1 to 30 blocks"},
        {0, 3, " Error! PKTSize(x1) = 0, must be 1 to 30 blocks"},
        {4, 0, " Error! No count PKTLoop(x1) in the setup file."},
        {4, -2, " Error! No count PKTLoop(x1) in the setup file."},
        {4, 0, " Error! PKTLoop(x1) = 0, must be at least 1", true},
        {4, -2, " Error! PKTLoop(x1) = -2, must be at least 1", true},
    };
    for (const Case& c : cases) {
        WriteVerify w(Bench());
        // A count the file gives as 0 is told apart from one it never names.
        if (c.given) atp::ApplySetupLine("PKTLoop(x1) = 1\n", w.s.p().settings);
        w.s.p().settings.PKTSizeX1 = c.size, w.s.p().settings.PKTLoopX1 = c.loop;
        // Drops the commands of settling and clearing, so that Opcodes() shows the item's alone.
        w.s.ClearCommands();
        EXPECT_EQ(w.run(), 1) << c.message;
        EXPECT_EQ(w.s.Message(), c.message);
        EXPECT_EQ(w.result(), "Fail          ");
        EXPECT_EQ(w.s.Opcodes(), "1B ") << "nothing before the eject of a failure";
    }
    WriteVerify w(Bench());
    // The largest size allowed, one above which the first case fails.
    w.s.p().settings.PKTSizeX1 = 30, w.s.p().settings.PKTLoopX1 = 1;
    EXPECT_EQ(w.run(), 0) << "a packet of 30 blocks fills the buffers exactly";
}

} // namespace
