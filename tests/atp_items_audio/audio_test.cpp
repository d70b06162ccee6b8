/*
 * Checks the pause and play track items against a test bus that records requests and returns
 * queued replies. A test sets the play times, queues keys or replies, runs the item, and then
 * compares the return value, the result field, the message line and the recorded commands. Helpers
 * work on the fixture's own program t. The tests for failing commands build a fresh program per
 * case instead, so that unused keys, replies and old messages cannot reach the next case.
 */
#include "atp/items/audio_test.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/keyboard/keyboard.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

namespace key = platform::key;

struct AudioItems : ::testing::Test {
    atp_test::TestProgram t;
    static constexpr int kItem = 12; // "13.Play Track Test"

    // The row is the 0-based item number plus one, so item 12 shows its result on row 13, and the
    // pause tests, which pass 11, read row 12.
    std::string result() { return t.m.cells(26, kItem + 1, 14); }
    std::string lastMessage() {
        std::string s = t.m.cells(1, 22, 64);
        // A blank line gives an empty string, because npos plus 1 wraps to 0.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    std::vector<platform::TestBus::Seen> commands(uint8_t opcode) {
        std::vector<platform::TestBus::Seen> out;
        for (auto& s : t.m.bus.seen())
            if (s.request.cdb[0] == opcode) out.push_back(s);
        return out;
    }
    void playTimes(int l, int r, int m) {
        // The three values are seconds, one for each passage in playing order: left, right, music.
        t.p.settings.AudioL = int16_t(l), t.p.settings.AudioR = int16_t(r), t.p.settings.AudioM = int16_t(m);
    }
    static platform::TestBus::Reply failing() {
        platform::TestBus::Reply reply;
        reply.targetStatus = platform::target_status::CheckCondition;
        // Fixed-format sense data: key 5 in byte 2 is ILLEGAL REQUEST, and 24h in byte 12 means an
        // invalid field in the CDB.
        reply.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00};
        return reply;
    }
};

TEST_F(AudioItems, PauseWaitsForSpaceOrEnterAndIgnoresOtherKeys) {
    t.m.keys({platform::biosKeyForChar('a'), key::F1, key::Up, key::Space});
    EXPECT_EQ(atp::PauseTest(t.p, 11, {}), 0);
    EXPECT_EQ(t.m.cells(26, 12, 14), "Pass          ");
    t.m.keys({key::Enter});
    EXPECT_EQ(atp::PauseTest(t.p, 11, {}), 0);
}

TEST_F(AudioItems, PauseEscBreaksWithoutTheQuitQuestion) {
    // No answer is queued behind Esc. The play item needs a y or n at this point; the pause has to
    // break on Esc alone.
    t.m.keys({key::Esc});
    EXPECT_EQ(atp::PauseTest(t.p, 11, {}), 1);
    EXPECT_EQ(t.m.cells(26, 12, 14), "Key break!    ");
    EXPECT_FALSE(t.m.keyboard.keyWaiting());
}

TEST_F(AudioItems, PlaysTheThreePassagesForTheirTimes) {
    playTimes(0, 1, 2);
    auto start = t.m.clock->nowUs();
    EXPECT_EQ(atp::PlayTrackTest(t.p, kItem, {}), 0);
    EXPECT_EQ(result(), "Pass          ");
    auto plays = commands(0x47);
    ASSERT_EQ(plays.size(), 3u);
    // Bytes 3 to 5 hold the start and bytes 6 to 8 the end, as minute, second and frame. In the
    // first row 10h, 2Ch, 0 is 16:44:00 and 11h, 0Eh, 0 is 17:14:00. A passage with a play time of
    // 0 still sends its command.
    const uint8_t cdbs[3][10] = {{0x47, 0, 0, 0x10, 0x2C, 0, 0x11, 0x0E, 0, 0},
                                 {0x47, 0, 0, 0x13, 0x10, 0, 0x13, 0x2E, 0, 0},
                                 {0x47, 0, 0, 0x24, 0x2A, 0, 0x28, 0x2E, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::equal(cdbs[i], cdbs[i] + 10, plays[i].request.cdb.begin())) << i;
        EXPECT_EQ(plays[i].request.cdbLength, 10);
        // Staged with 255 bytes; PLAY AUDIO has no data phase, so nothing moves.
        EXPECT_EQ(plays[i].request.direction, platform::DataDirection::None);
    }
    EXPECT_TRUE(commands(0x15).empty()) << "no key, no MODE SELECT";
    // 0 + 1 + 2 seconds of play, on the stopwatch's hundredths.
    auto elapsedMs = (t.m.clock->nowUs() - start) / 1000;
    EXPECT_GE(elapsedMs, 3000);
    // The 100 ms above the three seconds is the allowance for clock time spent outside the timed
    // play.
    EXPECT_LT(elapsedMs, 3100);
}

