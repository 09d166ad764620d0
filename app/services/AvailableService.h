#pragma once
// One installable service build of the catalogue, with its download state, and the five catalogue tabs. An entry
// installs below the services root (servicesDataRoot, <base>/shared/services/): <root>/<type>/<version>/ is the
// extracted build, and <root>/<type>/<version>.zip the downloaded archive while an install runs.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace plix {

enum class AvailableServiceCategory { database, cacheAndQueue, broadcasting, search, storage };

// The five cases in order.
const QList<AvailableServiceCategory>& allAvailableServiceCategories();
// The case name ("cacheAndQueue").
QString rawValue(AvailableServiceCategory category);
// Exactly the five case names; none for anything else.
std::optional<AvailableServiceCategory> availableServiceCategory(const QString& rawValue);
// The catalogue category keys a tab collects.
QSet<QString> catalogueKeys(AvailableServiceCategory category);

// The "source" text of a build that comes from the distribution's installed programs rather than a download.
inline const QString distributionSourcePrefix = QStringLiteral("distribution:");

class AvailableService : public QObject {
    Q_OBJECT
public:
    // The placeholder entry: every text empty, no categories, available to everyone, nothing downloading.
    explicit AvailableService(QObject* parent = nullptr);
    ~AvailableService() override;

    QString type;
    QString label;
    QStringList categories;
    QString version;
    QString defaultPort;
    QString source;
    bool isAvailableForEveryone = true;
    // The archive's SHA-256 as the catalogue gives it (64 hexadecimal digits, lower-cased); none: unchecked.
    std::optional<QByteArray> sha256;
    // For a distribution build: the programs linked into the version folder, by path relative to it.
    QList<std::pair<QString, QString>> distributionLinks;

    double downloadProgress() const { return downloadProgress_; }
    bool downloading() const { return downloading_; }
    void setDownloadProgress(double progress);
    void setDownloading(bool downloading);

    QString id() const { return version; }
    // Same type and version.
    bool sameEntry(const AvailableService& other) const { return type == other.type && version == other.version; }
    bool isDistributionBuild() const { return source.startsWith(distributionSourcePrefix); }
    // The version shown in pickers: "RELEASE." dropped; a "v" before a numeric start without "-".
    QString displayVersion() const;

    // <root>/<type>/ (created), when type and version may each name one folder (StoredService::isValidVersion: never
    // "", "." or "..", never a "/"); otherwise why not.
    std::expected<QString, QString> typeFolder() const;
    // <root>/<type>/<version> and <root>/<type>/<version>.zip; empty when typeFolder fails.
    QString versionFolder() const;
    QString archivePath() const;
    // Whether the version folder exists (the folders above it are created).
    bool isInstalled() const;

    // Streams the archive into a private temporary file beside the destination and renames it there (mode 0755)
    // only when the whole body arrived with status 200, fitted the size limit and matched sha256 when one is given.
    // The source must be https (http only on loopback). Runs on the main thread; the completion gets the result.
    void download(const QUrl& sourceUrl, const QString& destination, std::function<void(bool)> completion,
                  std::function<void(double)> progress = {});
    // The continuation of download: extracts the ZIP archive into a private temporary folder beside the version
    // folder, sets the execute bits of its regular files, renames it into place and deletes the archive. Nothing
    // is renamed into place unless every entry was extracted inside the folder.
    void installDownloadedArchive(bool succeeded, const QString& archive, std::function<void(bool)> completion);
    // The whole install: nothing when installed; a distribution build links its programs into the version
    // folder; otherwise download, then installDownloadedArchive. One install per type and version at a time: a
    // second one ends at once with false. The completion runs on the main thread.
    void install(std::function<void(bool)> completion, std::function<void(double)> progress = {});

    // The largest archive a download accepts (bytes).
    static inline std::int64_t maximumDownloadBytes = std::int64_t(4) << 30;

signals:
    void downloadProgressChanged(double progress);
    void downloadingChanged(bool downloading);

private:
    void linkDistributionBuild(std::function<void(bool)> completion);

    double downloadProgress_ = 0;
    bool downloading_ = false;
    class Download;
    Download* download_ = nullptr;
};

enum class ArchiveFormat { zip, tarGz };

// Extracts the archive into the empty folder target with libarchive's secure flags: no absolute paths, no "..",
// nothing written through a symbolic link, and no symbolic or hard link whose target leaves target; only files,
// folders and links, never with set-id bits. With topFolder every entry must lie in that one folder and no link
// may lead out of it. A ZIP's regular files get execute bits where they have read bits (it keeps no modes). The
// first refused or failed entry ends it.
std::expected<void, QString> extractArchive(const QString& archive, const QString& target, ArchiveFormat format,
                                            const QString& topFolder = {});

}  // namespace plix
