/*
 * Feeds argument lists to ParseOptions and checks its verdict, the resulting options and the text
 * it prints. The table fixes the rules: case does not matter, the last interface switch wins, and
 * arguments without a known letter after a slash are ignored. "/?" prints the usage and returns
 * false wherever it stands.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "workbench/startup.h"

namespace xcdb {
namespace {

struct OptionCase {
    std::vector<std::string> args;
    // When this is false only the usage text is compared; kind and columnStop are not looked at.
    bool run;
    InterfaceKind kind;
    bool columnStop;
};

TEST(OptionsTest, OnlyTheCharacterAfterTheSlashCounts) {
    const OptionCase cases[] = {
        {{}, true, InterfaceKind::Aspi, true},
        {{"/c:I/F CAM"}, true, InterfaceKind::Cam, true},
        {{"/C:anything"}, true, InterfaceKind::Cam, true},
        {{"/cam"}, true, InterfaceKind::Cam, true},
        {{"/a:I/F ASPI"}, true, InterfaceKind::Aspi, true},
        {{"/a", "/c"}, true, InterfaceKind::Cam, true},
        {{"/c", "/a"}, true, InterfaceKind::Aspi, true},
        {{"/c", "/A"}, true, InterfaceKind::Aspi, true},
        {{"/s"}, true, InterfaceKind::Aspi, false},
        {{"/S", "/c"}, true, InterfaceKind::Cam, false},
        {{"/x", "c", "-c", "cam", "/", ""}, true, InterfaceKind::Aspi, true},
        {{"--bus=sim"}, true, InterfaceKind::Aspi, true},
        {{"/c", "/?"}, false, InterfaceKind::Cam, true},
        {{"/?", "/c"}, false, InterfaceKind::Aspi, true},
        {{"/?help"}, false, InterfaceKind::Aspi, true},
    };
    for (const OptionCase& c : cases) {
        std::vector<char*> argv{const_cast<char*>("XCDB")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // Ends the list with a null pointer as in main's argv, and is left out of the count: two
        // arguments make four entries and a count of 3.
        argv.push_back(nullptr);

        char* text = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        XcdbOptions options;
        bool run = ParseOptions(int(argv.size() - 1), argv.data(), options, out);
        // The stream has to be closed before text and size are read; only a flush or close brings
        // them up to date. The buffer then belongs to the test, which frees it after copying.
        std::fclose(out);
        std::string printed(text, size);
        std::free(text);

        std::string what = c.args.empty() ? "(none)" : c.args.front() + " ...";
        EXPECT_EQ(run, c.run) << what;
        EXPECT_EQ(printed, run ? "" : "\nusage: XCDB [/c:I/F CAM /a:I/F ASPI]\n") << what;
        if (run) {
            EXPECT_EQ(options.interfaceKind, c.kind) << what;
            EXPECT_EQ(options.columnStop, c.columnStop) << what;
        }
    }
}

} // namespace
} // namespace xcdb
