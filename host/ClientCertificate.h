#pragma once
// A TLS client certificate's subject, and whether AllowedSubjects admits it.
#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

namespace fenk::host {

struct TCertificateName {
    std::string subject;                      // RFC 4514, e.g. "CN=client one,O=Test" (UTF-8 kept)
    std::optional<std::string> serialNumber;  // the subject's serialNumber attribute (OID 2.5.4.5)
};

TCertificateName ReadCertificateName(X509* certificate);

// True when one entry equals the serialNumber attribute or the whole subject.
bool SubjectAllowed(const std::vector<std::string>& allowedSubjects, const TCertificateName& name);

}  // namespace fenk::host
