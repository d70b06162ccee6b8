// Every failure path of the test items, each staged by one bench option on the simulated station
// and reached through atpZ47 itself: the run fails at the expected item with the item's message.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/sim_fixture/run_station.h"

namespace {

namespace fs = std::filesystem;

struct Path {
    const char* name;    // test name
    const char* bench;   // added to the station's bench file
    const char* message; // the item's message in the message window
    const char* item;    // the failing item's row on the item list, "" when the item writes no fail text
    bool list22 = false; // the 22-item list (VMKT-33) instead of the 24-item list (KPTD-77)
    bool pause = false;  // the run gets as far as the pause item, which waits for SPACE
};

// The station: the KRZ47R at ID 6 in the fixture with its stocks.
std::string benchFile(const Path& p) {
    std::string disc = p.list22 ? "VMKT-33" : "KPTD-77";
    std::string text = "seed = 1997\nstart = 1997-06-02T08:30:00\nreference_disc = \"" + disc + "\"\n";
    const std::string extra = p.bench;
    // The drive's table unless the case brings its own.
    if (extra.find("[targets.6]") == std::string::npos) text += "[targets.6]\nmodel = \"KRZ47R\"\n";
    text += extra + "\n[fixture]\npressed_disc = \"" + disc + "\"\n";
    return text;
}

// The station's setup; the 22-item list with a pause key answered and short passages.
std::string setupFile(bool list22) {
    std::ifstream in(std::string(KRZ_SOURCE_DIR) + "/tests/sim_fixture/station.set");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (list22) {
        for (auto [from, to] : {std::pair{"SelectTest = 1", "SelectTest = 0"}, {"AudioL   = 5", "AudioL   = 1"},
                                {"AudioR   = 5", "AudioR   = 1"}, {"AudioM   = 10", "AudioM   = 1"}}) {
            const size_t at = text.find(from);
            if (at != std::string::npos) text.replace(at, std::string(from).size(), to);
        }
    }
    return text;
}

class FailurePath : public testing::TestWithParam<Path> {};

TEST_P(FailurePath, FailsAtItsItemWithItsMessage) {
    const Path& p = GetParam();
    const fs::path dir = fs::path(testing::TempDir()) / (std::string("sim_station_") + p.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "bench.toml") << benchFile(p);
    std::ofstream(dir / "station.set") << setupFile(p.list22);
    // One run; the key script then runs out and the program ends a minute after the last command.
    // The pause item takes a second SPACE, late enough that no break check before it drops it.
    const std::string keys = p.pause ? "<Space> <wait 250000> <Space>\n" : "<Space>\n";
    ASSERT_EQ(station_test::RunStation(dir, keys, (dir / "bench.toml").string(), (dir / "station.set").string()), 3);
    const std::vector<std::string> screen = station_test::LinesOf(dir / "screen.txt");
    ASSERT_GE(screen.size(), 25u);
    // The message window (rows 15-22) holds the item's message.
    std::string window;
    for (size_t row = 15; row <= 22; ++row)
        window += screen[row] + "\n";
    EXPECT_NE(window.find(p.message), std::string::npos) << window;
    if (*p.item) {
        std::string list;
        for (size_t row = 1; row <= 13; ++row)
            list += screen[row] + "\n";
        EXPECT_NE(list.find(std::string(p.item) + "->Fail"), std::string::npos) << list;
    }
    // The run stopped: its drive line ends with the stop mark.
    const std::vector<std::string> log = station_test::LinesOf(dir / "Z47R.csv");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[2].find("XXXXX"), std::string::npos) << log[2];
}

// A bus fault of the given command, e.g. fault("0x1A, page = 0x22, nth = 1").
#define BUSY(where) "[[targets.6.bus_faults]]\nkind = \"busy\"\nopcode = " where "\n"

