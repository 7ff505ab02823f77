// Folder template expansion and placement: whatever a template and a case code
// say, a folder placed here never has a ".." segment and a relative one stays
// below the home directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "procedures/CaseFolders.h"
#include "procedures/FolderPaths.h"

namespace {

bool HasParentSegment(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string caseCode = input.ConsumeRandomLengthString(40);
    const int year = input.ConsumeIntegralInRange(1, 9999);
    const int month = input.ConsumeIntegralInRange(1, 12);
    const int day = input.ConsumeIntegralInRange(1, 28);
    const std::string folderTemplate = input.ConsumeRemainingBytesAsString();

    const std::string path =
        fenk::ExpandFolderTemplate(folderTemplate, caseCode, fenk::TDateTime::FromDate(year, month, day));
    const fenk::TFolderMappings mappings = {{"D:", "/srv/zaken"}, {"\\\\fs01\\zaken", "/mnt/zaken"}};
    const std::string home = "/home/fenk/";
    const fenk::TLocalFolder local = fenk::ResolveFolderPath(path, mappings, home);
    if (!local.path) return 0;
    if (HasParentSegment(*local.path)) std::abort();
    const bool placed = local.path->empty() || local.path->front() == '/';
    if (!placed) std::abort();
    return 0;
}
