// BCD digits, minute:second:frame arithmetic with its negative minutes 90-99, and cue sheets built
// from a writer's table of contents.
#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib {
// Kept in the namespace of TimeCode so that lookup by argument type finds it from inside the gtest
// macros. The comparison is byte by byte on the BCD fields.
bool operator==(const TimeCode& a, const TimeCode& b) {
    return a.min == b.min && a.sec == b.sec && a.frame == b.frame;
}
std::ostream& operator<<(std::ostream& os, const TimeCode& t) {
    char text[16];
    // Printing in hex shows BCD bytes as their decimal digits, so 0x99, 0x58, 0x00 reads 99:58:00
    // in a failure message.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x", t.min, t.sec, t.frame);
    return os << text;
}
} // namespace scsi_lib

namespace scsi_lib::test {
namespace {

TEST(Bcd, Digits) {
    EXPECT_EQ(i2bcd(45), 0x45);
    EXPECT_EQ(i2bcd(0), 0x00);
    EXPECT_EQ(i2bcd(99), 0x99);
    EXPECT_EQ(bcd2i(0x45), 45);
    EXPECT_EQ(bcd2i(0x99), 99);
    // The conversion is just tens times ten plus units, here 0 * 10 + 10, so callers that need
    // valid digits must ask Isbcd first.
    EXPECT_EQ(bcd2i(0x0A), 10) << "no validity check";
    const std::pair<uint8_t, int> valid[] = {{0x00, 1}, {0x09, 1}, {0x99, 1}, {0x0A, 0},
                                             {0x9A, 0}, {0xA0, 0}, {0x1F, 0}};
    for (const auto& [bcd, expected] : valid)
        EXPECT_EQ(Isbcd(bcd), expected) << std::hex << int(bcd);
}

TEST(Bcd, IncrementCarriesBy10h) {
    EXPECT_EQ(bcdinc(0x00), 0x01);
    EXPECT_EQ(bcdinc(0x18), 0x19);
    EXPECT_EQ(bcdinc(0x09), 0x19);
    EXPECT_EQ(bcdinc(0x29), 0x39);
}

TEST(TimeCodes, FrameCounts) {
    // A second has 75 frames and a minute 4500. Minutes from 90 up count as minus 100, so 99:58:00
    // is -1 minute plus 58 seconds, or -150 frames, and 90:00:00 is -10 * 4500 = -45000.
    EXPECT_EQ(time2i({0x00, 0x02, 0x00}), 150);
    EXPECT_EQ(time2i({0x99, 0x58, 0x00}), -150);
    EXPECT_EQ(time2i({0x60, 0x01, 0x74}), 270149);
    EXPECT_EQ(time2i({0x90, 0x00, 0x00}), -45000);
    EXPECT_EQ(i2time(-150), (TimeCode{0x99, 0x58, 0x00}));
    EXPECT_EQ(i2time(150), (TimeCode{0x00, 0x02, 0x00}));
    EXPECT_EQ(i2time(270149), (TimeCode{0x60, 0x01, 0x74}));
}

TEST(TimeCodes, Arithmetic) {
    // The first argument is taken away from the second: 0 minus 2 seconds gives -150 frames,
    // written 99:58:00.
    EXPECT_EQ(timesub({0x00, 0x02, 0x00}, {0x00, 0x00, 0x00}), (TimeCode{0x99, 0x58, 0x00}));
    EXPECT_EQ(timesub({0x00, 0x02, 0x00}, {0x04, 0x10, 0x12}), (TimeCode{0x04, 0x08, 0x12}));
    // timesub_1 comes out one frame below the plain difference: 75 - 0 - 1 = 74.
    EXPECT_EQ(timesub_1({0x00, 0x00, 0x00}, {0x00, 0x01, 0x00}), (TimeCode{0x00, 0x00, 0x74}));
    // One frame carries through both fields, from 00:59:74 to 01:00:00. The next line adds 2
    // seconds to minus 2 seconds and must land on zero.
    EXPECT_EQ(timeadd({0x00, 0x59, 0x74}, {0x00, 0x00, 0x01}), (TimeCode{0x01, 0x00, 0x00}));
    EXPECT_EQ(timeadd({0x99, 0x58, 0x00}, {0x00, 0x02, 0x00}), (TimeCode{0x00, 0x00, 0x00}));
}

TEST(TimeCodes, Check) {
    EXPECT_EQ(chk_time_code({0x00, 0x60, 0x00}), 0);
    EXPECT_EQ(chk_time_code({0x00, 0x00, 0x75}), 0);
    EXPECT_EQ(chk_time_code({0x0A, 0x00, 0x00}), 0);
    EXPECT_EQ(chk_time_code({0x00, 0x1A, 0x00}), 0);
    // The highest code accepted: seconds stop at 59 and frames at 74, while minutes may use any
    // two BCD digits, including the negative range.
    EXPECT_EQ(chk_time_code({0x99, 0x59, 0x74}), 1);
    EXPECT_EQ(chk_time_code({0x00, 0x00, 0x00}), 1);
}

// A writer's TOC: header, then one 6-byte entry per track.
std::vector<uint8_t> toc(uint8_t first, uint8_t last, TimeCode leadOut,
                         std::vector<std::pair<uint8_t, TimeCode>> tracks) {
    std::vector<uint8_t> t(22 + 6 * tracks.size(), 0);
    // The size field does not count its own four bytes: two tracks make 22 + 12 = 34 bytes and a
    // size of 30.
    const uint32_t size = uint32_t(t.size() - 4);
    t[0] = uint8_t(size >> 24);
    t[1] = uint8_t(size >> 16);
    t[2] = uint8_t(size >> 8);
    t[3] = uint8_t(size);
    t[4] = 0x01; // lead-in control/address
    t[7] = first;
    t[13] = last;
    t[16] = 0x02; // lead-out control/address
    t[19] = leadOut.min;
    t[20] = leadOut.sec;
    t[21] = leadOut.frame;
    for (size_t k = 0; k < tracks.size(); ++k) {
        uint8_t* e = &t[22 + 6 * k];
        e[0] = tracks[k].first;
        // Track numbers are counted in binary and then converted, so the tenth track after a first
        // of 0x01 becomes 0x10, not 0x0A.
        e[1] = i2bcd(int16_t(bcd2i(first) + k));
        e[3] = tracks[k].second.min;
        e[4] = tracks[k].second.sec;
        e[5] = tracks[k].second.frame;
    }
    return t;
}

// The expected fields of one cue line. The zero field is left out because expectSheet requires it
// to be 0 in every line.
struct Line {
    uint8_t cnt_add, tno, ino, d_form;
    TimeCode time;
};

void expectSheet(const CueSheet* sheet, uint32_t bytes, const std::vector<Line>& lines) {
    // Cue lines are 8 bytes each. A wrong size stops the helper here, before lines that were not
    // built get compared.
    ASSERT_EQ(bytes, lines.size() * 8);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(sheet[i].cnt_add, lines[i].cnt_add) << "line " << i;
        EXPECT_EQ(sheet[i].tno, lines[i].tno) << "line " << i;
        EXPECT_EQ(sheet[i].ino, lines[i].ino) << "line " << i;
        EXPECT_EQ(sheet[i].d_form, lines[i].d_form) << "line " << i;
        EXPECT_EQ(sheet[i].zero, 0) << "line " << i;
        EXPECT_EQ(sheet[i].time, lines[i].time) << "line " << i;
    }
}

class CueSheetTest : public LibFixture {
  public:
    CueSheet sheet[kMaxCueLines] = {};
    const std::vector<uint8_t> twoTracks =
        toc(0x01, 0x02, {0x09, 0x00, 0x00}, {{0x00, {0x00, 0x02, 0x00}}, {0x00, {0x04, 0x10, 0x12}}});
};

TEST_F(CueSheetTest, TwoAudioTracksWithPregaps) {
    // The sheet is passed as a pointer, so its contents are read only after toc2cue has filled it.
    // The pregap line of track 2 starts two seconds before its index 1: 04:10:12 becomes 04:08:12.
    expectSheet(sheet, lib_.scsilib.toc2cue(twoTracks.data(), sheet, 1),
                {{0x01, 0x00, 0, 0, {0, 0, 0}},
                 {0x00, 0x01, 0, 0, {0, 0, 0}},
                 {0x00, 0x01, 1, 0x01, {0x00, 0x02, 0x00}},
                 {0x00, 0x02, 0, 0x01, {0x04, 0x08, 0x12}},
                 {0x00, 0x02, 1, 0x01, {0x04, 0x10, 0x12}},
                 {0x02, 0xAA, 1, 0, {0x09, 0x00, 0x00}}});
    EXPECT_EQ(out_.text(), "Toc Data Size = 30\n00\n04\n");
}

TEST_F(CueSheetTest, WithoutIndexZeroLines) {
    // With the last argument 0 only track 2 loses its index-0 line; the one for track 1 stays.
    expectSheet(sheet, lib_.scsilib.toc2cue(twoTracks.data(), sheet, 0),
                {{0x01, 0x00, 0, 0, {0, 0, 0}},
                 {0x00, 0x01, 0, 0, {0, 0, 0}},
                 {0x00, 0x01, 1, 0x01, {0x00, 0x02, 0x00}},
                 {0x00, 0x02, 1, 0x01, {0x04, 0x10, 0x12}},
                 {0x02, 0xAA, 1, 0, {0x09, 0x00, 0x00}}});
}

TEST_F(CueSheetTest, DataTrackAndATrackBeyond74Minutes) {
    // The control byte 0x41 marks track 1 as data, which shows as form 0x14 on its index-1 line
    // where audio has 0x01.
    const std::vector<uint8_t> t =
        toc(0x01, 0x02, {0x75, 0x00, 0x00}, {{0x41, {0x00, 0x02, 0x00}}, {0x00, {0x74, 0x10, 0x00}}});
    // The dropped track keeps its index-0 line; its index-1 line is gone, the lead-out at 74:00:00.
    expectSheet(sheet, lib_.scsilib.toc2cue(t.data(), sheet, 1),
                {{0x01, 0x00, 0, 0, {0, 0, 0}},
                 {0x41, 0x01, 0, 0, {0, 0, 0}},
                 {0x41, 0x01, 1, 0x14, {0x00, 0x02, 0x00}},
                 {0x00, 0x02, 0, 0x01, {0x74, 0x08, 0x00}},
                 {0x02, 0xAA, 1, 0, {0x74, 0x00, 0x00}}});
}

TEST_F(CueSheetTest, TrackNumbersCountInDecimal) {
    std::vector<std::pair<uint8_t, TimeCode>> tracks;
    // Twelve tracks two minutes apart, from 00:02:00 to 22:02:00, stay below 74 minutes, so none
    // is dropped and the line count is exact.
    for (int k = 0; k < 12; ++k)
        tracks.push_back({0x00, {i2bcd(int16_t(k * 2)), 0x02, 0x00}});
    const std::vector<uint8_t> t = toc(0x01, 0x12, {0x30, 0x00, 0x00}, tracks);
    // One lead-in line, two lines for each of 12 tracks and one lead-out make 26 lines, or 208
    // bytes.
    EXPECT_EQ(lib_.scsilib.toc2cue(t.data(), sheet, 1), (2 + 2 * 12 - 1 + 1) * 8u);
    EXPECT_EQ(sheet[2 * 12].tno, 0x12);
}

} // namespace
} // namespace scsi_lib::test
