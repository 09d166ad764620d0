#pragma once
// The site tool's configuration (config/tessik/config.json): the local top-level domain, the loopback address,
// the sharing tool and the parked folders whose sub-folders are served as sites. The product's command-line tool
// and the tunnel client read and write the same file, and read the certificates and per-site web-server folders
// beside it.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace plix {

struct TessikConfig {
    QString tld;
    QString loopback;
    std::optional<QString> shareTool;
    QStringList paths;

    friend bool operator==(const TessikConfig&, const TessikConfig&) = default;

    // What a missing or unusable file stands for: "test", "127.0.0.1", "ravlin" and no parked folders.
    static TessikConfig defaults();

    // `tld`, `loopback` and `paths` are required; "share-tool" is read when present and not null. The error says
    // why not.
    static std::expected<TessikConfig, QString> decode(const QByteArray& bytes);
    // Pretty-printed in the platform's form, keys in field order, "share-tool" left out when absent.
    QByteArray encode() const;

    // <base>/config/tessik/, created when missing.
    static QString folder();
    // folder + "config.json", read anew on every call; any failure gives `defaults()`.
    static TessikConfig load(const QString& folder = TessikConfig::folder());

    enum class SaveError {
        fileMissing,  // the bootstrap has not created the file yet: nothing is written
        keepAsideFailed,  // the file there does not decode and could not be moved aside: it is left as it is
        writeFailed,
    };
    // Replaces the record's four keys in the file and keeps every other key, in place (the other programs
    // sharing the file keep their settings). A file that exists but does not decode is first moved aside to
    // "config.json.invalid-<time>" and reported, so that nothing the user wrote is lost.
    // The application's own saves go through saveSiteToolConfiguration (app/sites), which keeps nginx's site map
    // in step with the parked folders.
    std::expected<void, SaveError> save(const QString& folder = TessikConfig::folder()) const;
};

// Names of the sites holding a certificate "<name>.<tld>.crt" in the "Certificates" folder, in the order the
// file system lists them; empty when the folder cannot be read (the reason is printed).
QStringList securedSiteNames(const QString& tld);

// The digits of the PHP version the host ("blog.test") is isolated to ("84"), from the marker line the
// command-line tool puts first in the host's file in the "Nginx" folder; none when the site is not isolated.
std::optional<QString> isolatedPhpVersion(const QString& host);
// The same with the "Nginx" folder (ending in "/") worked out once by a caller that asks for many hosts.
std::optional<QString> isolatedPhpVersion(const QString& host, const QString& nginxFolder);

}  // namespace plix
