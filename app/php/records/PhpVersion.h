#pragma once
// Observable records of one PHP version and one Node.js release line, as the version catalogues hold them.
#include <QObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>
#include "app/php/records/NodeVersion.h"

namespace plix {

class PhpVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
public:
    explicit PhpVersion(QString version, QObject* parent = nullptr, std::optional<QString> completeVersion = {});
    ~PhpVersion() override;

    QString version() const { return m_version; }
    const std::optional<QString>& completeVersion() const { return m_completeVersion; }
    // The version without its dot: "8.4" → "84", as in the binaries' names php84 and php84-fpm.
    QString digits() const;
    // <base>/bin/php<digits> and <base>/bin/php<digits>-fpm (the bin folder is made when missing).
    QString cliBinaryPath() const;
    QString fpmBinaryPath() const;
    // <base>/config/php/<digits>/ (not made here), where the version's php.ini lives.
    QString configFolderPath() const;
    // True when both php<digits> and php<digits>-fpm are in the bin folder of the base folder.
    bool isInstalled() const;

    // The distribution's own binaries of this version, below the system root: /usr/bin/php<X.Y> and
    // /usr/sbin/php-fpm<X.Y>. None when either is missing or not executable.
    struct DistributionBinaries {
        QString cli;
        QString fpm;
    };
    std::optional<DistributionBinaries> distributionBinaries() const;

    // Observable state; every setter emits its signal and runs on the main thread.
    bool downloading() const { return m_downloading; }
    bool downloadingCli() const { return m_downloadingCli; }
    double downloadProgress() const { return m_downloadProgress; }
    bool updateAvailable() const { return m_updateAvailable; }
    const std::optional<QString>& installedVersion() const { return m_installedVersion; }
    qint64 internalVersion() const { return m_internalVersion; }
    void setDownloading(bool downloading, bool cli);
    void setDownloadProgress(double progress);
    void setUpdateAvailable(bool available);
    // Stores "installed_<version>" (a value) or removes it (none).
    void setInstalledVersion(const std::optional<QString>& installed);
    // Stores "installed_internal_<version>".
    void setInternalVersion(qint64 internalVersion);
    void clearInternalVersion();

    // The operations below are defined with the downloads and services they drive (app/php); callers link app_php.

    // Installs (or updates) both binaries: links the distribution's binaries when it has this version, else
    // downloads them from the PHP download host. Returns at once; the completion gets whether both are in place.
    // A second install of the same version while one runs ends at once with false.
    void install(std::function<void(bool)> completion = {}, std::function<void(double)> progress = {});
    // Removes both binaries and the configuration folder; the completion runs on the main thread.
    void deleteVersion(std::function<void()> completion = {});
    // Asks the update API whether a newer build exists and sets updateAvailable; not installed: false at once.
    void checkForUpdate(std::function<void(bool)> completion);
    // The update API's answer text, or the reason it could not be had.
    void fetchUpdateInfo(std::function<void(std::expected<QString, QString>)> completion);

    // "installed_" + version and "installed_internal_" + version.
    QString installedKey() const { return QStringLiteral("installed_") + m_version; }
    QString internalKey() const { return QStringLiteral("installed_internal_") + m_version; }

    // The install that runs now, if any (one per version at a time).
    bool beginInstall();
    void endInstall();
    // Why the last install failed ("PHP 8.3 is not offered by this system's packages"); empty after one that worked.
    const QString& installFailure() const { return m_installFailure; }
    void setInstallFailure(const QString& reason) { m_installFailure = reason; }

signals:
    void downloadStateChanged();
    void updateAvailableChanged(bool available);
    void installedVersionChanged();

private:
    QString m_version;
    std::optional<QString> m_completeVersion;
    bool m_downloading = false;
    bool m_downloadingCli = false;
    double m_downloadProgress = 0;
    bool m_updateAvailable = false;
    std::optional<QString> m_installedVersion;
    qint64 m_internalVersion = 1;
    bool m_installing = false;
    QString m_installFailure;
};

// Links, for every supported version not installed in the base folder (or installed by an earlier such link), the
// distribution's binaries of that version into <base>/bin, so a first start runs a PHP the machine has. Returns the
// versions it linked.
QStringList linkDistributionPhpVersions();
// Makes <base>/bin/php<digits> a wrapper of the given CLI that reads Plix's ini files of the version, and
// php<digits>-fpm a link to the given FPM, each replaced in one step. A version linked by an earlier start gets the
// current wrapper (linkDistributionPhpVersions).
bool linkPhpBinaries(const PhpVersion& version, const PhpVersion::DistributionBinaries& binaries, QString* error);
// The wrapper's text, starting with "#!/bin/sh" and a line with kCliWrapperMarker.
inline const QString kCliWrapperMarker = QStringLiteral("# Plix's PHP ");
QString cliWrapperText(const PhpVersion& version, const QString& cli);

// Whether candidate is newer than installed (no installed version: true). A leading "v" is ignored; the core
// before the first "-" is compared with numbers compared as numbers; equal cores make a release newer than a
// pre-release.
bool isNewerVersion(const QString& candidate, const std::optional<QString>& installed);

// Text comparison in which runs of digits compare as numbers: "8.10" after "8.9". Negative, zero or positive.
int compareNumeric(const QString& a, const QString& b);

}  // namespace plix
