/*
 * Turns path templates from TBINITIALISATIE into a case's folder paths and its default hyperlink,
 * and creates the folders on disk. A module type and sub kind select the settings items, the
 * stored templates are read through the caller's dataset, and the placeholders are then filled
 * with the case's year, month and code. Reading, expanding and creating are separate steps, so
 * that a caller can read before the case code is known and touch the disk after its transaction
 * has committed. The free functions that read bind a short-lived settings object to the dataset
 * for one call.
 */
#include "procedures/CaseFolders.h"

#include <filesystem>
#include <system_error>

#include "data/DatasetHelpers.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"
#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

namespace fs = std::filesystem;

// Log source names are fixed texts that readers of the log match; they never follow a class name.
constexpr const char* kSource = "TObjAanmakenMappen";
using platform::TClientDataSet;

constexpr const char* kFolderSection = "AANMAAKMAPPEN";
constexpr const char* kHyperlinkSection = "HYPERLINK_BASIS";
constexpr const char* kHyperlinkTemplate =
    "select DVSTRING from TBINITIALISATIE where upper(DVSECTIE) = :sectie and upper(DVITEM) = :item";

// folderPattern is bound to LIKE as it stands, so it must be in capitals, and its "_" is itself a
// wildcard for one character; hyperlinkItem is upper-cased before it is bound.
struct TModuleItems {
    int moduleType;
    int subKind;  // -1: any
    const char* folderPattern;
    const char* hyperlinkItem;
};

// Only type 7 looks at the sub kind: 7 with 2 gives the MILGEBR items, 7 with 3 matches no row,
// and 1 with any sub kind gives BOUW.
constexpr TModuleItems kModuleItems[] = {
    {1, -1, "BOUW_%", "Bouw"},
    {2, -1, "OVERIGE_%", "Overige"},
    {3, -1, "HANDHAVING_%", "Handhaving"},
    {4, -1, "HORECA_%", "Horeca"},
    {5, -1, "BESTEMMINGSPLAN_%", "Bestemmingsplan"},
    {6, -1, "INFO_%", "Info"},
    {7, 1, "INRICHTING_%", "Inrichting"},
    {7, 2, "MILGEBR_%", "Milgebr"},
    {14, -1, "OMGEVING_%", "Omgeving"},
};

