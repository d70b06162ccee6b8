/*
 * Checks how platform options are picked out of a command line, and the help and version texts
 * that go with them. A test builds an Argv, hands its count and pointer array to
 * takeStartupOptions, and then looks at three results: the filled StartupOptions, the error text,
 * and the words left for the program. The parser edits the array and the count in place, so rest()
 * has to be read after the call. Tables of cases cover both spellings of a value, the "--"
 * separator and the failures, which are matched on part of the message.
 */
#include "platform/dos/startup_options.h"
#include "platform/dos/package_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

// A writable argc and argv as main() would get them. The pointers lead into the buffers of
// strings, so strings must not change after construction, and a copied Argv would still point into
// the one it came from.
struct Argv {
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        for (auto& s : strings)
            pointers.push_back(s.data());
        // argv ends in a null pointer that argc does not count. The tests look for it again at
        // pointers[argc] after words have been taken out.
        pointers.push_back(nullptr);
        argc = int(strings.size());
    }
    // Goes by pointers and the present argc, not by strings, which keeps the full command line.
    // After a parse this is therefore what the program itself would see.
    std::vector<std::string> rest() const { return {pointers.begin(), pointers.begin() + argc}; }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int argc;
};

TEST(StartupOptions, TakesPlatformOptionsAndLeavesTheProgramsOwn) {
    // Ten words, six of them platform options mixed in with the program's own. Afterwards argc is
    // 4 and the four words left have kept their order.
    Argv a({"atpZ47", "--bus=sim:bench.toml", "/F:z47r.set", "--clock=virtual", "/N:LINE1,KRZ47R",
            "--io=none", "--keys=run.keys", "--screen=out.txt", "--trace=t.log", "6"});
    StartupOptions o;
    std::string error;
    ASSERT_TRUE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << error;
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"atpZ47", "/F:z47r.set", "/N:LINE1,KRZ47R", "6"}));
    // The closing null has to move down with the words, here from index 10 to index 4, or code
    // that walks argv up to the null would run on into stale entries.
    EXPECT_EQ(a.pointers[a.argc], nullptr);
    EXPECT_EQ(o.bus, StartupOptions::Bus::Sim);
    // The value sim:bench.toml is split at the colon: the part before it selects the bus, the part
    // after it names the file.
    EXPECT_EQ(o.benchFile, "bench.toml");
    EXPECT_TRUE(o.virtualClock);
    EXPECT_EQ(o.io, StartupOptions::Io::None);
    EXPECT_EQ(o.keysFile, "run.keys");
    EXPECT_EQ(o.screenFile, "out.txt");
    EXPECT_EQ(o.traceFile, "t.log");
    EXPECT_FALSE(o.help);

    // The bus is given twice, with other options between, to show that a later choice replaces an
    // earlier one instead of being refused as a duplicate.
    Argv b({"XCDB", "/c", "--bus=sim", "--help", "--clock=real", "--io=card", "--bus=sg"});
    StartupOptions p;
    ASSERT_TRUE(takeStartupOptions(b.argc, b.pointers.data(), p, error));
    EXPECT_EQ(b.rest(), (std::vector<std::string>{"XCDB", "/c"}));
    EXPECT_EQ(p.bus, StartupOptions::Bus::Sg); // the last one counts
    EXPECT_TRUE(p.benchFile.empty());
    EXPECT_FALSE(p.virtualClock);
    EXPECT_TRUE(p.help);
}

TEST(StartupOptions, AValueMayBeTheNextArgument) {
    // The same settings as above with each value as a word of its own. Twelve of the fifteen words
    // are six option and value pairs, so three stay.
    Argv a({"atpZ47", "--bus", "sim:bench.toml", "/F:z47r.set", "--clock", "virtual", "--io", "none", "--keys",
            "run.keys", "--screen", "out.txt", "--trace", "t.log", "/N:LINE1,KRZ47R"});
    StartupOptions o;
    std::string error;
    ASSERT_TRUE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << error;
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"atpZ47", "/F:z47r.set", "/N:LINE1,KRZ47R"}));
    EXPECT_EQ(o.benchFile, "bench.toml");
    EXPECT_EQ(o.bus, StartupOptions::Bus::Sim);
    EXPECT_TRUE(o.virtualClock);
    EXPECT_EQ(o.io, StartupOptions::Io::None);
    EXPECT_EQ(o.keysFile, "run.keys");
    EXPECT_EQ(o.screenFile, "out.txt");
    EXPECT_EQ(o.traceFile, "t.log");
    // No value, or another option where the value should be: named, nothing taken as a value.
    const struct Case {
        std::vector<std::string> args;
        // The start of the expected message. For a value given as a separate word the message
        // joins the two with '=', so "--clock" "fast" is reported as --clock=fast.
        const char* error;
    } cases[] = {
        {{"Z47UPD", "fw.bin", "6", "--trace"}, "missing value after --trace"},
        {{"Z47UPD", "--keys", "--bus=sim", "fw.bin"}, "missing value after --keys"},
        {{"Z47UPD", "--clock", "fast"}, "bad value in --clock=fast"},
    };
    for (const Case& c : cases) {
        Argv b(c.args);
        StartupOptions p;
        EXPECT_FALSE(takeStartupOptions(b.argc, b.pointers.data(), p, error)) << c.error;
        // Compares only as many characters as the expected text has, so the message may go on with
        // more detail. The string is shared by the cases, but their texts differ, so one left from
        // the case before would not match.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
    }
}