TEST_F(AudioItems, EveryKeySendsTheAudioPageWithItsValues) {
    // Only the first passage gets any time, so the keys are taken while it plays.
    playTimes(1, 0, 0);
    t.m.keys({key::Up, key::Down, key::Down, key::Left, key::Right, key::Right, key::Home, key::PgDn, key::Esc,
              platform::biosKeyForChar('n'), platform::biosKeyForChar('x')});
    EXPECT_EQ(atp::PlayTrackTest(t.p, kItem, {}), 0);
    auto selects = commands(0x15);
    ASSERT_EQ(selects.size(), 10u); // Esc answered n sends one too; the n itself is the answer
    // Bytes 12-15: port 0 channel and volume, port 1 channel and volume, after each key.
    const uint8_t header[12] = {0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0};
    // Byte 4 announces 14h, or 20 bytes: a 4-byte mode header, then page 0Eh with its 2-byte head
    // and 14 bytes of values. The request itself is staged with 255 bytes, so the checks below
    // stop at byte 19.
    const uint8_t modeSelect[6] = {0x15, 0, 0, 0, 0x14, 0};
    // One row per page sent. Up stays at 255, two Downs reach 253, Left puts both ports on channel
    // 1, the first Right restores 1 and 2, and the second puts both on 2. Home brings back the
    // defaults, and the last three keys send the same values again.
    const uint8_t ports[10][4] = {{1, 255, 2, 255}, {1, 254, 2, 254}, {1, 253, 2, 253}, {1, 253, 1, 253},
                                  {1, 253, 2, 253}, {2, 253, 2, 253}, {1, 255, 2, 255}, {1, 255, 2, 255},
                                  {1, 255, 2, 255}, {1, 255, 2, 255}};
    for (size_t i = 0; i < selects.size(); ++i) {
        const auto& s = selects[i];
        EXPECT_TRUE(std::equal(modeSelect, modeSelect + 6, s.request.cdb.begin())) << i;
        EXPECT_EQ(s.request.length, 255u);
        // The indexing below reaches byte 19, so a shorter block must stop the test here.
        ASSERT_GE(s.dataOut.size(), 20u);
        EXPECT_TRUE(std::equal(header, header + 12, s.dataOut.begin())) << i;
        EXPECT_EQ(s.dataOut[12], ports[i][0]) << i;
        EXPECT_EQ(s.dataOut[13], ports[i][1]) << i;
        EXPECT_EQ(s.dataOut[14], ports[i][2]) << i;
        EXPECT_EQ(s.dataOut[15], ports[i][3]) << i;
        for (int b = 16; b < 20; ++b) EXPECT_EQ(s.dataOut[b], 0) << i;
    }
}

TEST_F(AudioItems, VolumeAndChannelLimits) {
    // AudioKeys is called directly with its own control state, one key per call, so no passage or
    // play time is involved.
    atp::AudioControl c;
    t.m.keys({key::Up});
    atp::AudioKeys(t.p, c, kItem, 0);
    EXPECT_EQ(result(), "Volume UP[255]");
    // The index starts at 4, so four Lefts reach 0 and the other five must leave it there.
    for (int i = 0; i < 9; ++i) t.m.keys({key::Left});
    for (int i = 0; i < 9; ++i) EXPECT_EQ(atp::AudioKeys(t.p, c, kItem, 0), 0);
    EXPECT_EQ(c.channelIndex, 0);
    EXPECT_EQ(c.port0Channel, 0);
    EXPECT_EQ(c.port1Channel, 0);
    // Eight Rights lead from 0 to the last index, 8; two more check that it stops.
    for (int i = 0; i < 10; ++i) t.m.keys({key::Right});
    for (int i = 0; i < 10; ++i) atp::AudioKeys(t.p, c, kItem, 0);
    EXPECT_EQ(c.channelIndex, 8);
    // Setting the volumes by hand saves 255 Down keys. One more Down must hold at 0 and not wrap
    // round to 255.
    c.port0Volume = c.port1Volume = 0;
    t.m.keys({key::Down});
    atp::AudioKeys(t.p, c, kItem, 0);
    EXPECT_EQ(c.port0Volume, 0);
    EXPECT_EQ(result(), "Volume DN[  0]");
    t.m.keys({key::Delete});
    atp::AudioKeys(t.p, c, kItem, 0);
    EXPECT_EQ(result(), "Default       ");
    EXPECT_EQ(c.channelIndex, 4);
    EXPECT_EQ(c.port0Volume, 255);
}

