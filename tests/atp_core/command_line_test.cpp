/*
 * Runs atp::ParseCommandLine over argument lists and checks three things: the return code, the
 * captured output and the fields it fills. Refused arguments give 1 and the usage text, accepted
 * ones give -1. Each list is parsed into a new TestProgram, so no option carries over from one to
 * the next.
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

// Puts the program name in front, since the parser is given the whole argument list; callers pass
// the options alone.
int parse(TestProgram& t, std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "atpZ47");
    testing::internal::CaptureStdout();
    int rc = atp::ParseCommandLine(t.p, args);
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return rc;
}

TEST(CommandLine, UsageCases) {
    // The lengths lie one past the limits: names of 21 characters and a path of 88 are refused
    // here, while EdgeValues has 20 and 87 accepted.
    const std::vector<std::vector<std::string>> usageCases = {
        {},
        {"/?"},
        {"/F:x.set", "/N:ab"},
        {"/N:" + std::string(21, 'S') + ",P"},
        {"/N:S," + std::string(21, 'P')},
        {"/F:" + std::string(88, 'f')},
    };
    for (const auto& args : usageCases) {
        TestProgram t;
        std::string out;
        EXPECT_EQ(parse(t, args, &out), 1);
        EXPECT_EQ(out, kUsage);
    }
}

TEST(CommandLine, OptionsAndValues) {
    TestProgram t;
    std::string out;
    // Options count in either case, "junk" is passed over without output, and the third part of /N
    // is dropped.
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
    EXPECT_EQ(
        parse(u, {"/N:" + std::string(20, 'S') + "," + std::string(20, 'P'), "/F:" + std::string(87, 'f')}),
        -1);
    EXPECT_EQ(u.p.station.size(), 20u);
    EXPECT_EQ(u.p.setupFile.size(), 87u);
}

} // namespace
