// Client certificate names: a subject made of any attributes and values is
// read as one RFC 4514 text that AllowedSubjects matches exactly: the name
// against itself and by its serialNumber, never a name that differs.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ClientCertificate.h"

namespace {

// Aborts instead of using assert, so a broken promise also stops the run in a build with NDEBUG,
// and libFuzzer keeps the input that caused it.
void Check(bool condition) {
    if (!condition) std::abort();
}

struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fenk::host;
    static const int kNids[] = {NID_commonName,         NID_serialNumber,   NID_organizationName,
                                NID_countryName,        NID_localityName,   NID_organizationalUnitName,
                                NID_pkcs9_emailAddress, NID_domainComponent};
    static const int kTypes[] = {MBSTRING_UTF8, MBSTRING_ASC, V_ASN1_PRINTABLESTRING};
    FuzzedDataProvider input(data, size);
    std::unique_ptr<X509, TX509Free> certificate(X509_new());
    // This points into the certificate, which keeps ownership: entries added below change the
    // certificate itself, and the name must not be freed on its own.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Drawn before the loop, which may use up all the remaining input.
    const std::string other = input.ConsumeRandomLengthString(64);
    while (input.remaining_bytes() > 0 && X509_NAME_entry_count(name) < 12) {
        const int nid = kNids[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNids) - 1)];
        const int type = kTypes[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
        const int set = input.ConsumeBool() ? 0 : -1;  // 0: a multi-valued RDN with the last one
        // OpenSSL refuses some values, such as a countryName that is not two characters long. The
        // result is dropped because the certificate then simply lacks that entry.
        const std::string value = input.ConsumeRandomLengthString(64);
        (void)X509_NAME_add_entry_by_NID(name, nid, type,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, set);
    }

    const TCertificateName read = ReadCertificateName(certificate.get());
    // An empty list admits nobody, whatever the name holds.
    Check(!SubjectAllowed({}, read));
    if (!read.subject.empty()) {
        Check(SubjectAllowed({read.subject}, read));
        Check(SubjectAllowed({other, read.subject}, read));
        // One added space must break the match, unless the serialNumber happens to be exactly that
        // longer text.
        Check(!SubjectAllowed({read.subject + " "}, read) || read.serialNumber == read.subject + " ");
    }
    if (read.serialNumber) Check(SubjectAllowed({*read.serialNumber}, read));
    // The condition rules out both ways to match, so what is left must be refused.
    if (other != read.subject && (!read.serialNumber || other != *read.serialNumber))
        Check(!SubjectAllowed({other}, read));
    Check(ReadCertificateName(nullptr).subject.empty());
    return 0;
}
