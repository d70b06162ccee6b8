#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "atp/core/setup_file.h"

namespace {

using atp::TestSettings;

TestSettings load(const std::string& text) {
    TestSettings s;
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    atp::LoadSetupFile(f, s);
    std::fclose(f);
    return s;
}

struct IntCase {
    const char* line;
    int16_t value;
};

TEST(SetupFile, ReadIntValueTable) {
    const IntCase cases[] = {
        {"ExecMode = 1 ; auto\n", 1}, {"ExecMode 1 ; no equals sign\n", 0},
        {"ExecMode=  -25\n", -25},    {"ExecMode=+7;\n", 7},
        {"ExecMode=12abc\n", 12},     {"ExecMode=\n", 0}, // nothing between "=" and the line end
        {"ExecMode= ;\n", 0},                             // no digits
        {"ExecMode=x5\n", 0},                             // conversion stops at once
        {"ExecMode=25", 2},                               // no line end: the last character is taken for it
        {"ExecMode=25;", 25},         {"ExecMode=70000\n", int16_t(70000 & 0xFFFF)}, // 16 bits
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(atp::ReadIntValue(c.line), c.value) << c.line;
}

TEST(SetupFile, EveryKeyLandsInItsOwnField) {
    // Each key set to a value of its own; checked through the named fields.
    std::string text;
    for (int i = 0; i < atp::kSetupKeyCount; ++i) {
        std::string key(atp::SetupKeyName(i));
        if (key == "OffItem" || key == "Vendor" || key == "Product" || key == "Revision") continue;
        text += key + " = " + std::to_string(100 + i) + " ; comment\n";
    }
    TestSettings s = load(text);
    EXPECT_EQ(s.ExecMode, 100);
    EXPECT_EQ(s.DataSave, 101);
    EXPECT_EQ(s.SpinDownX1, 106);
    EXPECT_EQ(s.SpinUpX4, 111);
    EXPECT_EQ(s.FullCDLoopX1, 112);
    EXPECT_EQ(s.FullCDMaxX1, 113);
    EXPECT_EQ(s.FullCDAveX1, 114);
    EXPECT_EQ(s.FullCDAveX4, 120);
    EXPECT_EQ(s.OneThirdCDLoopX1, 121);
    EXPECT_EQ(s.RndCDLoopX1, 130);
    EXPECT_EQ(s.RndCDAveX4, 138);
    EXPECT_EQ(s.AudioL, 139);
    EXPECT_EQ(s.AudioM, 141);
    EXPECT_EQ(s.Eject, 142);
    EXPECT_EQ(s.TestSubDT, 143);
    EXPECT_EQ(s.LastEject, 144);
    EXPECT_EQ(s.Pause10c, 145);
    EXPECT_EQ(s.PKTSizeX1, 146);
    EXPECT_EQ(s.PKTLoopX1, 147);
    EXPECT_EQ(s.PKTSizeX2, 148);
    EXPECT_EQ(s.PKTLoopX2, 149);
    EXPECT_EQ(s.FullCDRLoopX1, 150);
    EXPECT_EQ(s.OneThirdCDRLoopX1, 156);
    EXPECT_EQ(s.RndCDRAveX2, 167);
    EXPECT_EQ(s.IFTime, 168);
    EXPECT_EQ(s.SelectTest, 169);
    EXPECT_EQ(s.Wtype, 170);
    EXPECT_EQ(s.FullCD(4).loop, 118);
    EXPECT_EQ(s.RndCDR(2).max, 166);
}

TEST(SetupFile, KeysAreMatchedAtTheStartOnlyAndTheLastLineWins) {
    TestSettings s =
        load("SelectTest = 1\n SelectTest = 5\n# SelectTest = 6\nSelectTest = 0\nselecttest = 3\n");
    EXPECT_EQ(s.SelectTest, 0);
    s = load("SelectTest = 1\nSelectTest = 2\n");
    EXPECT_EQ(s.SelectTest, 2);
    EXPECT_EQ(load("Wtype = 258\n").Wtype, 2); // low 8 bits
}

TEST(SetupFile, InquiryTexts) {
    TestSettings s = load("Vendor   = \"KRZ     \"\nProduct  = \"CDR-47R Writer  \"\nRevision = \"1.0a\"\n");
    EXPECT_STREQ(s.Vendor, "KRZ     ");
    EXPECT_STREQ(s.Product, "CDR-47R Writer  ");
    EXPECT_STREQ(s.Revision, "1.0a");
    s = load("Vendor = \"LONGVENDORNAME\"\n");
    EXPECT_STREQ(s.Vendor, "LONGVEND"); // cut to 8
    s = load("Vendor = \"AB\"\n");
    EXPECT_STREQ(s.Vendor, "AB      "); // a short text is padded with blanks
    s = load("Vendor = \"A\"B\"\n");
    EXPECT_STREQ(s.Vendor, "A B     ");
    s = load("Vendor = \"OLDNAME \"\nVendor = no quote\n");
    EXPECT_STREQ(s.Vendor, "OLDNAME "); // without a quote the text keeps its value
}

TEST(SetupFile, OffItems) {
    struct Case {
        const char* line;
        std::vector<int> off; // item numbers
    };
    const Case cases[] = {
        {"OffItem = 3,5,24\n", {}}, // no colon
        {"OffItem : 3,5,24\n", {3, 5, 24}},
        {"OffItem : 25, 0, 7\n", {7}}, // 25 and 0 ignored
        {"OffItem : 010\n", {10}},     // the zero is stepped over
        {"OffItem : 3;4\n", {3, 4}},   // ";" behind a number is skipped unseen
        {"OffItem : 3 ;4\n", {3}},     // ";" after a blank ends the list
        {"OffItem : 1 2  12,124\n", {1, 2, 12}},
    };
    for (const Case& c : cases) {
        TestSettings s = load(c.line);
        std::vector<int> got;
        for (int i = 0; i < 24; ++i)
            if (s.itemOff[size_t(i)]) got.push_back(i + 1);
        EXPECT_EQ(got, c.off) << c.line;
    }
}

TEST(SetupFile, LongLinesAreReadInPiecesOf79) {
    // 79 characters of comment, then a key at the start of the second piece.
    std::string line(79, '#');
    TestSettings s = load(line + "ExecMode = 4\n");
    EXPECT_EQ(s.ExecMode, 4);
    // A key line cut after 79 characters: its value has no line end and loses its last character.
    std::string padded = "Eject = " + std::string(69, ' ') + "1234\n"; // the cut falls inside the number
    s = load(padded);
    EXPECT_EQ(s.Eject, 1);
}

TEST(SetupFile, MissingKeysStayZeroAndOffItemsAreClearedFirst) {
    TestSettings s;
    s.itemOff[3] = true;
    std::string text = "DataSave = 1\n";
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    atp::LoadSetupFile(f, s);
    std::fclose(f);
    EXPECT_FALSE(s.itemOff[3]);
    EXPECT_EQ(s.ExecMode, 0);
    EXPECT_EQ(s.DataSave, 1);
}

} // namespace