// Command lines as getopt_long reads them: the program's own words stay in order, whatever they
// look like, and "--" hands everything after it to the program.
TEST(StartupOptions, CommandLines) {
    using Words = std::vector<std::string>;
    // The rows fix the less obvious rules. The first "--" is removed and later ones stay, so
    // "fw.bin -- -V -- 6" leaves "fw.bin -V -- 6". -h and -V are options when they stand alone,
    // but the cluster -hV and the unknown -x go to the program. A value may start with one dash,
    // as in "--trace -1", and a long name may be shortened, as in --tr=t.log.
    const struct Case {
        Words args;
        Words rest;
        std::string trace; // --trace's file
        bool help, version;
    } cases[] = {
        {{"Z47UPD", "--", "--trace=t.log", "6"}, {"Z47UPD", "--trace=t.log", "6"}, "", false, false},
        {{"Z47UPD", "--trace", "t.log", "fw.bin", "--", "-V", "--", "6"},
         {"Z47UPD", "fw.bin", "-V", "--", "6"}, "t.log", false, false},
        {{"Z47UPD", "-x", "fw.bin", "-hV", "-", "", "-1"},
         {"Z47UPD", "-x", "fw.bin", "-hV", "-", "", "-1"}, "", false, false},
        {{"Z47UPD", "--trace", "-1", "fw.bin", "6"}, {"Z47UPD", "fw.bin", "6"}, "-1", false, false},
        {{"Z47UPD", "fw.bin", "--tr=t.log", "6"}, {"Z47UPD", "fw.bin", "6"}, "t.log", false, false},
        {{"XCDB", "-h", "/c"}, {"XCDB", "/c"}, "", true, false},
        {{"XCDB", "/c", "-V", "/s"}, {"XCDB", "/c", "/s"}, "", false, true},
        {{"atpZ47"}, {"atpZ47"}, "", false, false},
        {{"atpZ47", "--"}, {"atpZ47"}, "", false, false},
    };
    for (const Case& c : cases) {
        Argv a(c.args);
        StartupOptions o;
        std::string error;
        EXPECT_TRUE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << c.args.back() << " " << error;
        EXPECT_EQ(a.rest(), c.rest);
        // Holds also where nothing was taken and where just "--" was dropped: {"atpZ47", "--"}
        // ends with argc 1 and a null at index 1.
        EXPECT_EQ(a.pointers[a.argc], nullptr);
        EXPECT_EQ(o.traceFile, c.trace);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
    // The errors, each named by the option it concerns; the program's words are still handed on.
    const struct Bad {
        // In the third row "--" follows --trace: it is not accepted as a file name, so the value
        // counts as missing.
        Words args;
        const char* error;
    } bad[] = {
        {{"Z47UPD", "fw.bin", "--xyz", "6"}, "unknown option --xyz"},
        {{"Z47UPD", "fw.bin", "--version=2", "6"}, "no value is taken in --version=2"},
        {{"Z47UPD", "fw.bin", "--trace", "--", "6"}, "missing value after --trace"},
        {{"Z47UPD", "fw.bin", "--bus=scsi", "-1", "6"}, "bad value in --bus=scsi"},
    };
    for (const Bad& b : bad) {
        Argv a(b.args);
        StartupOptions o;
        std::string error;
        EXPECT_FALSE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << b.error;
        EXPECT_EQ(error.substr(0, std::strlen(b.error)), b.error);
        // Only the first and last of the program's words are compared, as what stands between them
        // differs by row: the --bus=scsi row also has a -1 there.
        const Words rest = a.rest();
        EXPECT_EQ(rest[1], "fw.bin");
        EXPECT_EQ(rest.back(), "6");
    }
}

TEST(StartupOptions, HelpListsWhatAppliesAndWhereTheProgramsOwnOptionsAre) {
    HelpScope updater;
    // With both switched off, neither --io=card nor --screen=FILE may be listed, while
    // --trace=FILE stays in either scope.
    updater.screenFile = updater.fixture = false;
    updater.ownOptions = "See Z47UPD(1).\n";
    const struct Case {
        HelpScope scope;
        // Whether the --io=card and --screen=FILE entries are expected in the text for this scope.
        bool io, screen;
    } cases[] = {{HelpScope{}, true, true}, {updater, false, false}};
    for (const Case& c : cases) {
        const std::string text = startupOptionsHelp("Z47UPD", c.scope);
        EXPECT_EQ(text.find("--io=card") != std::string::npos, c.io) << text;
        EXPECT_EQ(text.find("--screen=FILE") != std::string::npos, c.screen) << text;
        EXPECT_NE(text.find("--trace=FILE"), std::string::npos);
        // The program's own text has to come last. A scope whose ownOptions is null must not end
        // in it.
        EXPECT_EQ(text.ends_with("See Z47UPD(1).\n"), c.scope.ownOptions != nullptr) << text;
        // Walks the text line by line: end is the newline, and the next line starts one past it.
        // The length leaves the newline out, so a line of exactly 80 characters passes.
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            EXPECT_LE(end - at, 80u) << text.substr(at, end - at);
        }
    }
}

