/*
 * Keeps a local certificate authority limited to one domain, localhost and loopback addresses, and
 * signs site certificates with it through OpenSSL. The authority comes first:
 * ensureCertificateAuthority reuses or writes its key and certificate, and issueCertificate loads
 * both again from the paths in the returned value. Both build on newCertificate, which leaves the
 * issuer, extensions and signature to the caller; the signature must come last because it covers
 * everything else. Failures come back as text, partly taken from OpenSSL's error queue, which is
 * why the code clears that queue after checks that are allowed to fail.
 */
#include "companions/plix/SiteCertificates.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "companions/plix/AtomicFile.h"
#include "companions/plix/SiteNames.h"

namespace plix::tool {
namespace {

// The free function is part of the type, so the pointers below carry no extra state and cannot be
// paired with the wrong function at run time.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// Reports the earliest queued error and drops the rest, so that the next message does not begin
// with a leftover. With an empty queue the text is "unknown error".
QString openSslError(const QString& step) {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(step, QString::fromLatin1(text));
}

Key newKey() { return Key(EVP_EC_gen("P-256")); }

// The callable writes to the memory buffer it is given and returns zero on failure, as OpenSSL's
// PEM writers do.
std::optional<QByteArray> pem(auto write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) return std::nullopt;
    // The data still belongs to the buffer and goes away with it; the byte array takes a copy
    // before that.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    // The context gives access to the keys behind values such as "hash" and "keyid:always", so the
    // public key must be set before this is called. A self-signed certificate is passed as its own
    // issuer.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    // Adding stores a copy at the end of the list, so the extension made here is freed whether or
    // not that worked.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Sixteen random bytes make it practically impossible for two certificates of one authority to
// share a serial number. With the top bit cleared the number also fits in sixteen bytes when
// encoded.
bool randomSerial(X509* certificate) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    if (!number) return false;
    const bool set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return set;
}

Certificate newCertificate(EVP_PKEY* key, const QString& commonName, long days) {
    Certificate certificate(X509_new());
    // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !randomSerial(certificate.get())) return nullptr;
    // Starting an hour in the past lets a client whose clock runs slightly behind accept a new
    // certificate at once. For a site this makes 397 days and one hour, still under the 398-day
    // limit.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 24 * 3600);
    // This name is part of the certificate, so the entries added below change it in place and
    // nothing has to be freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Plix"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                               -1, 0);
    // The certificate takes its own reference to the key; the caller goes on owning the one it
    // passed.
    if (X509_set_pubkey(certificate.get(), key) != 1) return nullptr;
    return certificate;
}

// An empty result means success. Both texts are encoded before either file is written, so an
// encoding failure leaves the files on disk as they were.
std::optional<QString> writePair(const QString& certificatePath, X509* certificate, const QString& keyPath,
                                 EVP_PKEY* key) {
    // No cipher is given, so the key is stored unencrypted and the file mode 0600 is what keeps it
    // to its owner.
    auto keyText =
        pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    auto certificateText = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
    if (!keyText || !certificateText) return openSslError(QStringLiteral("The certificate could not be encoded"));
    // The key first: a certificate without its key would count as secured.
    if (auto error = writeFileAtomically(keyPath, *keyText, 0600)) return error;
    return writeFileAtomically(certificatePath, *certificateText, 0644);
}

// Null stands for a missing file as well as for one without a readable key. The reason stays in
// the error queue for the caller to report or clear.
Key loadKey(const QString& path) {
    Bio bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    if (!bio) return nullptr;
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Certificate loadCertificate(const QString& path) {
    Bio bio(BIO_new_file(QFile::encodeName(path).constData(), "r"));
    if (!bio) return nullptr;
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Loopback addresses only, as address and mask: 127.0.0.0/8 and ::1.
constexpr const char* kPermittedAddresses =
    "permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// For "test" the text begins "critical,permitted;DNS:test,permitted;DNS:localhost"; a DNS entry
// covers the name itself and all names below it.
QByteArray nameConstraints(const QString& tld) {
    return ("critical,permitted;DNS:" + tld + ",permitted;DNS:localhost," + kPermittedAddresses).toUtf8();
}

// Whether the certificate carries critical name constraints whose permitted DNS names include the domain.
bool permitsDomain(X509* certificate, const QString& tld) {
    // OpenSSL sets this to 1 for a critical extension, 0 for one that is not, and a negative
    // number when it is absent or occurs more than once.
    int critical = 0;
    auto* constraints =
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_name_constraints, &critical, nullptr));
    ERR_clear_error();
    if (!constraints) return false;
    bool permitted = false;
    for (int i = 0; critical == 1 && i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
        if (name->type != GEN_DNS) continue;
        const ASN1_IA5STRING* dns = name->d.dNSName;
        // The comparison is exact: for "test" an entry "test" counts, but "app.test" or ".test"
        // does not.
        permitted = permitted || QByteArray(reinterpret_cast<const char*>(dns->data), dns->length) == tld.toUtf8();
    }
    NAME_CONSTRAINTS_free(constraints);
    return permitted;
}

// The certificates in the folder that the authority's key signed.
int signedBy(X509* authority, const QString& certificatesFolder) {
    // Borrowed from the authority's certificate, so it must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(authority);
    int count = 0;
    for (const QString& name : QDir(certificatesFolder).entryList({QStringLiteral("*.crt")}, QDir::Files)) {
        // A file that cannot be read as a certificate is left out of the count. Failed checks
        // leave errors behind, which are cleared once after the loop.
        Certificate certificate = loadCertificate(certificatesFolder + "/" + name);
        if (certificate && key && X509_verify(certificate.get(), key) == 1) ++count;
    }
    ERR_clear_error();
    return count;
}

}  // namespace

