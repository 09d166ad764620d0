#pragma once
// The local certificate authority and the per-host certificates of secured sites, made with OpenSSL's API.
#include <QString>

#include <expected>

namespace plix::tool {

struct CertificateAuthority {
    QString certificatePath;  // <site-tool folder>/CA/PlixCA.crt
    QString keyPath;          // <site-tool folder>/CA/PlixCA.key, mode 0600
    bool created = false;     // made by this call
};

// The authority below the site-tool folder (ending in "/"), made once: a P-256 key and a self-signed certificate
// valid for ten years. An existing pair is reused when it loads and belongs together.
std::expected<CertificateAuthority, QString> ensureCertificateAuthority(const QString& siteToolFolder);

// A certificate for host and *.host signed by the authority, written to certificatePath with its key (0600) at
// keyPath.
std::expected<void, QString> issueCertificate(const CertificateAuthority& authority, const QString& host,
                                              const QString& certificatePath, const QString& keyPath);

}  // namespace plix::tool
