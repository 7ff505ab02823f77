/*
 * Follows a case folder from its template to the disk: placeholders are filled in, the Windows
 * path is mapped to a local one, and the folder is made. The first tests work on texts alone.
 * FolderTest gives the tests that touch the disk a temporary folder of their own, which also
 * serves as the home folder for relative paths. A path that cannot be placed or made is reported,
 * and the others are still made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "procedures/CaseFolders.h"

namespace fenk {
namespace {

namespace fs = std::filesystem;

// Gives 2024 as the year and 202403 as year and month in the expected paths.
const TDateTime kMarch5 = TDateTime::FromDate(2024, 3, 5);

TEST(ExpandFolderTemplate, Placeholders) {
    EXPECT_EQ(ExpandFolderTemplate("D:\\zaken\\%zaakjaar%\\%zaaknr%", "W-2024-0007", kMarch5),
              "D:\\zaken\\2024\\W-2024-0007");
    EXPECT_EQ(ExpandFolderTemplate("x\\%ZaakJaarMaand%\\y", "C", kMarch5), "x\\202403\\y");
    EXPECT_EQ(ExpandFolderTemplate("%ZAAKNR%", "C", kMarch5), "C");
    // only the first occurrence of each placeholder
    EXPECT_EQ(ExpandFolderTemplate("%zaakjaar%\\%zaakjaar%\\%zaaknr%%zaaknr%", "C", kMarch5),
              "2024\\%zaakjaar%\\C%zaaknr%");
    // Years are padded to four digits, so 812 becomes 0812. The longer placeholder is not mistaken
    // for the shorter one, since the closing percent sign is part of the name.
    EXPECT_EQ(ExpandFolderTemplate("%zaakjaarmaand%-%zaakjaar%", "C", TDateTime::FromDate(812, 11, 1)),
              "081211-0812");
    EXPECT_EQ(ExpandFolderTemplate("zonder", "C", kMarch5), "zonder");
}

// Module 7 depends on the second number: 1 and 2 have an item, 0 has none. Modules without a
// folder give nullopt, not an empty text.
TEST(ModuleItems, PatternsAndHyperlinkItems) {
    EXPECT_EQ(FolderItemPattern(14, 0), "OMGEVING_%");
    EXPECT_EQ(HyperlinkItem(14, 0), "Omgeving");
    EXPECT_EQ(FolderItemPattern(1, 5), "BOUW_%");
    EXPECT_EQ(FolderItemPattern(7, 1), "INRICHTING_%");
    EXPECT_EQ(HyperlinkItem(7, 2), "Milgebr");
    EXPECT_FALSE(FolderItemPattern(7, 0));
    EXPECT_FALSE(HyperlinkItem(7, 0));
    EXPECT_FALSE(FolderItemPattern(13, 0));
    EXPECT_FALSE(HyperlinkItem(13, 0));
    EXPECT_FALSE(FolderItemPattern(0, 0));
}

TEST(ResolveFolderPath, DrivesSharesAndRelativePaths) {
    // The mappings are spelled unevenly on purpose, with and without a closing separator and in
    // mixed case. The paths below match them regardless of case and of the kind of slash.
    const TFolderMappings mappings = {
        {"D:", "/srv/d"}, {"\\\\fs01\\Zaken\\", "/mnt/zaken/"}, {"e:\\", "/srv/e"}};
    const std::string home = "/home/fenk/";
    EXPECT_EQ(ResolveFolderPath("D:\\zaken\\2024\\C", mappings, home).path, "/srv/d/zaken/2024/C");
    EXPECT_EQ(ResolveFolderPath("d:/zaken", mappings, home).path, "/srv/d/zaken");
    // "E:zaken" has no separator after the drive, yet one is put in, giving "/srv/e/zaken".
    EXPECT_EQ(ResolveFolderPath("E:zaken", mappings, home).path, "/srv/e/zaken");
    EXPECT_EQ(ResolveFolderPath("\\\\FS01\\zaken\\2024", mappings, home).path, "/mnt/zaken/2024");
    EXPECT_EQ(ResolveFolderPath("//fs01/zaken", mappings, home).path, "/mnt/zaken/");
    EXPECT_EQ(ResolveFolderPath("zaken\\2024\\C", mappings, home).path, "/home/fenk/zaken/2024/C");
    EXPECT_EQ(ResolveFolderPath("/var/zaken/C", mappings, home).path, "/var/zaken/C");
    // An empty path is a valid result that stays empty, unlike an unmapped drive, which gives no
    // path at all. EnsureFolder accepts it and makes nothing.
    EXPECT_EQ(ResolveFolderPath("", mappings, home).path, "");
    // unmapped drive or share: not placed anywhere
    EXPECT_FALSE(ResolveFolderPath("F:\\zaken", mappings, home).path);
    EXPECT_FALSE(ResolveFolderPath("\\\\fs02\\zaken\\x", mappings, home).path);
    EXPECT_FALSE(ResolveFolderPath("\\\\fs01", mappings, home).path);
    EXPECT_FALSE(ResolveFolderPath("D:\\zaken", {}, home).path);
}

TEST(ResolveFolderPath, AParentSegmentNeverLeavesTheRoot) {
    const TFolderMappings mappings = {{"D:", "/srv/d"}, {"\\\\fs01\\zaken", "/mnt/zaken"}};
    const std::string home = "/home/fenk/";
    // A ".." segment is refused wherever it stands and in either slash style, even if the result
    // would stay inside the root: "zaken/2024/.." would merely be "zaken".
    for (const char* path : {"../../x/W-2024-0007", "zaken\\..\\..\\x", "zaken/2024/..", "..",
                             "/srv/zaken/../../etc/x", "\\var\\..\\etc", "D:\\..\\..\\etc\\x", "D:..\\x",
                             "d:/zaken/../..", "\\\\fs01\\zaken\\..\\..\\x", "//fs01/zaken/a/../../b"}) {
        const TLocalFolder local = ResolveFolderPath(path, mappings, home);
        EXPECT_FALSE(local.path) << path << " -> " << local.path.value_or("");
        // The reason must name the "..", so that this refusal can be told from an unmapped drive.
        EXPECT_NE(local.reason.find(".."), std::string::npos) << path;
    }
    // names that only contain dots are ordinary, and absolute templates stay allowed
    EXPECT_EQ(ResolveFolderPath("zaken/..x/...", mappings, home).path, "/home/fenk/zaken/..x/...");
    EXPECT_EQ(ResolveFolderPath("zaken/./2024", mappings, home).path, "/home/fenk/zaken/./2024");
    EXPECT_EQ(ResolveFolderPath("/var/zaken/2024", mappings, home).path, "/var/zaken/2024");
    EXPECT_EQ(ResolveFolderPath("D:\\zaken\\x..", mappings, home).path, "/srv/d/zaken/x..");
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and the test name keep tests and runs apart. Whatever an earlier run
        // with the same name left behind is removed first.
        root_ = fs::temp_directory_path() /
                ("fenk-proc-folders-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // Ends in a slash, like the home folder in the tests above, to which relative paths are
        // added.
        home_ = root_.string() + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        // Restores access to a folder named "locked" before the removal. The error code keeps a
        // missing folder from throwing.
        fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    fs::path root_;
    std::string home_;
};

TEST_F(FolderTest, EnsureFolderCreatesAndAcceptsExisting) {
    EXPECT_TRUE(EnsureFolder(""));
    const std::string deep = (root_ / "a" / "b" / "c").string();
    EXPECT_TRUE(EnsureFolder(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(EnsureFolder(deep));
    std::ofstream(root_ / "file") << "x";
    EXPECT_TRUE(EnsureFolder((root_ / "file").string()));  // something exists there
    // A folder cannot be made below an ordinary file, so this fails without depending on access
    // rights.
    EXPECT_FALSE(EnsureFolder((root_ / "file" / "below").string()));
}

TEST_F(FolderTest, FailedFolderReportedOthersMade) {
    std::ofstream(root_ / "blocker") << "x";
    const TFolderMappings mappings = {{"Z:", (root_ / "z").string()}};
    // The second path fails because "blocker" is a file, the fourth because Q: has no mapping. The
    // failed ones come back in their original order and Windows spelling, which is how the notice
    // shows them.
    const std::vector<std::string> paths = {"zaken\\2024\\C1", "blocker\\C1", "Z:\\2024\\C1",
                                            "Q:\\zaken\\C1"};
    const auto failed = TCaseFolders::MakeFolders(paths, mappings, home_);
    EXPECT_EQ(failed, (std::vector<std::string>{"blocker\\C1", "Q:\\zaken\\C1"}));
    EXPECT_TRUE(fs::is_directory(root_ / "zaken" / "2024" / "C1"));
    EXPECT_TRUE(fs::is_directory(root_ / "z" / "2024" / "C1"));
    // The unmapped drive must not end up as a folder literally called "Q:" under the home folder.
    EXPECT_FALSE(fs::exists(root_ / "Q:"));
    EXPECT_EQ(TCaseFolders::FailureNotice(failed),
              "Aanmaken map is mislukt!\r\n\r\nblocker\\C1\r\nQ:\\zaken\\C1\r\n");
    // made again: nothing fails for the ones that exist
    EXPECT_TRUE(TCaseFolders::MakeFolders({"zaken\\2024\\C1"}, mappings, home_).empty());
}

}  // namespace
}  // namespace fenk
