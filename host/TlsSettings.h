#pragma once
// Section [TLS] of FENK.INI: the listener's certificate and the clients it admits.
#include <string>
#include <vector>

#include "infrastructure/IniFile.h"

namespace fenk::host {

// Keys: Certificate and PrivateKey (PEM files; with both set the listener
// speaks TLS only), ClientCA (PEM bundle of the CAs that sign client
// certificates), RequireClientCertificate (T/F, default F), AllowedSubjects
// (';'-separated; an entry is a subject serialNumber or a whole subject in
// RFC 4514 form). Relative paths are taken from the home directory.
struct TTlsSettings {
    std::string certificate;
    std::string privateKey;
    std::string clientCa;
    bool requireClientCertificate = false;
    std::vector<std::string> allowedSubjects;

    bool Enabled() const { return !certificate.empty(); }
    // A client must show a certificate: asked for, or implied by a subject list.
    bool ClientCertificateNeeded() const { return requireClientCertificate || !allowedSubjects.empty(); }
};

// Reads [TLS]; an incomplete or contradictory section is an error in *error
// that names the keys.
bool ReadTlsSettings(const TIniFile& ini, const std::string& homeDir, TTlsSettings* settings,
                     std::string* error);

}  // namespace fenk::host
