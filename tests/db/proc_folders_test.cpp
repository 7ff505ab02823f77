// Case folders and the default hyperlink from the settings table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DbFixture.h"
#include "infrastructure/Configuration.h"
#include "procedures/CaseFolders.h"

namespace fenk {
namespace {

namespace fs = std::filesystem;

// Fills the date placeholders: %zaakjaar% becomes 2024 and %zaakjaarmaand% becomes 202403.
const TDateTime kCaseDate = TDateTime::FromDate(2024, 3, 5);

// Gives each test an empty program folder of its own, under which relative folder templates are
// created.
class CaseFoldersTest : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        // Process number and backend are part of the name, so test processes running side by side
        // do not share a folder.
        home_ =
            fs::temp_directory_path() / ("fenk-proc-home-" + std::to_string(::getpid()) + "-" + Backend());
        // An earlier process with the same number may have left its folder behind.
        fs::remove_all(home_);
        fs::create_directories(home_);
        SetProgramDir(home_.string() + "/");
    }
    void TearDown() override {
        // The program folder is shared state and is reset before the folder it names disappears.
        SetProgramDir("");
        // With an error code the removal does not throw, so a failed clean-up cannot keep the base
        // TearDown from running.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
        test::DbTest::TearDown();
    }
    void Setting(const std::string& section, const std::string& item, const std::string& text,
                 const std::string& logic) {
        // Values are pasted in unescaped and so must not contain a single quote. An empty logic is
        // stored as NULL, not as an empty string.
        Exec("insert into TBINITIALISATIE (DVSECTIE, DVITEM, DVSTRING, D1LOGIC) values ('" + section +
             "', '" + item + "', '" + text + "', " + (logic.empty() ? "NULL" : "'" + logic + "'") + ")");
    }
    fs::path home_;
};

TEST_P(CaseFoldersTest, TemplatesOfTheModuleThatAreSwitchedOn) {
    Setting("AANMAAKMAPPEN", "OMGEVING_1", "zaken\\%zaakjaar%\\%zaaknr%", "T");
    Setting("AanmaakMappen", "omgeving_2", "post\\%ZaakJaarMaand%\\%zaaknr%", "T");
    Setting("AANMAAKMAPPEN", "OMGEVING_3", "uit\\%zaaknr%", "F");
    // A switch that is NULL counts as off, just like "F".
    Setting("AANMAAKMAPPEN", "OMGEVING_4", "leeg\\%zaaknr%", "");
    Setting("AANMAAKMAPPEN", "OMGEVING", "geen-teken\\%zaaknr%", "T");  // "_" needs one character
    // The "_" accepts any one character, so this name matches without an underscore in it, as does
    // OMGEVING_X below.
    Setting("AANMAAKMAPPEN", "OMGEVING1", "een\\%zaaknr%", "T");
    Setting("AANMAAKMAPPEN", "OMGEVING_X", "x\\%zaaknr%", "T");
    Setting("AANMAAKMAPPEN", "BOUW_1", "bouw\\%zaaknr%", "T");
    Setting("ANDERS", "OMGEVING_9", "anders\\%zaaknr%", "T");
    auto dm = NewDataModule();
    // Templates come back in the order they were inserted. Section, item and placeholder names
    // match in either case: omgeving_2 with %ZaakJaarMaand% gives post\202403\W-2024-0001.
    // Backslashes are still in place at this stage.
    EXPECT_EQ(CollectCaseFolders(dm->TblTbWorker, 14, "W-2024-0001", 0, kCaseDate),
              (std::vector<std::string>{"zaken\\2024\\W-2024-0001", "post\\202403\\W-2024-0001",
                                        "een\\W-2024-0001", "x\\W-2024-0001"}));
    // A module for which no template is found gives an empty list, not an error.
    EXPECT_TRUE(CollectCaseFolders(dm->TblTbWorker, 13, "C", 0, kCaseDate).empty());
    EXPECT_TRUE(CollectCaseFolders(dm->TblTbWorker, 7, "C", 0, kCaseDate).empty());
    EXPECT_EQ(CollectCaseFolders(dm->TblTbWorker, 1, "C", 0, kCaseDate),
              (std::vector<std::string>{"bouw\\C"}));
}

