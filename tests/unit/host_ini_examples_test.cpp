// The ini examples people copy: every ```ini block of README.md and the example
// FENK.INI as an install writes it. Each is read with the reader the host and
// the module use, and every value has to be what the example shows.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostSettings.h"
#include "infrastructure/AddressRanges.h"
#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// Binary mode hands over the bytes as they stand in the file, line ends included. A file that
// cannot be opened throws, so the calling test fails with its path instead of going on to check an
// empty text.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits at newlines and keeps empty lines, so an index into the result still maps to a line of
// the file. A newline at the very end adds no extra element: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct TExample {
    std::string origin;  // file name
    // Counted from 1, so firstLine plus an index into Lines(text) is the line number an editor
    // shows.
    int firstLine;       // line of the file the text starts on
    std::string text;
};

// Walks the README once with one piece of state: open holds the block being collected and is empty
// between blocks. A block joins the result at its closing fence, so one that is never closed is
// not returned.
std::vector<TExample> ReadmeIniBlocks() {
    std::vector<TExample> blocks;
    const std::vector<std::string> lines = Lines(ReadText(FENK_SOURCE_DIR "/README.md"));
    std::optional<TExample> open;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        // Tested before the opening fence: inside a block, only a bare fence ends it, and
        // everything else is text of the block.
        if (open && line == "```") {
            blocks.push_back(*open);
            open.reset();
        } else if (open) {
            // The untrimmed line is kept, so the reader gets the indentation a person copying the
            // block would get.
            open->text += lines[i] + "\n";
        } else if (line == "```ini") {
            open = TExample{"README.md", static_cast<int>(i) + 2, ""};
        }
    }
    return blocks;
}

// The forms a value can be required to have. KindProblem holds the rule for each, so a new
// enumerator needs a case there.
enum class TKind { Text, Path, Integer, TrueFalse, Address, Addresses, HostNames, Url, Module, Driver, Keep };

struct TKnownKey {
    const char* section;
    const char* key;  // "*": any key of the section
    TKind kind;
};

// Every key of FENK.INI and what its value must be. The service section is
// the examples' [OLO].
constexpr TKnownKey kKeys[] = {
    {"FenkServer", "ListenAddress", TKind::Address},
    {"FenkServer", "Port", TKind::Integer},
    {"FenkServer", "WebServicesMap", TKind::Path},
    {"FenkServer", "TargetNameSpace", TKind::Url},
    {"FenkServer", "MaxRequestBytes", TKind::Integer},
    {"FenkServer", "WorkerThreads", TKind::Integer},
    {"FenkServer", "HeaderTimeout", TKind::Integer},
    {"FenkServer", "FirstHeaderTimeout", TKind::Integer},
    {"FenkServer", "BodyTimeout", TKind::Integer},
    {"FenkServer", "WriteTimeout", TKind::Integer},
    {"FenkServer", "ShutdownTimeout", TKind::Integer},
    {"FenkServer", "MaxConnections", TKind::Integer},
    {"FenkServer", "MaxConnectionsPerAddress", TKind::Integer},
    {"FenkServer", "BodyGraceSeconds", TKind::Integer},
    {"FenkServer", "MinBodyBytesPerSecond", TKind::Integer},
    {"FenkServer", "MaxBodyBytesInFlight", TKind::Integer},
    {"FenkServer", "MaxQueuedRequests", TKind::Integer},
    {"FenkServer", "MetricsAllowFrom", TKind::Addresses},
    {"FenkServer", "TrustedProxies", TKind::Addresses},
    {"FenkServer", "CryptKey", TKind::Integer},
    {"FenkServer", "CryptMultiplier", TKind::Integer},
    {"FenkServer", "CryptAddend", TKind::Integer},
    {"TLS", "Certificate", TKind::Path},
    {"TLS", "PrivateKey", TKind::Path},
    {"TLS", "ClientCA", TKind::Path},
    {"TLS", "RequireClientCertificate", TKind::TrueFalse},
    {"TLS", "AllowedSubjects", TKind::Text},
    {"Log", "Level", TKind::Integer},
    {"Log", "Bestand", TKind::Path},
    {"Log", "VerbergPersoonsgegevens", TKind::TrueFalse},
    {"WebServices", "*", TKind::Integer},
    {"TestData", "*", TKind::Integer},
    {"OLO", "Omschrijving", TKind::Text},
    {"OLO", "Dll", TKind::Module},
    {"OLO", "Driver", TKind::Driver},
    {"OLO", "Host", TKind::Text},
    {"OLO", "Port", TKind::Integer},
    {"OLO", "Instance", TKind::Text},
    {"OLO", "Database", TKind::Path},
    {"OLO", "User", TKind::Text},
    {"OLO", "Password", TKind::Text},
    {"OLO", "OdbcDriver", TKind::Text},
    {"OLO", "TargetSessionAttrs", TKind::Text},
    {"OLO", "FailoverPartner", TKind::Text},
    {"OLO", "MultiSubnetFailover", TKind::TrueFalse},
    {"OLO", "PoolSize", TKind::Integer},
    {"OLO", "PoolIdleSeconds", TKind::Integer},
    {"OLO", "PoolWaitSeconds", TKind::Integer},
    {"OLO", "BewaarBerichten", TKind::Keep},
    {"OLO", "BewaarDagen", TKind::Integer},
    {"Beheer", "Aan", TKind::TrueFalse},
    {"Beheer", "Toegang", TKind::Addresses},
    {"Beheer", "Hosts", TKind::HostNames},
    {"Beheer", "Token", TKind::Text},
    {"FolderMappings", "*", TKind::Path},
};

