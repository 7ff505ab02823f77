/*
 * Checks how INI text is loaded into sections and looked up by name, with a caller's default for
 * what is missing or is no number. The tests load text directly, apart from the last, which goes
 * through a file.
 */
#include <gtest/gtest.h>

#include "infra_temp_dir.h"
#include "infrastructure/IniFile.h"

namespace fenk {
namespace {

TEST(IniFile, NamesIgnoreCaseValuesAreTrimmedCommentsSkipped) {
    TIniFile ini;
    // Starts with a UTF-8 byte order mark and mixes CR LF with bare LF. A key before the first
    // section belongs to none and is dropped.
    ini.LoadFromText(
        "\xEF\xBB\xBF"
        "orphan=before any section\r\n"
        "[FenkServer]\r\n"
        "  Port =  8080  \r\n"
        "; Port=1\r\n"
        "# Port=2\r\n"
        "ListenAddress=\r\n"
        "Pad = a=b \r\n"
        "  [ Log ]  \n"
        "Level=0x1F\n"
        "Bad=12abc\n"
        "no equals sign\n");
    EXPECT_TRUE(ini.SectionExists("fenkserver"));
    EXPECT_TRUE(ini.SectionExists("LOG"));
    EXPECT_FALSE(ini.SectionExists("orphan"));
    EXPECT_EQ(ini.ReadString("FENKSERVER", "port", "x"), "8080");
    EXPECT_EQ(ini.ReadInteger("fenkserver", "PORT", 80), 8080);
    EXPECT_EQ(ini.ReadString("FenkServer", "ListenAddress", "dflt"), "");  // present but empty
    EXPECT_EQ(ini.ReadString("FenkServer", "Missing", "dflt"), "dflt");
    // Only the first equals sign separates key and value.
    EXPECT_EQ(ini.ReadString("FenkServer", "Pad", ""), "a=b");
    // 0x1F is 31. "12abc" on the next line is no number as a whole, so the default 7 is returned
    // instead of 12.
    EXPECT_EQ(ini.ReadInteger("Log", "Level", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Log", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Nowhere", "Level", 3), 3);
    const std::vector<std::string> keys = ini.ReadSection("FenkServer");
    EXPECT_EQ(keys, (std::vector<std::string>{"Port", "ListenAddress", "Pad"}));
    EXPECT_TRUE(ini.ReadSection("Nowhere").empty());
}

// The later [webservices] continues the first section, so C joins B and A. The repeated b=0
// neither changes the value 1 nor appears as a second key.
TEST(IniFile, RepeatsKeepFileOrderAndTheFirstValue) {
    TIniFile ini;
    ini.LoadFromText(
        "[WebServices]\n"
        "B=1\n"
        "A=1\n"
        "b=0\n"
        "[Other]\n"
        "x=1\n"
        "[webservices]\n"
        "C=1\n");
    EXPECT_EQ(ini.ReadSection("WebServices"), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(ini.ReadString("WebServices", "b", ""), "1");
    EXPECT_EQ(ini.ReadString("WebServices", "C", ""), "1");
}

TEST(IniFile, ValuesAreCutAt2047Characters) {
    const std::string longValue(3000, 'x');
    std::string wide;
    // Each é takes two bytes. The limit counts characters, so 2047 of them remain as 4094 bytes
    // and no character is split.
    for (int i = 0; i < 2100; ++i) wide += "\xC3\xA9";
    TIniFile ini;
    ini.LoadFromText("[s]\nk=" + longValue + "\nw=" + wide + "\n");
    EXPECT_EQ(ini.ReadString("s", "k", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("s", "w", "").size(), 2047u * 2);  // whole characters
}

TEST(IniFile, LoadFromFile) {
    const TempDir dir;
    dir.Write("test.ini", "[a]\nb=c\n");
    TIniFile ini;
    EXPECT_TRUE(ini.LoadFromFile(dir / "test.ini"));
    EXPECT_EQ(ini.ReadString("A", "B", ""), "c");
    // A file that can't be found is reported through the return value.
    EXPECT_FALSE(ini.LoadFromFile(dir / "missing.ini"));
}

}  // namespace
}  // namespace fenk