TEST_P(CaseFoldersTest, OneFolderThatCannotBeMadeIsReportedTheOthersAreMade) {
    // The stream is a temporary and closes at the end of the statement. A folder cannot be made
    // below a plain file, so the second template must fail.
    std::ofstream(home_ / "bezet") << "a file where a folder should go";
    Setting("AANMAAKMAPPEN", "OMGEVING_1", "zaken\\%zaakjaar%\\%zaaknr%", "T");
    Setting("AANMAAKMAPPEN", "OMGEVING_2", "bezet\\%zaaknr%", "T");
    // Comes after the failing template and lies inside the folder of the first, so it shows that a
    // failure does not end the run.
    Setting("AANMAAKMAPPEN", "OMGEVING_3", "zaken\\%zaakjaar%\\%zaaknr%\\post", "T");
    CaptureLog(1);
    auto dm = NewDataModule();
    CreateCaseFolders(dm->TblTbWorker, 14, "W-2024-0002", 0, kCaseDate);
    // The template used backslashes; the check expects real nested folders, so the separators must
    // be translated on the way.
    EXPECT_TRUE(fs::is_directory(home_ / "zaken" / "2024" / "W-2024-0002"));
    EXPECT_TRUE(fs::is_directory(home_ / "zaken" / "2024" / "W-2024-0002" / "post"));
    const std::string log = LogText();
    EXPECT_NE(log.find("Aanmaken map is mislukt!"), std::string::npos) << log;
    EXPECT_NE(log.find("bezet\\W-2024-0002"), std::string::npos) << log;
    EXPECT_EQ(log.find("post\\"), std::string::npos) << log;  // only the failed path is listed

    // made again: everything exists, nothing is reported
    CaptureLog(1);
    Exec("delete from TBINITIALISATIE where DVITEM = 'OMGEVING_2'");
    // With the failing template gone, every remaining folder already exists. That has to count as
    // success, since a case can be processed more than once.
    CreateCaseFolders(dm->TblTbWorker, 14, "W-2024-0002", 0, kCaseDate);
    EXPECT_EQ(LogText().find("mislukt"), std::string::npos);
}

TEST_P(CaseFoldersTest, HyperlinkFromTheModulesBase) {
    auto dm = NewDataModule();
    // Without a setting the link is an empty string.
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 14, "W-2024-0003", 0, kCaseDate), "");
    // D1LOGIC is NULL here and the base is used all the same; unlike the folder templates it needs
    // no "T".
    Setting("Hyperlink_basis", "Omgeving", "\\\\fs01\\zaken\\%zaakjaar%\\%zaaknr%", "");
    Setting("HYPERLINK_BASIS", "Bouw", "file:///bouw/%zaaknr%", "");
    // Only the placeholders change. The two leading backslashes of the share, four in the C++
    // literal, must survive.
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 14, "W-2024-0003", 0, kCaseDate),
              "\\\\fs01\\zaken\\2024\\W-2024-0003");
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 1, "B-1", 0, kCaseDate), "file:///bouw/B-1");
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 13, "F-1", 0, kCaseDate), "");
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 7, "E-1", 0, kCaseDate), "");
    Exec("update TBINITIALISATIE set DVSTRING = NULL where DVITEM = 'Omgeving'");
    // A row whose text is NULL gives the same empty result as no row.
    EXPECT_EQ(GetDefaultHyperlink(dm->TblTbWorker, 14, "W-2024-0003", 0, kCaseDate), "");
}

INSTANTIATE_TEST_SUITE_P(Db, CaseFoldersTest, FENK_DB_BACKENDS_WITH_ODBC, test::BackendName);

}  // namespace
}  // namespace fenk
