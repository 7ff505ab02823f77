/*
 * Turns the [TLS] section into a TTlsSettings, making paths absolute and splitting the subject
 * list. The values are collected in a local copy and checked as a whole, so the caller's settings
 * change only when the section is usable.
 */
#include "TlsSettings.h"

#include <filesystem>

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

constexpr const char* kSection = "TLS";

std::string FilePath(const TIniFile& ini, const char* key, const std::string& homeDir) {
    const std::string value = ini.ReadString(kSection, key, "");
    // An empty value must stay empty: joined to the home directory it would look like a configured
    // file, and Enabled() would be true.
    if (value.empty()) return value;
    const std::filesystem::path path(value);
    // With home /srv/fenk/, the value tls/../cert.pem becomes /srv/fenk/cert.pem.
    return path.is_absolute() ? value : (std::filesystem::path(homeDir) / path).lexically_normal().string();
}

std::vector<std::string> SubjectList(const std::string& text) {
    std::vector<std::string> subjects;
    std::size_t start = 0;
    // For "A;;B" the entries are A, an empty one that is skipped, and B. There, end is the text
    // size 4, so start becomes 5 and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::string entry = Trim(std::string_view(text).substr(start, end - start));
        if (!entry.empty()) subjects.push_back(std::move(entry));
        start = end + 1;
    }
    return subjects;
}

std::string Missing(const char* key, const char* because) {
    return std::string("[") + kSection + "] " + key + " is not set, but " + because;
}

// The combinations that cannot work, named by their keys.
std::string Contradiction(const TTlsSettings& tls) {
    // Checked first, so that from here on Enabled() means both files are set, not just the
    // certificate.
    if (tls.certificate.empty() != tls.privateKey.empty())
        return tls.certificate.empty() ? Missing("Certificate", "PrivateKey is")
                                       : Missing("PrivateKey", "Certificate is");
    if (!tls.Enabled() && (!tls.clientCa.empty() || tls.ClientCertificateNeeded()))
        return Missing("Certificate", "client certificates are configured");
    if (tls.ClientCertificateNeeded() && tls.clientCa.empty())
        return Missing("ClientCA", tls.requireClientCertificate ? "RequireClientCertificate=T"
                                                                : "AllowedSubjects is set");
    return {};
}

}  // namespace

bool ReadTlsSettings(const TIniFile& ini, const std::string& homeDir, TTlsSettings* settings,
                     std::string* error) {
    TTlsSettings tls;
    tls.certificate = FilePath(ini, "Certificate", homeDir);
    tls.privateKey = FilePath(ini, "PrivateKey", homeDir);
    tls.clientCa = FilePath(ini, "ClientCA", homeDir);
    const std::string require = ini.ReadString(kSection, "RequireClientCertificate", "F");
    // T and F are accepted in either case, as are 1 and 0; an empty value counts as F. Other text
    // is an error rather than a silent F.
    if (SameText(require, "T") || require == "1") {
        tls.requireClientCertificate = true;
    } else if (!SameText(require, "F") && require != "0" && !require.empty()) {
        *error = std::string("[") + kSection + "] RequireClientCertificate=" + require + ": must be T or F";
        return false;
    }
    tls.allowedSubjects = SubjectList(ini.ReadString(kSection, "AllowedSubjects", ""));
    if (std::string why = Contradiction(tls); !why.empty()) {
        *error = why;
        return false;
    }
    *settings = std::move(tls);
    return true;
}

}  // namespace fenk::host