const TModuleItems* FindModuleItems(int moduleType, int moduleSubKind) {
    for (const auto& items : kModuleItems) {
        if (items.moduleType == moduleType && (items.subKind < 0 || items.subKind == moduleSubKind))
            return &items;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> FolderItemPattern(int moduleType, int moduleSubKind) {
    const TModuleItems* items = FindModuleItems(moduleType, moduleSubKind);
    return items ? std::optional<std::string>(items->folderPattern) : std::nullopt;
}

std::optional<std::string> HyperlinkItem(int moduleType, int moduleSubKind) {
    const TModuleItems* items = FindModuleItems(moduleType, moduleSubKind);
    return items ? std::optional<std::string>(items->hyperlinkItem) : std::nullopt;
}

// For code "A-12" dated 5 March 2024, "%zaakjaar%/%zaakjaarmaand%/%zaaknr%" becomes
// "2024/202403/A-12". The closing percent sign keeps the first replacement from touching
// "%zaakjaarmaand%", and the case code goes in last, so a year or month placeholder inside it is
// not expanded.
std::string ExpandFolderTemplate(std::string_view folderTemplate, std::string_view caseCode,
                                 TDateTime caseDate) {
    const std::string year = ZeroPadInt(caseDate.Year(), 4);
    const std::string month = ZeroPadInt(caseDate.Month(), 2);
    std::string result = ReplaceText(folderTemplate, "%zaakjaar%", year);
    result = ReplaceText(result, "%zaakjaarmaand%", year + month);
    return ReplaceText(result, "%zaaknr%", caseCode);
}

// An empty path counts as done, there being nothing to create. The error_code overloads let a file
// system failure come back as false where the others would throw.
bool EnsureFolder(const std::string& path) {
    if (path.empty()) return true;
    std::error_code error;
    if (fs::exists(path, error)) return true;
    fs::create_directories(path, error);
    // create_directories also returns false when it made nothing new, so success is judged by the
    // error and by a directory being there now.
    return !error && fs::is_directory(path, error);
}

std::string TDefaultHyperlink::Hyperlink(int moduleType, const std::string& caseCode, int moduleSubKind,
                                         TDateTime caseDate) {
    return ExpandFolderTemplate(Template(moduleType, moduleSubKind), caseCode, caseDate);
}

// Has to stay equal to the statement and parameters that Template binds for itself.
std::optional<TDefaultHyperlink::TQuery> TDefaultHyperlink::TemplateQuery(int moduleType, int moduleSubKind) {
    const auto item = HyperlinkItem(moduleType, moduleSubKind);
    if (!item) return std::nullopt;
    return TQuery{kHyperlinkTemplate,
                  {{"sectie", std::string(kHyperlinkSection)}, {"item", UpperCase(*item)}}};
}

std::string TDefaultHyperlink::Template(int moduleType, int moduleSubKind) {
    const auto item = HyperlinkItem(moduleType, moduleSubKind);
    if (!item) return "";
    dataset_->ClearParams();
    dataset_->SetParam("sectie", std::string(kHyperlinkSection));
    dataset_->SetParam("item", UpperCase(*item));
    std::string folderTemplate;
    // A failed query, no row and an empty DVSTRING all give the empty template, which expands to
    // an empty hyperlink.
    if (OpenQuery(*dataset_, kHyperlinkTemplate) && !DataSetEmpty(*dataset_)) {
        folderTemplate = dataset_->FieldByName("DVSTRING").AsString();
    }
    // The dataset belongs to the caller, so it is handed back closed and without these parameters.
    dataset_->Close();
    dataset_->ClearParams();
    return folderTemplate;
}

std::vector<std::string> TCaseFolders::CollectFolders(int moduleType, const std::string& caseCode,
                                                      int moduleSubKind, TDateTime caseDate) {
    return ExpandFolderTemplates(FolderTemplates(moduleType, moduleSubKind), caseCode, caseDate);
}

// Gives the templates in order of DNKEY; an unknown module or a failed query gives an empty list,
// so that no folder is made.
std::vector<std::string> TCaseFolders::FolderTemplates(int moduleType, int moduleSubKind) {
    std::vector<std::string> folderTemplates;
    const auto pattern = FolderItemPattern(moduleType, moduleSubKind);
    if (!pattern) return folderTemplates;
    dataset_->ClearParams();
    dataset_->SetParam("sectie", std::string(kFolderSection));
    dataset_->SetParam("patroon", *pattern);
    if (OpenQuery(*dataset_,
                  "select DVSTRING from TBINITIALISATIE where upper(DVSECTIE) = :sectie and D1LOGIC = 'T' "
                  "and upper(DVITEM) like :patroon order by DNKEY")) {
        for (dataset_->First(); !dataset_->Eof(); dataset_->Next()) {
            folderTemplates.push_back(dataset_->FieldByName("DVSTRING").AsString());
        }
    }
    dataset_->Close();
    dataset_->ClearParams();
    return folderTemplates;
}

// Tries each path on its own. A path fails when ResolveFolderPath finds no local one, in which
// case its reason is logged, or when EnsureFolder cannot make it; the caller gets back the path as
// passed in, not the local one.
std::vector<std::string> TCaseFolders::MakeFolders(const std::vector<std::string>& paths,
                                                   const TFolderMappings& mappings,
                                                   const std::string& homeDir) {
    std::vector<std::string> failed;
    for (const std::string& path : paths) {
        const TLocalFolder local = ResolveFolderPath(path, mappings, homeDir);
        if (local.path && EnsureFolder(*local.path)) continue;
        LogWrite(1, kSource,
                 "Map '" + path +
                     "' niet aangemaakt: " + (local.path ? "'" + *local.path + "' mislukt" : local.reason));
        failed.push_back(path);
    }
    return failed;
}

std::string TCaseFolders::FailureNotice(const std::vector<std::string>& failedPaths) {
    std::string notice = "Aanmaken map is mislukt!\r\n\r\n";
    for (const std::string& path : failedPaths) notice += path + "\r\n";
    return notice;
}

std::string GetDefaultHyperlink(TClientDataSet& dataset, int moduleType, const std::string& caseCode,
                                int moduleSubKind, TDateTime caseDate) {
    TDefaultHyperlink hyperlink;
    hyperlink.Bind(dataset);
    return hyperlink.Hyperlink(moduleType, caseCode, moduleSubKind, caseDate);
}

std::string ReadHyperlinkTemplate(TClientDataSet& dataset, int moduleType, int moduleSubKind) {
    TDefaultHyperlink hyperlink;
    hyperlink.Bind(dataset);
    return hyperlink.Template(moduleType, moduleSubKind);
}

std::vector<std::string> ReadFolderTemplates(TClientDataSet& dataset, int moduleType, int moduleSubKind) {
    TCaseFolders folders;
    folders.Bind(dataset);
    return folders.FolderTemplates(moduleType, moduleSubKind);
}

std::vector<std::string> ExpandFolderTemplates(const std::vector<std::string>& folderTemplates,
                                               std::string_view caseCode, TDateTime caseDate) {
    std::vector<std::string> paths;
    paths.reserve(folderTemplates.size());
    for (const std::string& folderTemplate : folderTemplates)
        paths.push_back(ExpandFolderTemplate(folderTemplate, caseCode, caseDate));
    return paths;
}

std::vector<std::string> CollectCaseFolders(TClientDataSet& dataset, int moduleType,
                                            const std::string& caseCode, int moduleSubKind,
                                            TDateTime caseDate) {
    TCaseFolders folders;
    folders.Bind(dataset);
    return folders.CollectFolders(moduleType, caseCode, moduleSubKind, caseDate);
}

// One configuration snapshot serves the whole list, so that all paths are resolved with the same
// mappings. Without paths it is not even taken.
void MakeCaseFolders(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const auto configuration = TConfiguration::Instance().Snapshot();
    const auto failed = TCaseFolders::MakeFolders(paths, configuration->FolderMappings, ProgramDir());
    if (!failed.empty()) ShowNotice(TCaseFolders::FailureNotice(failed));
}

// Creates the folders at once, so a rollback of the caller's transaction afterwards does not
// remove them.
void CreateCaseFolders(TClientDataSet& dataset, int moduleType, const std::string& caseCode,
                       int moduleSubKind, TDateTime caseDate) {
    MakeCaseFolders(CollectCaseFolders(dataset, moduleType, caseCode, moduleSubKind, caseDate));
}

}  // namespace fenk