// Tells the sections held to the key table from those that are not. An unlisted section still has
// its values compared with the reader, but its keys may have any name and form.
bool IsFenkIniSection(const std::string& section) {
    for (const TKnownKey& known : kKeys) {
        if (SameText(known.section, section)) return true;
    }
    return false;
}

// The first matching row wins, and a "*" row matches whatever the key is. The pointer goes into
// the constant table, so it stays valid for the whole run; nullptr means the section does not know
// the key.
const TKnownKey* FindKey(const std::string& section, const std::string& key) {
    for (const TKnownKey& known : kKeys) {
        if (SameText(known.section, section) && (std::string(known.key) == "*" || SameText(known.key, key))) {
            return &known;
        }
    }
    return nullptr;
}

// Compares with SameText, as the section and key lookups do, so listed values and names follow one
// rule on letter case.
bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    for (const char* item : allowed) {
        if (SameText(value, item)) return true;
    }
    return false;
}

// Why value is not of its kind; nullopt when it is. Empty stands for the
// default everywhere.
std::optional<std::string> KindProblem(TKind kind, const std::string& value) {
    // Stands before the switch because an empty value would fail most of the forms below: "Port="
    // is accepted here, though it holds no number.
    if (value.empty()) return std::nullopt;
    std::string why;
    switch (kind) {
        case TKind::Text:
        case TKind::Path:
            return std::nullopt;
        case TKind::Integer:
            if (ParseIntegerText(value)) return std::nullopt;
            return "not a number";
        case TKind::TrueFalse:
            if (OneOf(value, {"T", "F"})) return std::nullopt;
            return "neither T nor F";
        case TKind::Address:
            if (ParseIpAddress(value)) return std::nullopt;
            return "not an IP address";
        case TKind::Addresses:
            if (TAddressRanges::Parse(value, &why)) return std::nullopt;
            return why;
        case TKind::HostNames:
            // regex_match has to cover the whole value: one or more names, each with an optional
            // port, separated by runs of blanks, commas or semicolons. "a.example:8080, b" passes;
            // "a.example," does not, as a separator must be followed by another name.
            if (std::regex_match(
                    value, std::regex(R"([A-Za-z0-9.-]+(:[0-9]+)?([ ,;]+[A-Za-z0-9.-]+(:[0-9]+)?)*)"))) {
                return std::nullopt;
            }
            return "not a list of host names";
        case TKind::Url:
            // At least one character has to follow the prefix and none may be a blank: "urn:fenk"
            // passes, "urn:" alone does not.
            if (std::regex_match(value, std::regex(R"((https?://|urn:)\S+)"))) return std::nullopt;
            return "not a URI";
        case TKind::Module:
            // The character set has no slash, so only a bare file name passes: "Nb_Olo.so" does,
            // "modules/Nb_Olo.so" does not. The suffix has to be in lower case.
            if (std::regex_match(value, std::regex(R"([A-Za-z0-9_.-]+\.so)"))) return std::nullopt;
            return "not a module file name";
        case TKind::Driver:
            if (OneOf(value, {"PGS", "sql", "MSS", "Ora", "Ora TNS", "Ora NET", "SQLite"}))
                return std::nullopt;
            return "not a database kind";
        case TKind::Keep:
            if (OneOf(value, {"mislukt", "alle", "geen"})) return std::nullopt;
            return "not mislukt, alle or geen";
    }
    // Each case above returns, so this is reached only by a value that is none of the enumerators.
    return "unknown kind";
}

