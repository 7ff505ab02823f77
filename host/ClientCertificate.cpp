/*
 * Reads from a client certificate the two texts that can admit it, the printed subject and the
 * serialNumber attribute, and compares them with the configured entries. SubjectAllowed works on
 * what ReadCertificateName returns and compares exactly, including case and the order of the
 * subject's parts. Without a certificate the name stays empty and matches no entry.
 */
#include "ClientCertificate.h"

#include <openssl/bio.h>

#include <algorithm>
#include <memory>

namespace fenk::host {
namespace {

struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::string SubjectText(X509_NAME* name) {
    std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
    // RFC 2253 order and escaping (what RFC 4514 keeps), but UTF-8 as it is
    // instead of \XX escapes for every byte above 127.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::string> SerialNumber(X509_NAME* name) {
    // Starting from -1 finds the first such attribute; later ones are not looked at.
    const int index = X509_NAME_get_index_by_NID(name, NID_serialNumber, -1);
    if (index < 0) return std::nullopt;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0) return std::nullopt;
    std::string serial(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    // The conversion allocated this buffer, and the caller has to free it.
    OPENSSL_free(utf8);
    return serial;
}

}  // namespace

TCertificateName ReadCertificateName(X509* certificate) {
    TCertificateName name;
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    if (subject == nullptr) return name;
    name.subject = SubjectText(subject);
    name.serialNumber = SerialNumber(subject);
    return name;
}

bool SubjectAllowed(const std::vector<std::string>& allowedSubjects, const TCertificateName& name) {
    return std::any_of(allowedSubjects.begin(), allowedSubjects.end(), [&name](const std::string& entry) {
        // A subject that could not be printed is empty; the test on it keeps an empty entry from
        // matching that.
        return (name.serialNumber && entry == *name.serialNumber) ||
               (!name.subject.empty() && entry == name.subject);
    });
}

}  // namespace fenk::host
