// The outcome table against what operators read: the README's table of
// result codes, and the labels the metrics count by.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "olo/Outcome.h"

namespace fenk {
namespace {

// The README may set words in backticks, which the meanings in the code do not carry, so they are
// removed before comparing.
std::string WithoutBackticks(std::string text) {
    std::erase(text, '`');
    return text;
}

// The README's rows "| code | meaning | what to do | send again |" under
// "## Result codes", by their first cell ("0" … "999", "SOAP fault").
std::map<std::string, std::string> ReadmeCodeTable() {
    // FENK_SOURCE_DIR is set by the build. If the file cannot be opened, the loop reads nothing
    // and the empty map fails the caller's first check.
    std::ifstream in(std::string(FENK_SOURCE_DIR) + "/README.md");
    std::map<std::string, std::string> rows;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // Each "## " heading opens or closes the section. A "### " heading does not match, so rows
        // under a subsection still count.
        if (line.rfind("## ", 0) == 0) inSection = line.rfind("## Result codes", 0) == 0;
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        // Drops the leading bar, which would otherwise give an empty first cell and shift the code
        // to the second.
        std::stringstream cellsText(line.substr(1));
        for (std::string cell; std::getline(cellsText, cell, '|');) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        if (cells.size() < 2 || cells[0] == "code") continue;
        rows[cells[0]] = WithoutBackticks(cells[1]);
    }
    return rows;
}

TEST(OutcomeTable, TheReadmeShowsEveryCodeWithTheTablesMeaning) {
    const auto readme = ReadmeCodeTable();
    ASSERT_FALSE(readme.empty()) << "no result-code table found in README.md";
    std::map<std::string, std::string> table;
    for (const TResultCodeInfo& info : KnownResultCodes())
        table[std::to_string(info.code)] = std::string(info.meaning);
    // StoreError has no result code, so KnownResultCodes() cannot supply this row.
    table["SOAP fault"] = std::string(Describe(TOutcome::StoreError).meaning);
    // Comparing whole maps catches a code missing on either side as well as a differing meaning.
    EXPECT_EQ(readme, table);
}

TEST(OutcomeTable, EveryOutcomeHasOneRowAndOneCodeHasOneMeaningAndLabel) {
    std::set<TOutcome> seen;
    std::map<int, const TOutcomeInfo*> byCode;
    for (const TOutcomeInfo& info : Outcomes()) {
        EXPECT_TRUE(seen.insert(info.outcome).second) << static_cast<int>(info.outcome);
        EXPECT_FALSE(info.meaning.empty()) << static_cast<int>(info.outcome);
        EXPECT_FALSE(info.pageText.empty()) << static_cast<int>(info.outcome);
        // Log level 0 and an empty log text must go together: an outcome has both a level and a
        // text, or neither.
        EXPECT_EQ(info.logLevel == 0, info.logText.empty()) << static_cast<int>(info.outcome);
        if (!info.code) {
            EXPECT_EQ(info.metricLabel, FaultResultLabel());
            continue;
        }
        EXPECT_EQ(info.metricLabel, std::to_string(*info.code));
        // Several outcomes may share a code. The first is kept and later ones must agree with it
        // in meaning and page text, since whoever sees just the code cannot tell them apart.
        auto [first, inserted] = byCode.emplace(*info.code, &info);
        if (!inserted) {
            EXPECT_EQ(first->second->meaning, info.meaning) << *info.code;
            EXPECT_EQ(first->second->pageText, info.pageText) << *info.code;
        }
    }
    // Counts on StoreError being the last enumerator and on values running from 0 without gaps. An
    // outcome added after it needs this line changed.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(TOutcome::StoreError) + 1);
    EXPECT_EQ(KnownResultCodes().size(), byCode.size());
}

TEST(OutcomeTable, CodesAndLabelsOfWhatIsAnswered) {
    EXPECT_EQ(ResultCodeOf(TOutcome::NoAddressKind), 507);
    EXPECT_EQ(ResultCodeOf(TOutcome::NotWellFormed), 310);
    EXPECT_THROW(ResultCodeOf(TOutcome::StoreError), std::logic_error);
    EXPECT_EQ(ResultLabelOfCode(506), "506");
    // Unknown codes share one label, so stray numbers cannot add new ones to the metrics, while
    // the meaning and page text report them as nullopt.
    EXPECT_EQ(ResultLabelOfCode(42), "other");
    EXPECT_EQ(FaultResultLabel(), "fault");
    EXPECT_EQ(MeaningOfCode(42), std::nullopt);
    EXPECT_EQ(PageTextOfCode(42), std::nullopt);
    EXPECT_EQ(PageTextOfCode(300), "het bericht (PcsXmlBericht) was leeg");
    EXPECT_EQ(OutcomeLogLine(TOutcome::UnknownFunction, "'x'"), "Geen geldige functie: 'x'");
}

}  // namespace
}  // namespace fenk
