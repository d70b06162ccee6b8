/*
 * Checks the reader of the station settings file against files written to a temporary directory.
 * One helper rewrites the same file for each case, and the reader then gives either settings or a
 * one-line error. An absent file counts as success without settings, while a path that exists but
 * cannot be read is an error.
 */
#include "platform/dos/station_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(StationFile, AdaptersSettingCommentsAndOneLineErrors) {
    const fs::path dir = fs::path(::testing::TempDir()) / "station_file_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned.
    auto write = [&](const std::string& text) {
        std::ofstream((dir / "station.conf").string()) << text;
        return (dir / "station.conf").string();
    };
    StationSettings s;
    std::string error;
    // No file: no settings.
    ASSERT_TRUE(readStationFile((dir / "none.conf").string(), s, error)) << error;
    EXPECT_FALSE(s.adapters);
    ASSERT_TRUE(readStationFile(write("# line 3\n\n  adapters = sym53c8xx, 2:0 # the card\r\n"), s, error)) << error;
    EXPECT_EQ(s.adapters, "sym53c8xx, 2:0");
    EXPECT_EQ(s.adaptersLine, 3);

    // 64 KiB is 65536 bytes, so 70000 is over the limit. As one long comment it has no other error
    // to report.
    const std::string huge(70000, '#');
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : {Case{"adapters sym53c8xx\n", ":1: expected 'setting = value'"},
                          Case{"\nadapter = 0\n", ":2: unknown setting 'adapter'"},
                          Case{"adapters = 0\nadapters = 1\n", ":2: adapters is set twice (also on line 1)"},
                          Case{huge.c_str(), "larger than 64 KiB"}}) {
        error.clear();
        EXPECT_FALSE(readStationFile(write(c.text), s, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // A file that is there but cannot be read.
    error.clear();
    // A directory stands in for the unreadable file: the path exists, but it has no text to read.
    EXPECT_FALSE(readStationFile(dir.string(), s, error));
    EXPECT_NE(error.find("cannot read the station file " + dir.string()), std::string::npos) << error;
    fs::remove_all(dir);
}

} // namespace
} // namespace platform