TEST(StartupOptions, BadOptionsAreNamed) {
    // Unknown values, empty values, an unknown option, and a value given to an option that takes
    // none. The bare --bus is followed by 6, which is read as its value and is no bus.
    for (const char* bad :
         {"--bus=scsi", "--bus=sim:", "--clock=fast", "--io=", "--keys=", "--screen=", "--trace=",
          "--verbose", "--help=all", "--bus"}) {
        Argv a({"Z47UPD", "fw.bin", bad, "6"});
        StartupOptions o;
        std::string error;
        EXPECT_FALSE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << bad;
        // The option has to appear in the message as it was typed, wherever in the message that
        // is.
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    EXPECT_NE(startupOptionsHelp("XCDB").find("--bus=sim:FILE"), std::string::npos);
}

TEST(StartupOptions, AdapterListInEitherForm) {
    // The list holds a comma and a space and is still one word of the command line. It is stored
    // as given, not split into its entries.
    Argv a({"Z47UPD", "--adapter", "sym53c8xx, 2:0", "fw.bin", "6"});
    StartupOptions o;
    std::string error;
    ASSERT_TRUE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << error;
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"Z47UPD", "fw.bin", "6"}));
    EXPECT_EQ(o.adapters, "sym53c8xx, 2:0");
    Argv b({"Z47UPD", "fw.bin", "--adapter=usb-storage", "6"});
    // Parses into the same StartupOptions as before, so the new list has to replace the old one
    // and not be added to it.
    ASSERT_TRUE(takeStartupOptions(b.argc, b.pointers.data(), o, error)) << error;
    EXPECT_EQ(b.rest(), (std::vector<std::string>{"Z47UPD", "fw.bin", "6"}));
    EXPECT_EQ(o.adapters, "usb-storage");
    for (const char* bad : {"--adapter=", "--adapter"}) {
        // The option stands last, so the bare --adapter has no following word to take as its
        // value.
        Argv c({"Z47UPD", "fw.bin", "6", bad});
        StartupOptions p;
        error.clear();
        EXPECT_FALSE(takeStartupOptions(c.argc, c.pointers.data(), p, error)) << bad;
        EXPECT_NE(error.find("--adapter"), std::string::npos) << error;
        // Even a refused option is removed from the words, so the program does not meet it a
        // second time.
        EXPECT_EQ(c.rest(), (std::vector<std::string>{"Z47UPD", "fw.bin", "6"}));
    }
    EXPECT_NE(startupOptionsHelp("XCDB").find("--adapter=LIST"), std::string::npos);
}

TEST(StartupOptions, VersionGivesThePackageAndTheProgramsOwnText) {
    Argv a({"XCDB", "/c", "--version"});
    StartupOptions o;
    std::string error;
    ASSERT_TRUE(takeStartupOptions(a.argc, a.pointers.data(), o, error)) << error;
    EXPECT_TRUE(o.version);
    EXPECT_EQ(a.rest(), (std::vector<std::string>{"XCDB", "/c"}));

    // The first line after the program's name. The macros are string literals, joined with their
    // neighbours at compile time.
    const std::string package = " (" KRZ_PACKAGE_NAME ") " KRZ_PACKAGE_VERSION "\n";
    struct Case {
        const char* own;
        std::string second; // the line after the package's
    };
    // The program's own text loses its outer blanks and the '|' frame, while the run of spaces
    // inside it is kept. Null or nothing but blanks gives no second line at all.
    for (const Case& c : {Case{" SCSI Workbench version 2.04 ", "SCSI Workbench version 2.04\n"},
                          Case{"|        Flash ROM updater for KRZ47R                  Ver 3.01                |",
                               "Flash ROM updater for KRZ47R                  Ver 3.01\n"},
                          Case{"CD-R TEST Program for KRZ47R PrePro Ver 0.98",
                               "CD-R TEST Program for KRZ47R PrePro Ver 0.98\n"},
                          Case{nullptr, ""}, Case{"  ", ""}})
        EXPECT_EQ(versionText("P", c.own), "P" + package + c.second) << (c.own ? c.own : "null");
    EXPECT_NE(startupOptionsHelp("atpZ47").find("--version"), std::string::npos);
}

} // namespace
} // namespace platform
