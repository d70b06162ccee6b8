/*
 * Checks how ParseCommandLine turns option strings into settings, names and a return code. Calls
 * go through parse, which puts the program name in front and catches what is printed, so a test
 * can check the code, the text and the changed TestProgram together. Code 1 comes with the usage
 * text, code -1 with a command line that was taken and prints nothing.
 */
#include <gtest/gtest.h>

#include "atp/core/startup.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using atp_test::TestProgram;

const char* kUsage = "\nUsage: atpZ47 </F:Setup_file_name> { /N:station,product_name }\n"
                     "             { /T:<Target ID> }{ /B /C }\n"
                     "       /B [ Beep ]\n"
                     "       /C [ Change Display ]\n";

int parse(TestProgram& t, std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "atpZ47");
    // Capturing must end before the next capture starts, so every call is bracketed here.
    testing::internal::CaptureStdout();
    int rc = atp::ParseCommandLine(t.p, args);
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return rc;
}

TEST(CommandLine, UsageCases) {
    const std::string tooLong = "/N: station and product names have at most 20 characters each\n";
    const std::string unfit = "/N: names must not hold a double quote or a control character\n";
    const struct Case {
        std::vector<std::string> args;
        std::string reason; // the line before the usage text
    } cases[] = {
        {{}, ""},
        {{"/?"}, ""},
        {{"/F:x.set", "/N:ab"}, ""},
        {{"/N:" + std::string(21, 'S') + ",P"}, tooLong},
        {{"/N:S," + std::string(21, 'P')}, tooLong},
        {{"/N:LI\"NE1,KRZ47R"}, unfit},
        {{"/N:LINE1,KRZ\n47R"}, unfit},
        {{"/N:LINE1\r,KRZ47R"}, unfit},
        {{"/N:\x01LINE1,KRZ47R"}, unfit},
        {{"/N:LINE1,KRZ47R\x1f"}, unfit},
        {{"/N:LINE1,KRZ\t47R"}, unfit},
    };
    for (const Case& c : cases) {
        // A fresh program for each case keeps values set by one command line from reaching the
        // next.
        TestProgram t;
        std::string out;
        EXPECT_EQ(parse(t, c.args, &out), 1);
        EXPECT_EQ(out, c.reason + kUsage);
    }
}

TEST(CommandLine, OptionsAndValues) {
    TestProgram t;
    std::string out;
    EXPECT_EQ(
        parse(t, {"/f:setup.set", "/T:3", "/t:5", "/I:2", "/b", "/C", "junk", "/N:LINE1,KRZ47R,extra"}, &out),
        -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(t.p.setupFile, "setup.set");
    EXPECT_EQ(t.p.settings.targetId, 5); // the last one wins
    EXPECT_EQ(t.p.settings.initiatorId, 2);
    EXPECT_TRUE(t.p.beep);
    EXPECT_TRUE(t.p.changeDisplay);
    EXPECT_TRUE(t.p.namesGiven);
    EXPECT_EQ(t.p.station, "LINE1");
    EXPECT_EQ(t.p.product, "KRZ47R");
}

TEST(CommandLine, EdgeValues) {
    TestProgram t;
    EXPECT_EQ(parse(t, {"/T:", "/N:STATION"}), -1);
    EXPECT_EQ(t.p.settings.targetId, 0); // no digits
    EXPECT_EQ(t.p.station, "STATION");
    EXPECT_EQ(t.p.product, "");
    TestProgram u;
    // A setup file name of any length: a Linux path is not held to a DOS field.
    const std::string path = "/" + std::string(200, 'f') + "/" + std::string(200, 'g') + ".set";
    // 17 letters and the three characters "~ !" make 20, the longest name taken; UsageCases shows
    // 21 refused. The blank and "~" are the two ends of printable ASCII, so neither counts as a
    // control character.
    EXPECT_EQ(parse(u, {"/N:" + std::string(17, 'S') + "~ !," + std::string(20, 'P'), "/F:" + path}), -1);
    EXPECT_EQ(u.p.station, std::string(17, 'S') + "~ !");
    EXPECT_EQ(u.p.product.size(), 20u);
    EXPECT_EQ(u.p.setupFile, path);
}

} // namespace