std::expected<CertificateAuthority, QString> ensureCertificateAuthority(const QString& siteToolFolder,
                                                                        const QString& tld) {
    // The domain goes into the constraints' configuration text: a name and nothing else.
    if (auto error = hostNameError(tld)) return std::unexpected(*error);
    // The folder name is joined without a separator, so siteToolFolder has to end with a slash;
    // the same holds for "Certificates" below.
    const QString folder = siteToolFolder + "CA";
    if (!QDir().mkpath(folder))
        return std::unexpected(QStringLiteral("The folder %1 could not be created.").arg(folder));
    // Applied on every call, so a folder that already existed is also set back to owner-only
    // access.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CertificateAuthority authority{folder + "/PlixCA.crt", folder + "/PlixCA.key", false, false, std::nullopt};
    {
        Key key = loadKey(authority.keyPath);
        Certificate certificate = loadCertificate(authority.certificatePath);
        // The pair is considered for reuse only when both files load and belong together.
        // Otherwise a new pair is made, with replaced left false.
        if (key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1) {
            if (permitsDomain(certificate.get(), tld)) return authority;
            // Made before it carried name constraints, or for another domain. Replacing it would leave every site
            // certificate it signed untrusted, so it is replaced only when there are none.
            if (const int dependents = signedBy(certificate.get(), siteToolFolder + "Certificates"); dependents > 0) {
                const QString depend = dependents == 1 ? QStringLiteral("a site certificate depends")
                                                       : QStringLiteral("%1 site certificates depend").arg(dependents);
                authority.notice =
                    QStringLiteral(
                        "The Plix certificate authority %1 does not limit itself to .%2 and localhost: trusted "
                        "system-wide, it could vouch for other sites. It was kept, because %3 on it; to replace "
                        "it, unsecure those sites, remove %1 and its key, and secure the sites again.")
                        .arg(authority.certificatePath, tld, depend);
                return authority;
            }
            // Seen by the caller only if the new pair is written, since every later failure
            // returns an error instead of this value.
            authority.replaced = true;
        }
        // Loading files that do not exist yet queues errors, which would otherwise turn up as the
        // reason for a later failure.
        ERR_clear_error();
    }
    Key key = newKey();
    if (!key) return std::unexpected(openSslError(QStringLiteral("The authority's key could not be made")));
    Certificate certificate = newCertificate(key.get(), QStringLiteral("Plix Local Certificate Authority"), 3650);
    if (!certificate)
        return std::unexpected(openSslError(QStringLiteral("The authority's certificate could not be made")));
    // Issuer and subject are the same name, because the authority signs itself.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509* c = certificate.get();
    const QByteArray constraints = nameConstraints(tld);
    // With pathlen:0 the authority can sign site certificates but no further authorities beneath
    // it. The chain stops at the first step that fails, and signing, which returns 0 on failure,
    // is its last step.
    if (!addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(c, c, NID_name_constraints, constraints.constData()) ||
        !addExtension(c, c, NID_subject_key_identifier, "hash") || X509_sign(c, key.get(), EVP_sha256()) == 0) {
        return std::unexpected(openSslError(QStringLiteral("The authority's certificate could not be signed")));
    }
    if (auto error = writePair(authority.certificatePath, c, authority.keyPath, key.get()))
        return std::unexpected(*error);
    authority.created = true;
    return authority;
}

std::expected<void, QString> issueCertificate(const CertificateAuthority& authority, const QString& host,
                                              const QString& certificatePath, const QString& keyPath) {
    // Read from disk on each call, so the authority's files must already be written when a site is
    // secured.
    Key caKey = loadKey(authority.keyPath);
    Certificate caCertificate = loadCertificate(authority.certificatePath);
    if (!caKey || !caCertificate)
        return std::unexpected(openSslError(QStringLiteral("The certificate authority could not be read")));
    Key key = newKey();
    if (!key) return std::unexpected(openSslError(QStringLiteral("The site's key could not be made")));
    // Browsers refuse server certificates valid for more than 398 days.
    Certificate certificate = newCertificate(key.get(), host, 397);
    if (!certificate) return std::unexpected(openSslError(QStringLiteral("The site's certificate could not be made")));
    X509* c = certificate.get();
    X509_set_issuer_name(c, X509_get_subject_name(caCertificate.get()));
    // For "blog.test" this gives "DNS:blog.test,DNS:*.blog.test". The wildcard stands for a single
    // label: it matches api.blog.test but not v1.api.blog.test, nor blog.test itself, which is why
    // both are listed.
    const QByteArray names = ("DNS:" + host + ",DNS:*." + host).toUtf8();
    // The authority's certificate is passed as issuer so that the authority key identifier is
    // taken from it; "always" turns a missing one into an error.
    if (!addExtension(c, caCertificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(c, caCertificate.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(c, caCertificate.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(c, caCertificate.get(), NID_subject_alt_name, names.constData()) ||
        !addExtension(c, caCertificate.get(), NID_subject_key_identifier, "hash") ||
        !addExtension(c, caCertificate.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(c, caKey.get(), EVP_sha256()) == 0) {
        return std::unexpected(openSslError(QStringLiteral("The site's certificate could not be signed")));
    }
    if (auto error = writePair(certificatePath, c, keyPath, key.get())) return std::unexpected(*error);
    return {};
}

}  // namespace plix::tool