const Path kPaths[] = {
    // Item 1: inquiry.
    {"NoAnswer", "[targets.6.faults]\nno_answer = true", " Error! Check POWER SWITCH,ID and CABLE.", " 1.Inquiry Test        "},
    {"InquiryFails", BUSY("0x12"), " Error! Inquiry Command", " 1.Inquiry Test        "},
    {"WrongRevision", "[targets.6]\nmodel = \"KRZ47R\"\nrevision = \"1.07\"", "  Error! Illegal Data", ""},
    // Items 2 to 4.
    {"NeverReady", "[targets.6.faults]\nnever_ready = true", " Time Over!!", " 2.Disc Insert         "},
    {"SelfTest", "[targets.6.faults]\nself_test_fails = true", " Error! Send Diagnostic Command", " 3.Diagnostic Test     "},
    {"ReadToc", BUSY("0x43"), " Error! Read TOC Command", " 4.TOC read Test       "},
    // Item 5, full seek: its commands, its limits and the sector checks.
    {"Stop", BUSY("0x1B\nnth = 1"), " Error! Stop Command", " 5.Full Seek CD   (x1) "},
    {"BlockLength", BUSY("0x15\nnth = 1"), " Error! Mode Select Command ", " 5.Full Seek CD   (x1) "},
    {"ChangeSpeed", BUSY("0x15\npage = 0x31\nnth = 1"), " Error! Change Speed Command ", " 5.Full Seek CD   (x1) "},
    {"Start", BUSY("0x1B\nnth = 2"), " Error! Start Command", " 5.Full Seek CD   (x1) "},
    {"SpinUp", "[targets.6.faults]\nspin_up_extra_ms = 1000", " Spin Up Time spec. over!", " 5.Full Seek CD   (x1) "},
    {"FirstRead", "[discs.KPTD-77]\nmedium_errors = [269999]", " Read Error! 60:01:74", " 5.Full Seek CD   (x1) "},
    {"SlowSeek", "[targets.6.faults]\nseek_extra_ms = 250", "Average spec. over!", " 5.Full Seek CD   (x1) "},
    {"CheckSum", "[discs.KPTD-77]\nbad_sums = [0]", " Error! check sum.", " 5.Full Seek CD   (x1) "},
    {"CheckAddress", "[discs.KPTD-77]\nbad_addresses = [0]", " Error! check address.", " 5.Full Seek CD   (x1) "},
    {"SpinDown", "[targets.6.faults]\nspin_down_extra_ms = 1000", " Spin Down Time spec. over!", " 5.Full Seek CD   (x1) "},
    // Item 8, one-third seek.
    {"Rezero", BUSY("0x01\nnth = 1"), " Error! Rezero Command ", " 8.1/3  Seek CD   (x1) "},
    // Item 14, CD-R insert.
    {"CdrInsertSense", BUSY("0x1A\npage = 0x23\nnth = 1"), " Error! Mode Sense 23H ", ""},
    // Item 15, write and verify: each of its failure messages.
    {"WriteChangeSpeed", BUSY("0x15\npage = 0x31\nnth = 10"), " Error! Change Speed Command ", ""},
    {"WriteRezero", BUSY("0x01\nnth = 7"), " Error! Rezero Command ", ""},
    {"WriteBlockLength", BUSY("0x15\nnth = 20"), " Error! Mode Select Command ", ""},
    {"ModeSense22", BUSY("0x1A\npage = 0x22\nnth = 1"), " Error! Mode Sense 22H ", ""},
    {"ModeSelect22", BUSY("0x15\npage = 0x22\nnth = 1"), " Error! Mode Select 22H ", ""},
    {"ModeSense23", BUSY("0x1A\npage = 0x23\nnth = 2"), " Error! Mode Sens 23H ", ""},
    {"ModeSense23AfterRecovery", "[discs.blank-cdr]\ndamaged = true\n" BUSY("0x1A\npage = 0x23\nnth = 3"),
     " Error! Mode Sens 23H ", ""},
    {"RecoverTrack", "[discs.blank-cdr]\ndamaged = true\n" BUSY("0xF6"), " Error! Recover Track ", ""},
    {"ModeSelect23", BUSY("0x15\npage = 0x23\nnth = 1"), " Error! Mode Select 23H ", ""},
    {"ModeSense23AfterSelect", BUSY("0x1A\npage = 0x23\nnth = 3"), " Error! Mode Sens 23H ", ""},
    {"NoBlankArea", "[discs.blank-cdr]\nfree_blocks = 64", " Time Over!!   ", ""},
    {"WriteError", "[targets.6.faults]\nwrite_error_at = 2", " Write Error! LBA [00010H]", ""},
    {"ReadBack", "[discs.blank-cdr]\nmedium_errors = [16]", " Read  Error! LBA [00010H]", ""},
    {"Verify", "[targets.6.faults]\nverify_error = true", " Data Verify Error!", ""},
    // Item 17 and the CD-R seeks.
    {"CdrStage2Sense", BUSY("0x1A\npage = 0x23\nnth = 6"), " Error! Mode Sense 23H ", ""},
    {"CdrCheckAddress", "[discs.recorded-cdr]\nbad_addresses = [269999]", " Error! check address.", ""},
    // Item 24, eject by command.
    {"EjectCommand", BUSY("0x1B\nnth = 12"), " Error! Eject Command", ""},
    {"StickingTray", "[targets.6.faults]\neject_extra_ms = 2000", " Spec. Over!  ", ""},
    // The 22-item list: subcode and audio on VMKT-33.
    {"SilentAudio", "[discs.VMKT-33]\nsilent_blocks = [249853]", " Main Data Sum Zero Error !", "11.Subcode Test        ", true},
    {"DamagedSubcode", "[discs.VMKT-33]\nbad_subcode = [249854]", " Subcode Data Sum Error !", "11.Subcode Test        ", true},
    {"SubcodeReader", "[targets.6.faults]\nbad_subcode = true", " Subcode Data Sum Error !", "11.Subcode Test        ", true},
    {"ReadCdda", BUSY("0xD8"), " Error! Read CD-DA Command", "11.Subcode Test        ", true},
    {"PlayLeft", BUSY("0x47"), " Error! Play L Audio Command", "", true, true},
    {"PlayRight", BUSY("0x47\nnth = 2"), " Error! Play R Audio Command", "", true, true},
    {"PlayMusic", BUSY("0x47\nnth = 3"), " Error! Play Music Audio Command", "", true, true},
};

INSTANTIATE_TEST_SUITE_P(Items, FailurePath, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

} // namespace