// Checks one example line by line against what the reader makes of it; returns
// the reader's view for further checks.
TIniFile CheckExample(const TExample& example) {
    TIniFile ini;
    // The reader gets the text as a whole, while the loop below splits the same text by its own
    // plain rules. The checks look for places where the two disagree.
    ini.LoadFromText(example.text);
    const std::vector<std::string> lines = Lines(example.text);
    std::string section;
    bool sectionSeen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        const std::string where =
            example.origin + " line " + std::to_string(example.firstLine + i) + ": " + line;
        // Comes before the section and key tests, so a commented-out ";Port=80" is not mistaken
        // for a key named ";Port".
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // The second argument is a length: in "[OLO]" the bracket is at 4, so 3 characters
            // from position 1 give "OLO". Without a closing bracket the length is huge and substr
            // stops at the end of the line.
            section = Trim(std::string_view(line).substr(1, line.find(']') - 1));
            sectionSeen = true;
            continue;
        }
        // The first equals sign splits the line, so "A=b=c" is key A with the value "b=c".
        const std::size_t equals = line.find('=');
        EXPECT_NE(equals, std::string::npos) << where << ": neither a section, a key nor a comment";
        // EXPECT_NE reports but does not stop. Going on with npos would make the whole line both
        // key and value and add misleading failures.
        if (equals == std::string::npos) continue;
        const std::string key = Trim(std::string_view(line).substr(0, equals));
        const std::string value = Trim(std::string_view(line).substr(equals + 1));
        EXPECT_TRUE(sectionSeen) << where << ": before any section, so the reader ignores it";
        if (!sectionSeen) continue;
        // The reader gives one value per section and key, so of two lines "Port=80" and "Port=81"
        // at least one fails here. The "(absent)" default shows up in the message when the reader
        // did not find the key at all.
        EXPECT_EQ(ini.ReadString(section, key, "(absent)"), value)
            << where << ": the reader takes another value (a repeated key?)";
        EXPECT_FALSE(std::regex_search(value, std::regex(R"(\s[;#])")))
            << where << ": a comment after a value is part of the value";
        if (!IsFenkIniSection(section)) continue;  // a systemd drop-in, say
        const TKnownKey* known = FindKey(section, key);
        EXPECT_NE(known, nullptr) << where << ": not a key of [" << section << "]";
        if (known == nullptr) continue;
        const std::optional<std::string> problem = KindProblem(known->kind, value);
        EXPECT_FALSE(problem) << where << ": " << problem.value_or("");
    }
    return ini;
}

// Picks the blocks that ReadHostSettings can be tried on. A block with only a service section or
// with text for another program says nothing about the host.
bool HasHostSections(const TExample& example) {
    TIniFile ini;
    ini.LoadFromText(example.text);
    return ini.SectionExists("FenkServer") || ini.SectionExists("TLS");
}

// The example FENK.INI as installs to /usr and /opt/fenk write it.
std::vector<TExample> InstalledExamples() {
    std::vector<TExample> examples;
    for (const char* name : {"FENK_usr.INI", "FENK_opt_fenk.INI"}) {
        examples.push_back({name, 1, ReadText(std::string(FENK_EXAMPLE_INI_DIR) + "/" + name)});
    }
    return examples;
}

// The example with its commented-out keys (";Key=value", the defaults) switched on.
TExample WithDefaultsSwitchedOn(const TExample& example) {
    // The key has to follow the semicolon directly and hold no blanks, which keeps prose out:
    // ";Port=80" becomes "Port=80", while "; Port=80" and ";see Port=80" stay comments.
    static const std::regex commentedKey(R"(^;([^\s=;#][^\s=]*=.*)$)");
    // firstLine can be carried over because each line yields exactly one line, changed or not.
    TExample on{example.origin + " (commented-out keys switched on)", example.firstLine, ""};
    for (const std::string& line : Lines(example.text))
        on.text += std::regex_replace(line, commentedKey, "$1") + "\n";
    return on;
}

TEST(IniExamples, EveryReadmeBlockReadsAsItShows) {
    const std::vector<TExample> blocks = ReadmeIniBlocks();
    // Without a minimum the loop would pass on an empty list, for instance after the fences in the
    // README got another form.
    ASSERT_GE(blocks.size(), 5u) << "the README's ```ini blocks were not found";
    for (const TExample& block : blocks) {
        SCOPED_TRACE(block.origin + " block at line " + std::to_string(block.firstLine));
        CheckExample(block);
        // The form of a value is not enough for the host: MaxConnections=0 is a number, but
        // ReadHostSettings refuses it.
        if (HasHostSections(block)) {
            TIniFile ini;
            ini.LoadFromText(block.text);
            THostSettings settings;
            std::string error;
            EXPECT_TRUE(ReadHostSettings(ini, &settings, &error)) << error;
        }
    }
}

