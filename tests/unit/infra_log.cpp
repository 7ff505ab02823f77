/*
 * Checks the process-wide TServiceLog, and TLogFile on its own, by the files they leave on disk. A
 * test configures the log with a path in a temporary folder, writes lines, and reads the file back
 * through LogLines, which checks the time prefix and line end as it goes. Since the one instance
 * outlives a test, the fixture resets it before and after, and a test that needs a second start
 * resets it itself. Several tests move, replace or delete the file between two writes; others
 * write from many threads and then account for the lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "infra_temp_dir.h"
#include "infrastructure/DateTime.h"
#include "infrastructure/LogFile.h"
#include "infrastructure/ServiceLog.h"

namespace fenk {
namespace {

// The lines of a log file without their "HH:NN:SS ! " start, which is checked here.
std::vector<std::string> LogLines(const std::string& path) {
    // Binary, so that CR LF arrives unchanged on platforms that translate line ends in text mode.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    std::vector<std::string> lines;
    // Static because building a std::regex is slow and the threaded tests read the log often. The
    // prefix it matches is 11 characters long: 8 for the time and 3 for " ! ".
    static const std::regex start("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] ! ");
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = text.find("\r\n", position);
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        // Without this break, npos + 2 would wrap round to 1 and the loop would start over near
        // the beginning of the text. A fatal ASSERT is no option in a function that returns a
        // value.
        if (end == std::string::npos) break;
        const std::string line = text.substr(position, end - position);
        EXPECT_TRUE(std::regex_search(line, start)) << line;
        // The text was split at CR LF, so a bare LF can still sit inside a line.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // "23:59:58 ! x" becomes "x". A line under 11 characters has already failed the prefix
        // check and is kept whole, as substr(11) would throw on it.
        lines.push_back(line.size() >= 11 ? line.substr(11) : line);
        position = end + 2;
    }
    return lines;
}

class ServiceLog : public ::testing::Test {
protected:
    // The first configured file stays in use until a reset, so a path left by an earlier test
    // would make Configure ignore the new one.
    void SetUp() override { log().ResetForTests(); }
    // Runs before dir is destroyed, so the closing line that a reset writes still finds its
    // folder.
    void TearDown() override { log().ResetForTests(); }
    static TServiceLog& log() { return TServiceLog::Instance(); }
    TempDir dir;
};

TEST_F(ServiceLog, LevelZeroWritesNothing) {
    log().Configure(dir / "fenk.log", 0);
    log().Write(1, "TOloWorker", "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "fenk.log"));
    EXPECT_EQ(log().FileName(), "");
}

TEST_F(ServiceLog, SwitchingOnWritesTheHeaderLinesAndFiltersByLevel) {
    log().Configure(dir / "fenk.log", 4);
    // A line is written when its level is at most the configured one: with 4, this 7 is dropped
    // while the 4 and the 1 below pass.
    log().Write(7, "TOloService", "whole message");
    log().Write(4, "TOloWorker", "Soort bericht = AanbiedenAanvraag");
    log().Write(1, "TOloWorker", "bepaal dll-naam");
    EXPECT_EQ(
        LogLines(dir / "fenk.log"),
        (std::vector<std::string>{
            "Created New Log File", "TvelLog - DEBUGGER ON " + TDateTime::Today().ToDateText(), "TvelLog - ",
            "TOloWorker - Soort bericht = AanbiedenAanvraag", "TOloWorker - bepaal dll-naam"}));
}

TEST_F(ServiceLog, TheFirstFileStaysAndTheLevelFollowsEveryConfigure) {
    log().Configure(dir / "first.log", 4);
    // Takes over the level, 2 instead of 4, but not the path: the 3 below is filtered out and the
    // 2 still goes to first.log.
    log().Configure(dir / "second.log", 2);
    EXPECT_EQ(log().Level(), 2);
    log().Write(3, "T", "hidden");
    log().Write(2, "T", "shown");
    EXPECT_FALSE(std::filesystem::exists(dir / "second.log"));
    EXPECT_EQ(log().FileName(), dir / "first.log");
    EXPECT_EQ(LogLines(dir / "first.log").back(), "T - shown");
}

TEST_F(ServiceLog, MissingDirectoryLeavesTheLogOff) {
    // The log does not create the missing folder; it stays at level 0 although 5 was asked.
    log().Configure(dir / "missing/fenk.log", 5);
    EXPECT_EQ(log().Level(), 0);
    EXPECT_EQ(log().FileName(), "");
    log().Configure("fenk.log", 5);  // no directory at all
    EXPECT_EQ(log().Level(), 0);
}

TEST_F(ServiceLog, ADeletedFileStartsAgain) {
    log().Configure(dir / "fenk.log", 1);
    std::filesystem::remove(dir / "fenk.log");
    log().Write(1, "T", "after");
    // The remade file gets the creation line but not the two TvelLog lines, which come with
    // switching on.
    EXPECT_EQ(LogLines(dir / "fenk.log"), (std::vector<std::string>{"Created New Log File", "T - after"}));
}

TEST_F(ServiceLog, ARotatedOrReplacedFileIsNeverWrittenAgain) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below cannot capture anything and get both
        // paths as arguments.
        void (*rotate)(const std::filesystem::path& log, const std::filesystem::path& aside);
        // The whole expected content under the log's own name after the second write.
        std::vector<std::string> newFile;
        // Just the last line is compared, since the header lines come before it. Empty means that
        // the old file is gone and nothing is checked.
        std::vector<std::string> aside;
    };
    // The creation line is expected where the log has to make the file itself (renamed, removed).
    // Where a file already stands under the name, the log appends to it without that line.
    const std::vector<Case> cases = {
        {"renamed",
         [](const auto& log, const auto& aside) { std::filesystem::rename(log, aside); },
         {"Created New Log File", "T - after"},
         {"T - before"}},
        {"renamed and made anew empty (logrotate's create)",
         [](const auto& log, const auto& aside) {
             std::filesystem::rename(log, aside);
             // The temporary stream closes at the end of the statement, leaving an empty file.
             std::ofstream(log, std::ios::binary);
         },
         {"T - after"},
         {"T - before"}},
        {"replaced by another file of the name",
         [](const auto& log, const auto& aside) {
             std::filesystem::rename(log, aside);
             std::ofstream(log, std::ios::binary) << "00:00:00 ! kept\r\n";
         },
         {"kept", "T - after"},
         {"T - before"}},
        {"another file renamed over it",
         [](const auto& log, const auto& aside) {
             // Here aside is the source of the rename, so afterwards it no longer exists and the
             // old log has lost its name.
             std::ofstream(aside, std::ios::binary) << "00:00:00 ! other\r\n";
             std::filesystem::rename(aside, log);
         },
         {"other", "T - after"},
         {}},
        {"removed",
         [](const auto& log, const auto&) { std::filesystem::remove(log); },
         {"Created New Log File", "T - after"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for Configure to start afresh in each case. It comes before the removals because
        // a reset writes a closing line, which could otherwise end up in the new case's file.
        log().ResetForTests();
        const auto file = dir / "fenk.log";
        const auto aside = dir / "fenk.log.1";
        std::filesystem::remove(file);
        std::filesystem::remove(aside);
        log().Configure(file, 1);
        log().Write(1, "T", "before");
        c.rotate(file, aside);
        log().Write(1, "T", "after");
        EXPECT_EQ(LogLines(file), c.newFile);
        // A second write after the swap shows that the log stays with the file it has moved to.
        log().Write(1, "T", "again");
        EXPECT_EQ(LogLines(file).back(), "T - again");
        if (!c.aside.empty()) {
            const std::vector<std::string> old = LogLines(aside);
            // Fatal, because back() on an empty vector is undefined.
            ASSERT_FALSE(old.empty());
            EXPECT_EQ(old.back(), c.aside.back());
        }
    }
}

// The log folder moved aside and made anew (the file itself sees nothing happen).
TEST_F(ServiceLog, AReplacedLogFolderGetsANewFile) {
    const std::filesystem::path logs = dir / "logs";
    std::filesystem::create_directory(logs);
    log().Configure(logs / "fenk.log", 1);
    log().Write(1, "T", "before");
    std::filesystem::rename(logs, logs.string() + ".old");
    // The new folder is empty, so the log has to notice that its path no longer leads to the file
    // it had, and create one.
    std::filesystem::create_directory(logs);
    log().Write(1, "T", "after");
    EXPECT_EQ(LogLines(logs / "fenk.log"), (std::vector<std::string>{"Created New Log File", "T - after"}));
    EXPECT_EQ(LogLines(std::filesystem::path(logs.string() + ".old") / "fenk.log").back(), "T - before");
}

// Every line is in the file within milliseconds of its writing, also while
// another thread keeps the file busy: no line waits for its call to end.
TEST_F(ServiceLog, ALineIsInTheFileWhileOtherThreadsGoOnWriting) {
    log().Configure(dir / "fenk.log", 1);
    log().Write(1, "TOloWorker", "fenk.ini inlezen");
    EXPECT_EQ(LogLines(dir / "fenk.log").back(), "TOloWorker - fenk.ini inlezen");
    std::atomic<bool> stop{false};
    std::thread busy([&stop] {
        // The cap bounds the file, which the loop below reads whole on every try; the flag ends
        // the thread sooner.
        for (int i = 0; i < 200000 && !stop.load(); ++i) TServiceLog::Instance().Write(1, "U", "busy");
    });
    // Each line must be in the file while the busy thread goes on writing, not
    // held back to some later point: within 2 s, a bound that a loaded machine
    // or a sanitizer build still keeps (reading the growing file takes most of it).
    for (int i = 0; i < 100; ++i) {
        const std::string line = "T - line " + std::to_string(i) + "\r\n";
        // Taken before the write, so the 2 s cover the call itself as well.
        const auto written = std::chrono::steady_clock::now();
        log().Write(1, "T", "line " + std::to_string(i));
        for (;;) {
            std::ifstream in(dir / "fenk.log", std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration. A plain
            // search, unlike LogLines, does not mind that the busy thread's last line may be
            // incomplete.
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(line) != std::string::npos) break;
            ASSERT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(2)) << line;
        }
    }
    stop.store(true);
    busy.join();
}

TEST_F(ServiceLog, ClosingWritesTheTerminatedLine) {
    log().Configure(dir / "fenk.log", 1);
    // A reset closes the log as the end of the service does: it writes the last line and sets the
    // level to 0.
    log().ResetForTests();
    EXPECT_EQ(LogLines(dir / "fenk.log").back(), "fenkserver terminated");
    EXPECT_EQ(log().Level(), 0);
}

TEST_F(ServiceLog, AnUnwritableFileThrowsNamingItAndReleasesTheLock) {
    std::filesystem::create_directory(dir / "busy.log");  // a directory cannot be appended to
    try {
        log().Configure(dir / "busy.log", 4);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(dir / "busy.log"), std::string::npos) << error.what();
    }
    // The failed Configure leaves the log switched on, so a write tries the file again and throws
    // too.
    EXPECT_THROW(log().Write(1, "T", "x"), std::runtime_error);
    // A lock still held after the throws above would block this second thread for good. The
    // exception has to be caught inside the thread, as one that leaves it ends the process.
    std::thread other([] { EXPECT_THROW(TServiceLog::Instance().Write(1, "T", "y"), std::runtime_error); });
    other.join();
}

// Many threads at once while the file is rotated twice: every line lands
// whole, once, in one of the files, and each thread's lines in their order.
TEST_F(ServiceLog, ConcurrentWritersKeepTheirOrderAcrossRotations) {
    constexpr int kThreads = 8;
    constexpr int kLines = 3000;
    log().Configure(dir / "fenk.log", 1);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&done, t] {
            for (int i = 0; i < kLines; ++i)
                TServiceLog::Instance().Write(1, "T" + std::to_string(t), std::to_string(i));
            // Lets the waiting loop below give up once no more lines will come.
            ++done;
        });
    }
    for (const char* aside : {"fenk.log.1", "fenk.log.2"}) {
        // Waits for 20,000 bytes before rotating. The writers produce far more: 24,000 lines of at
        // least 19 bytes (11 prefix, 6 for "T0 - 0", 2 line end). Just after a rename the file may
        // not exist; file_size then returns the largest value, which passes the >= test, so the
        // error code must be checked too.
        for (std::error_code missing; done.load() < kThreads; std::this_thread::yield()) {
            if (std::filesystem::file_size(dir / "fenk.log", missing) >= 20000 && !missing) break;
        }
        std::filesystem::rename(dir / "fenk.log", dir / aside);
    }
    for (std::thread& thread : threads) thread.join();
    // Ensures that fenk.log exists after the second rename, even if the writers had already
    // finished by then.
    log().Write(1, "T", "end");
    // The number expected next from each thread. It carries over from file to file, so the files
    // must be read in the order in which they were rotated.
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> firstLines;
    for (const char* name : {"fenk.log.1", "fenk.log.2", "fenk.log"}) {
        const std::vector<std::string> lines = LogLines(dir / name);
        ASSERT_FALSE(lines.empty()) << name;
        firstLines.push_back(lines.front());
        for (const std::string& line : lines) {
            // Skips the lines that are not from the writers: the creation line, the "TvelLog"
            // lines and "T - end". The shortest writer's line, "T0 - 0", has 6 characters.
            if (line.size() < 6 || line[0] != 'T' || line[1] < '0' || line[1] > '7') continue;
            const int t = line[1] - '0';
            // A lost, doubled or swapped line breaks the count here; lines missing at the very end
            // show up in the comparison with kLines below.
            ASSERT_EQ(line, "T" + std::to_string(t) + " - " + std::to_string(next[t])) << name;
            ++next[t];
        }
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
    EXPECT_EQ(firstLines, std::vector<std::string>(3, "Created New Log File"));
    EXPECT_EQ(LogLines(dir / "fenk.log").back(), "T - end");
}

TEST_F(ServiceLog, ConcurrentWritersKeepLinesWholeAndConfigureCreatesTheFileOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // All threads configure the same path at once; one of them may write the header, the
            // others must find the log already on.
            log().Configure(dir / "fenk.log", 4);
            const std::string source = "T" + std::to_string(t);
            for (int i = 0; i < kLines; ++i)
                log().Write(4, source, std::string(100, static_cast<char>('a' + t)));
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = LogLines(dir / "fenk.log");
    // Three header lines plus 8 * 200 gives 1603.
    ASSERT_EQ(lines.size(), 3u + kThreads * kLines);
    EXPECT_EQ(lines[0], "Created New Log File");
    int headers = 0;
    for (const std::string& line : lines) {
        if (line.rfind("TvelLog - DEBUGGER ON ", 0) == 0) ++headers;
        if (line.rfind("T", 0) == 0 && line[1] >= '0' && line[1] <= '7') {
            // Each thread repeats a letter of its own, so T3 writes 100 times "d" and a mixed line
            // would show a foreign letter.
            EXPECT_EQ(line, "T" + std::string(1, line[1]) + " - " +
                                std::string(100, static_cast<char>('a' + line[1] - '0')));
        }
    }
    EXPECT_EQ(headers, 1);
}

// The file cut at every character a reader could take for a line break
// (CR, LF, VT, FF, NEL, U+2028, U+2029, and a bare 0x85 byte), empty pieces dropped.
std::vector<std::string> PiecesAtAnyLineBreak(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Works on bytes, so the characters outside ASCII are spelled as their UTF-8 sequences. The
    // bare 0x85 also cuts inside characters that end in that byte, such as U+00C5 (C3 85); the
    // texts tested here have none.
    static const std::regex breaks("\r|\n|\v|\f|\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9|\x85");
    std::vector<std::string> pieces;
    const std::string text = content.str();
    // Index -1 yields the text between the matches. CR LF counts as two breaks with an empty piece
    // between them, which is dropped.
    for (std::sregex_token_iterator it(text.begin(), text.end(), breaks, -1), end; it != end; ++it) {
        if (it->length() > 0) pieces.push_back(*it);
    }
    return pieces;
}

TEST_F(ServiceLog, NoTextStartsALineOfItsOwn) {
    // Has the form of a real log line, so a break that got through unchanged would leave a piece
    // that starts like one.
    const std::string forged = "12:00:00 ! TOloWorker - fake";
    const std::vector<std::string> texts = {"Geen geldige functie: AanbiedenAanvraag\r\n" + forged,
                                            "a\n" + forged,
                                            "a\r" + forged,
                                            "a\xC2\x85" + forged,
                                            "a\xE2\x80\xA8" + forged,
                                            "a\xE2\x80\xA9" + forged,
                                            "a\x85" + forged,
                                            "a\v\f" + forged};
    log().Configure(dir / "fenk.log", 1);
    for (const std::string& text : texts) log().Write(1, "TOloWorker", text);
    const std::vector<std::string> pieces = PiecesAtAnyLineBreak(dir / "fenk.log");
    // Three header lines and one per text, 11 in all; every break left in a text would add a
    // piece.
    ASSERT_EQ(pieces.size(), 3 + texts.size());
    static const std::regex ours(
        "^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ! (Created New Log File|TvelLog - |TOloWorker - (a|Geen))");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == 2) continue;  // "TvelLog - " ends in a space the regex keeps
        EXPECT_TRUE(std::regex_search(pieces[i], ours)) << pieces[i];
    }
    // The first line after the header. CR and LF are written out as a backslash and a letter, so
    // the text stays readable on one line.
    EXPECT_EQ(LogLines(dir / "fenk.log")[3],
              "TOloWorker - Geen geldige functie: AanbiedenAanvraag\\r\\n12:00:00 ! TOloWorker - fake");
}

TEST_F(ServiceLog, PersonalDataIsHiddenUnlessSwitchedOffWhichTheLogSays) {
    const std::string message = "<BG:bsn>123456782</BG:bsn><BG:geslachtsnaam>Jansen</BG:geslachtsnaam>";
    // Without a third argument personal data is masked, as the line from the next write shows.
    log().Configure(dir / "fenk.log", 7);
    log().Write(7, "TWebModule", message);
    log().Configure(dir / "fenk.log", 7, false);
    log().Write(7, "TWebModule", message);
    log().Configure(dir / "fenk.log", 7, false);  // said once, not at every configure
    // Switching masking back on adds no line of its own, which makes 7: three header lines,
    // masked, notice, unmasked, masked.
    log().Configure(dir / "fenk.log", 7, true);
    log().Write(7, "TWebModule", message);
    const std::vector<std::string> lines = LogLines(dir / "fenk.log");
    ASSERT_EQ(lines.size(), 7u);
    // The element names stay and just their contents are replaced.
    EXPECT_EQ(lines[3], "TWebModule - <BG:bsn>***</BG:bsn><BG:geslachtsnaam>***</BG:geslachtsnaam>");
    EXPECT_EQ(lines[4],
              "TvelLog - VerbergPersoonsgegevens=F: persoonsgegevens worden onverkort gelogd (alleen voor "
              "debuggen)");
    EXPECT_EQ(lines[5], "TWebModule - " + message);
    EXPECT_EQ(lines[6], lines[3]);
}

TEST_F(ServiceLog, StartingWithMaskingOffSaysSoAfterTheHeader) {
    log().Configure(dir / "fenk.log", 1, false);
    const std::vector<std::string> lines = LogLines(dir / "fenk.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("TvelLog - DEBUGGER ON ", 0), 0u);
    // The notice appears even at level 1, as the fourth line after the three of the header.
    EXPECT_EQ(lines[3].rfind("TvelLog - VerbergPersoonsgegevens=F", 0), 0u);
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // A tm counts years from 1900 and months from 0, so February 2024 is year 124, month 1.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to mktime to find out whether summer time applies on that date.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(LogFile, ADateLineMarksEveryNewDayButNeverPrecedesANewFilesFirstLine) {
    TempDir dir;
    std::time_t now = LocalTime(2024, 2, 28, 23, 59, 58);
    // The clock is passed in and reads now by reference, so assigning to now moves the time the
    // file sees.
    TLogFile file(dir / "fenk.log", [&now] { return now; });
    file.AddLine("TvelLog - DEBUGGER ON 28-02-2024");
    file.AddLine("same day");
    // Three seconds later but on the next calendar day: the date line depends on the date, not on
    // the time elapsed. The day the file was started on gets none.
    now = LocalTime(2024, 2, 29, 0, 0, 1);
    file.AddLine("next day");
    file.AddLine("still that day");
    EXPECT_EQ(LogLines(dir / "fenk.log"),
              (std::vector<std::string>{"Created New Log File", "TvelLog - DEBUGGER ON 28-02-2024",
                                        "same day", "Datum 29-02-2024", "next day", "still that day"}));
    std::filesystem::remove(dir / "fenk.log");  // rotated away
    // A new file and a new day at once: the creation line has to come first and the date line
    // second.
    now = LocalTime(2024, 3, 1, 8, 0, 0);
    file.AddLine("after rotation");
    EXPECT_EQ(LogLines(dir / "fenk.log"),
              (std::vector<std::string>{"Created New Log File", "Datum 01-03-2024", "after rotation"}));
}

}  // namespace
}  // namespace fenk
