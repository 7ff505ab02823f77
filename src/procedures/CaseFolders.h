#pragma once
// Case folders and the default hyperlink, from the path templates of the settings table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ClientDataSet.h"
#include "infrastructure/DateTime.h"
#include "procedures/FolderPaths.h"

namespace fenk {

std::string GetDefaultHyperlink(platform::TClientDataSet& dataset, int moduleType,
                                const std::string& caseCode, int moduleSubKind, TDateTime caseDate);
// The same in two halves: the template read (empty when there is none), then
// expanded with the case code, so that the read needs no case code yet.
std::string ReadHyperlinkTemplate(platform::TClientDataSet& dataset, int moduleType, int moduleSubKind);

// The folder paths a new case gets (templates read and expanded now, inside
// the message's transaction) ...
std::vector<std::string> CollectCaseFolders(platform::TClientDataSet& dataset, int moduleType,
                                            const std::string& caseCode, int moduleSubKind,
                                            TDateTime caseDate);
// ... the same in two halves: the templates read, then expanded with the case
// code (ExpandFolderTemplates) ...
std::vector<std::string> ReadFolderTemplates(platform::TClientDataSet& dataset, int moduleType,
                                             int moduleSubKind);
std::vector<std::string> ExpandFolderTemplates(const std::vector<std::string>& folderTemplates,
                                               std::string_view caseCode, TDateTime caseDate);
// ... and made once the transaction has committed; failures in one notice.
void MakeCaseFolders(const std::vector<std::string>& paths);
// Both at once.
void CreateCaseFolders(platform::TClientDataSet& dataset, int moduleType, const std::string& caseCode,
                       int moduleSubKind, TDateTime caseDate);

// The first "%zaakjaar%", "%zaakjaarmaand%" and "%zaaknr%" (case ignored) replaced.
std::string ExpandFolderTemplate(std::string_view folderTemplate, std::string_view caseCode,
                                 TDateTime caseDate);
// A local path: present, or created with every missing folder above it.
bool EnsureFolder(const std::string& path);

// Settings items of a module: the folder item pattern (LIKE) and the hyperlink item.
std::optional<std::string> FolderItemPattern(int moduleType, int moduleSubKind);
std::optional<std::string> HyperlinkItem(int moduleType, int moduleSubKind);

// Reads the settings through the caller's working dataset (not owned).
class TCaseFolderSettings {
public:
    virtual ~TCaseFolderSettings() = default;
    virtual void Bind(platform::TClientDataSet& dataset) { dataset_ = &dataset; }

protected:
    platform::TClientDataSet* dataset_ = nullptr;
};

class TDefaultHyperlink : public TCaseFolderSettings {
public:
    std::string Hyperlink(int moduleType, const std::string& caseCode, int moduleSubKind, TDateTime caseDate);
    std::string Template(int moduleType, int moduleSubKind);
    // The statement Template reads with; nullopt when the module kind has no hyperlink.
    struct TQuery {
        std::string sql;
        platform::TDbParams params;
    };
    static std::optional<TQuery> TemplateQuery(int moduleType, int moduleSubKind);
};

class TCaseFolders : public TCaseFolderSettings {
public:
    std::vector<std::string> CollectFolders(int moduleType, const std::string& caseCode, int moduleSubKind,
                                            TDateTime caseDate);
    std::vector<std::string> FolderTemplates(int moduleType, int moduleSubKind);
    // Makes every folder it can; the ones it cannot, in the order given.
    static std::vector<std::string> MakeFolders(const std::vector<std::string>& paths,
                                                const TFolderMappings& mappings, const std::string& homeDir);
    // "Aanmaken map is mislukt!", two line breaks, then each path with its line break.
    static std::string FailureNotice(const std::vector<std::string>& failedPaths);
};

}  // namespace fenk