TEST(IniExamples, TheInstalledExampleReadsAsItShowsWithItsDefaultsToo) {
    for (const TExample& example : InstalledExamples()) {
        SCOPED_TRACE(example.origin);
        CheckExample(example);
        const TExample defaults = WithDefaultsSwitchedOn(example);
        // If nothing was switched on, the second check would only repeat the first and the
        // defaults would go untested.
        ASSERT_NE(defaults.text, example.text);
        const TIniFile ini = CheckExample(defaults);
        // "Keys left commented out below have the value shown as their default."
        THostSettings documented;
        std::string error;
        ASSERT_TRUE(ReadHostSettings(ini, &documented, &error)) << error;
        // A fresh THostSettings carries the defaults compiled in. The comparisons below fail when
        // a default is changed in the code but not in the example, or the other way round.
        const THostSettings builtIn;
        EXPECT_EQ(documented.maxRequestBytes, builtIn.maxRequestBytes);
        EXPECT_EQ(documented.workerThreads, builtIn.workerThreads);
        EXPECT_EQ(documented.headerTimeout, builtIn.headerTimeout);
        EXPECT_EQ(documented.bodyTimeout, builtIn.bodyTimeout);
        EXPECT_EQ(documented.writeTimeout, builtIn.writeTimeout);
        EXPECT_EQ(documented.shutdownTimeout, builtIn.shutdownTimeout);
        EXPECT_EQ(documented.bodyGrace, builtIn.bodyGrace);
        EXPECT_EQ(documented.minBodyBytesPerSecond, builtIn.minBodyBytesPerSecond);
        EXPECT_EQ(documented.maxBodyBytesInFlight, builtIn.maxBodyBytesInFlight);
        // Compared through the method because the limit is worked out when MaxQueuedRequests is
        // not set; the result has to agree whether or not the example sets the key.
        EXPECT_EQ(documented.QueuedRequestsLimit(), builtIn.QueuedRequestsLimit());
    }
}

// Where the example sends the reader to the README, the section named is
// there and speaks of the directives the comment names.
TEST(IniExamples, TheInstalledExampleNamesReadmeSectionsThatAnswerIt) {
    const std::string readme = ReadText(FENK_SOURCE_DIR "/README.md");
    // Captures a heading that starts with a capital and runs up to a quote or closing bracket:
    // (README, "Running it") gives Running it.
    const std::regex reference(R"(README[:,]\s+\"?([A-Z][^\")]*))");
    // Matches capability names and keys of at least two capitalised parts, with their equals sign:
    // "PoolSize=" counts, "Port=" does not.
    const std::regex directive(R"(CAP_[A-Z_]+|\b[A-Z][a-z]+(?:[A-Z][a-z]+)+=)");
    const TExample example = InstalledExamples().front();
    // Comment paragraphs: runs of comment lines, joined.
    std::vector<std::string> paragraphs(1);
    for (const std::string& line : Lines(example.text)) {
        if (!line.empty() && line.front() == ';') {
            // The joining blank keeps words apart, so a heading broken over two comment lines can
            // still be found.
            paragraphs.back() += line.substr(1) + " ";
        } else if (!paragraphs.back().empty()) {
            // Starts a new paragraph only when the last one has text, so several lines without a
            // comment in a row add one empty entry at most.
            paragraphs.emplace_back();
        }
    }
    int references = 0;
    // Taken by value because the next line rewrites it. The regex iterators point into this
    // string, so it must not change once they exist.
    for (std::string paragraph : paragraphs) {
        paragraph = std::regex_replace(paragraph, std::regex(R"(\s+)"), " ");
        for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), reference), end; it != end; ++it) {
            ++references;
            const std::string title = Trim((*it)[1].str());
            // The newline on both sides asks for the full heading: a title that is only the
            // beginning of a longer heading is not found.
            const std::size_t start = readme.find("\n## " + title + "\n");
            // Has to stop the test here, as substr throws when its start is npos.
            ASSERT_NE(start, std::string::npos) << "no README section \"" << title << "\" for: " << paragraph;
            const std::size_t next = readme.find("\n## ", start + 1);
            // For the last section of the README next is npos, which substr takes as up to the
            // end.
            const std::string section = readme.substr(start, next == std::string::npos ? next : next - start);
            // Goes through the directives of the whole paragraph, also those that stand before the
            // reference. The same end iterator serves both loops.
            for (std::sregex_iterator d(paragraph.begin(), paragraph.end(), directive); d != end; ++d) {
                EXPECT_NE(section.find(d->str()), std::string::npos)
                    << "README section \"" << title << "\" says nothing of " << d->str()
                    << ", for: " << paragraph;
            }
        }
    }
    // Guards the loops above: if the comments were reworded so that the pattern no longer matched,
    // nothing would be checked and the test would still pass.
    EXPECT_GE(references, 2);
}

}  // namespace
}  // namespace fenk::host