TEST_F(AudioItems, EscConfirmedEndsThePlayWithoutModeSelect) {
    playTimes(5, 5, 5);
    t.m.keys({key::Esc, platform::biosKeyForChar('y')});
    EXPECT_EQ(atp::PlayTrackTest(t.p, kItem, {}), 1);
    EXPECT_EQ(result(), "Key break!    ");
    EXPECT_TRUE(commands(0x15).empty());
    // The break falls in the first passage, so the other two are never started.
    EXPECT_EQ(commands(0x47).size(), 1u);
}

TEST_F(AudioItems, FailingPlayPerPassage) {
    const char* messages[] = {" Error! Play L Audio Command", " Error! Play R Audio Command",
                              " Error! Play Music Audio Command"};
    for (int bad = 0; bad < 3; ++bad) {
        atp_test::TestProgram fresh;
        fresh.p.settings.AudioL = fresh.p.settings.AudioR = fresh.p.settings.AudioM = 0;
        // Each earlier passage gets a good reply, so the failing one meets passage number bad. For
        // bad = 2, two plays succeed and the music passage fails.
        for (int i = 0; i < bad; ++i) fresh.m.bus.queueReply(0, 6, {});
        fresh.m.bus.queueReply(0, 6, failing());
        EXPECT_EQ(atp::PlayTrackTest(fresh.p, kItem, {}), 1);
        std::string s = fresh.m.cells(1, 22, 64);
        EXPECT_EQ(s.substr(0, s.find_last_not_of(' ') + 1), messages[bad]);
    }
}

TEST_F(AudioItems, FailingModeSelectNamesThePage) {
    struct Case {
        int passage;
        const char* message;
    } cases[] = {{0, " Error! Mode Select Page 0EH Command"}, {1, " Error! Mode Select Command"}};
    for (const Case& c : cases) {
        atp_test::TestProgram fresh;
        // With AudioL at 0 the first passage leaves the Up key for the second. The good replies
        // queued below must match the number of plays before that key, one or two, or the failure
        // would hit a PLAY AUDIO instead.
        fresh.p.settings.AudioL = c.passage == 0 ? 1 : 0;
        fresh.p.settings.AudioR = 1, fresh.p.settings.AudioM = 0;
        for (int i = 0; i <= c.passage; ++i) fresh.m.bus.queueReply(0, 6, {}); // the PLAY AUDIOs
        fresh.m.bus.queueReply(0, 6, failing());
        fresh.m.keys({key::Up});
        EXPECT_EQ(atp::PlayTrackTest(fresh.p, kItem, {}), 1);
        std::string s = fresh.m.cells(1, 22, 64);
        EXPECT_EQ(s.substr(0, s.find_last_not_of(' ') + 1), c.message);
    }
}

TEST_F(AudioItems, PlayTimeTheStopwatchCannotReachFailsBeforeAnythingPlays) {
    // Above 32 s the play would never end, below 0 it would pass without playing.
    struct Case {
        // In the first case 32 is still accepted and only the third value is wrong, yet no passage
        // may play: all three times are checked before the first command.
        int16_t left, right, music;
        const char* message;
    } cases[] = {
        {32, 5, 33, " Error! AudioM = 33 sec, must be 0 to 32 sec"},
        {-1, 5, 5, " Error! AudioL = -1 sec, must be 0 to 32 sec"},
        {0, -32768, 5, " Error! AudioR = -32768 sec, must be 0 to 32 sec"},
    };
    for (const Case& c : cases) {
        // The cases share one program, so the commands of the case before are dropped first.
        t.m.bus.clearSeen();
        playTimes(c.left, c.right, c.music);
        EXPECT_EQ(atp::PlayTrackTest(t.p, kItem, {}), 1) << c.message;
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(result(), "Fail          ");
        EXPECT_TRUE(commands(0x47).empty()) << c.message;
    }
}

} // namespace
