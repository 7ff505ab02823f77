// [TLS] settings and the client certificate's name as AllowedSubjects sees it.
#include <gtest/gtest.h>

#include <memory>

#include "ClientCertificate.h"
#include "TlsSettings.h"

namespace fenk::host {
namespace {

// Certificates from X509_new belong to OpenSSL's allocator, so unique_ptr has to release them with
// X509_free; plain delete would be undefined here.
struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// An unsigned certificate is enough: only its subject is read.
std::unique_ptr<X509, TX509Free> WithSubject(
    const std::vector<std::pair<const char*, std::string>>& entries) {
    std::unique_ptr<X509, TX509Free> certificate(X509_new());
    // The name is an internal pointer into the certificate. Entries are added in place, and it
    // must not be freed separately.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (const auto& [field, value] : entries) {
        // Length -1 takes the value up to its terminating NUL, location -1 appends, and set 0
        // gives each entry its own RDN. The certificate therefore holds the entries in the order
        // of the list.
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    return certificate;
}

// RFC 4514 writes the last RDN first, so entries added as C, O, serialNumber, CN come out as CN
// first and C last. The comma inside the O value is escaped with a backslash to keep it apart from
// the separators, while é stays plain UTF-8.
TEST(ClientCertificate, SubjectInRfc4514FormAndSerialNumber) {
    const auto certificate = WithSubject({{"C", "NL"},
                                          {"O", "Gemeente 's-Hertogenbosch, afd. Vergunningen"},
                                          {"serialNumber", "00000001"},
                                          {"CN", "Zaaksysteem é"}});
    const TCertificateName name = ReadCertificateName(certificate.get());
    EXPECT_EQ(name.subject,
              "CN=Zaaksysteem é,serialNumber=00000001,O=Gemeente 's-Hertogenbosch\\, afd. "
              "Vergunningen,C=NL");
    EXPECT_EQ(name.serialNumber, "00000001");

    // The temporary certificate is freed at the end of this statement, so the check below reads
    // the result after its source has gone.
    const TCertificateName plain = ReadCertificateName(WithSubject({{"CN", "x"}}).get());
    EXPECT_FALSE(plain.serialNumber);
}

TEST(ClientCertificate, AllowedBySerialNumberOrWholeSubjectOnly) {
    TCertificateName name{"CN=client,serialNumber=00000001234,O=Test", std::string("00000001234")};
    EXPECT_TRUE(SubjectAllowed({"99", "00000001234"}, name));
    EXPECT_TRUE(SubjectAllowed({"CN=client,serialNumber=00000001234,O=Test"}, name));
    // Near misses: the tail of the number, a single RDN, the bare CN value, and the right number
    // with a trailing space.
    EXPECT_FALSE(SubjectAllowed({"1234", "CN=client", "client", "00000001234 "}, name));
    EXPECT_FALSE(SubjectAllowed({}, name));
    // A certificate without a subject has an empty name, which would equal an empty list entry if
    // the two were simply compared.
    EXPECT_FALSE(SubjectAllowed({""}, TCertificateName{}));
}

// Puts the section header before the given keys and uses /srv/fenk/ as home. Callers recognise a
// failure by the text in error.
TTlsSettings Read(const std::string& section, std::string* error) {
    TIniFile ini;
    ini.LoadFromText("[TLS]\n" + section);
    TTlsSettings settings;
    ReadTlsSettings(ini, "/srv/fenk/", &settings, error);
    return settings;
}

TEST(TlsSettings, PathsFromTheHomeAndTheSubjectList) {
    std::string error;
    const TTlsSettings tls = Read(
        "Certificate=tls/server.pem\nPrivateKey=/etc/keys/server.key\nClientCA=ca.pem\n"
        "RequireClientCertificate=T\nAllowedSubjects= 00000001234 ; CN=a,O=b ;;\n",
        &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(tls.certificate, "/srv/fenk/tls/server.pem");
    EXPECT_EQ(tls.privateKey, "/etc/keys/server.key");
    EXPECT_EQ(tls.clientCa, "/srv/fenk/ca.pem");
    EXPECT_TRUE(tls.requireClientCertificate);
    // The list is split at semicolons, so the comma within a subject survives. Entries are trimmed
    // and empty ones dropped.
    EXPECT_EQ(tls.allowedSubjects, (std::vector<std::string>{"00000001234", "CN=a,O=b"}));
}

TEST(TlsSettings, SectionsThatCannotWorkNameTheirKeys) {
    // Each section lacks a key that another one needs, except the last, where "ja" is not accepted
    // as a switch value and the message quotes key and value. ClientCA on its own is reported as a
    // missing Certificate.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Certificate=a.pem\n", "PrivateKey is not set"},
        {"PrivateKey=a.key\n", "Certificate is not set"},
        {"ClientCA=ca.pem\n", "Certificate is not set"},
        {"Certificate=a.pem\nPrivateKey=a.key\nRequireClientCertificate=T\n", "ClientCA is not set"},
        {"Certificate=a.pem\nPrivateKey=a.key\nAllowedSubjects=1234\n", "ClientCA is not set"},
        {"Certificate=a.pem\nPrivateKey=a.key\nRequireClientCertificate=ja\n", "RequireClientCertificate=ja"},
    };
    for (const auto& [section, expected] : cases) {
        std::string error;
        Read(section, &error);
        EXPECT_NE(error.find(expected), std::string::npos) << section << " gave: " << error;
    }
}

TEST(TlsSettings, AListOfSubjectsAsksForAClientCertificate) {
    std::string error;
    // RequireClientCertificate is absent here; the subject list alone makes the certificate
    // needed. A ClientCA without a list, as in the next check, does not.
    EXPECT_TRUE(Read("Certificate=a\nPrivateKey=b\nClientCA=c\nAllowedSubjects=1\n", &error)
                    .ClientCertificateNeeded());
    EXPECT_FALSE(Read("Certificate=a\nPrivateKey=b\nClientCA=c\n", &error).ClientCertificateNeeded());
    EXPECT_FALSE(Read("", &error).Enabled());
}

}  // namespace
}  // namespace fenk::host
