#pragma once
// The local certificate authority and the per-host certificates of secured sites, made with OpenSSL's API.
#include <QString>

#include <expected>
#include <optional>

namespace plix::tool {

struct CertificateAuthority {
    QString certificatePath;  // <site-tool folder>/CA/PlixCA.crt
    QString keyPath;  // <site-tool folder>/CA/PlixCA.key, mode 0600
    bool created = false;  // made by this call
    bool replaced = false;  // made by this call in place of one without fitting name constraints
    // Why an authority without fitting name constraints was kept, for the user.
    std::optional<QString> notice;
};

// The authority below the site-tool folder (ending in "/"), made once: a P-256 key and a self-signed certificate
// valid for ten years whose critical name constraints permit only DNS names in the top-level domain and
// "localhost", and the loopback addresses, so that trusting it system-wide cannot vouch for any other site. An
// existing pair is reused when it loads, belongs together and permits the domain. One that does not (made before
// it carried constraints, or for another domain) is made again when no certificate in Certificates/ was signed
// by it; otherwise it is kept, with a notice saying why.
std::expected<CertificateAuthority, QString> ensureCertificateAuthority(const QString& siteToolFolder,
                                                                        const QString& tld);

// A certificate for host and *.host signed by the authority, written to certificatePath with its key (0600) at
// keyPath.
std::expected<void, QString> issueCertificate(const CertificateAuthority& authority, const QString& host,
                                              const QString& certificatePath, const QString& keyPath);

}  // namespace plix::tool
