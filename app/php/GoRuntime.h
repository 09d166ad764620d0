#pragma once
// The one model of the Go toolchain: where the go command is and which version it reports, whether the Go
// project lists a newer stable release, and installing that release's Linux archive for the user: checked against
// the release list's checksum and unpacked into the base folder's shared/go, with go and gofmt linked into its bin
// folder. Go needs no root, so nothing of it passes through the privileged helper. Lives on the main thread; its
// waits run elsewhere.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include "app/php/GoToolchain.h"
#include "app/php/ToolchainState.h"

namespace plix {

struct GoRelease {
    QString version;  // without "go": 1.23.4
    QString filename;  // go1.23.4.linux-amd64.tar.gz
    QString sha256;  // lower case
    bool operator==(const GoRelease&) const = default;
};

class GoRuntime : public QObject {
    Q_OBJECT

public:
    struct Installation {
        enum class Kind { unknown, missing, installed };
        Kind kind = Kind::unknown;
        GoToolchain toolchain;  // when installed
        std::optional<QString> version;  // when installed and read
        static Installation installed(GoToolchain toolchain, std::optional<QString> version) {
            return {Kind::installed, std::move(toolchain), std::move(version)};
        }
        static Installation missing() { return {Kind::missing, {}, std::nullopt}; }
        bool operator==(const Installation&) const = default;
    };
    enum class Activity { idle, installing, updating };
    using UpdateCheck = ToolchainUpdateCheck;
    using Failure = ToolchainFailure;
    struct InstallerError {
        enum class Kind { download, noRelease, checksumMismatch, system };
        Kind kind = Kind::download;
        int status = 0;  // download: the HTTP status, 0 when the answer was not HTTP
        QString detail;  // system: the network's or file system's own description
        // The text shown as the failure's output; the download site's host name begins the first two.
        QString description(const QString& host) const;
    };

    static GoRuntime& shared();
    explicit GoRuntime(QObject* parent = nullptr);

    const Installation& installation() const { return installation_; }
    Activity activity() const { return activity_; }
    const std::optional<QString>& phase() const { return phase_; }
    // The version handed to the user to finish installing elsewhere; the installation here always finishes
    // itself, so it stays none (a refresh clears it as the views expect).
    const std::optional<QString>& openedInstaller() const { return openedInstaller_; }
    const UpdateCheck& updateCheck() const { return updateCheck_; }
    const std::optional<Failure>& failure() const { return failure_; }

    // Each calls `done` on the main thread when it has finished (also when it did nothing).
    // Detects the toolchain and its version again.
    void refresh(std::function<void()> done = {});
    // For the toolchain Plix installed (its go resolves below officialInstallFolder), looks up the latest stable release.
    void checkForUpdates(std::function<void()> done = {});
    // Installs or updates to the latest stable release; nothing unless idle.
    void install(std::function<void()> done = {});

    // "go version" of the toolchain, with GOTOOLCHAIN=local (no download, no switch); blocking.
    static std::optional<QString> version(const GoToolchain& toolchain);
    static std::optional<QString> parseVersionOutput(const QString& output);
    // The newest stable release with an archive for the OS and architecture ("linux", "amd64").
    static std::optional<GoRelease> parseReleaseList(const QByteArray& json, const QString& os, const QString& arch);
    static QList<int> versionComponents(const QString& version);
    static bool isNewer(const QString& a, const QString& b);
    // Unpacks a checked archive's one folder "go" into installFolder, in place of what was there (one rename),
    // and links go and gofmt into binFolder. An archive with anything outside go/, a link leading out of it, a
    // special file or no bin/go is refused and leaves nothing behind; the old toolchain stays. Blocking.
    static std::expected<void, QString> installArchive(const QString& archive, const QString& installFolder,
                                                       const QString& binFolder);

    // The user default naming the download site; "https://go.dev" when none is stored.
    static inline const QString downloadSiteDefaultsKey = QStringLiteral("goDownloadSiteURL");

    // What the model searches, installs into and trusts; tests point them below a temporary folder.
    QStringList searchDirectories = GoToolchain::searchDirectories();
    QString officialInstallFolder = GoToolchain::officialInstallFolder();
    QString binFolder = GoToolchain::binFolder();

signals:
    void installationChanged();
    void activityChanged();
    void phaseChanged();
    void openedInstallerChanged();
    void updateCheckChanged();
    void failureChanged();

private:
    using ReleaseResult = std::expected<GoRelease, InstallerError>;
    using DownloadResult = std::expected<QString, InstallerError>;

    void setInstallation(Installation value);
    void setActivity(Activity value);
    void setPhase(std::optional<QString> value);
    void setOpenedInstaller(std::optional<QString> value);
    void setUpdateCheck(UpdateCheck value);
    void setFailure(std::optional<Failure> value);

    std::expected<QUrl, QString> downloadSite() const;
    void latestRelease(std::function<void(ReleaseResult)> then);
    void downloadInstaller(const GoRelease& release, std::function<void(DownloadResult)> then);
    void finishActivity(std::function<void()> done);
    void downloadFailed(const InstallerError& error, std::function<void()> done);

    Installation installation_;
    Activity activity_ = Activity::idle;
    std::optional<QString> phase_;
    std::optional<QString> openedInstaller_;
    UpdateCheck updateCheck_;
    std::optional<Failure> failure_;
};

// A release file the installer may fetch: a plain ".tar.gz" name and a SHA-256 in lower-case hex.
bool isUsableArchive(const QString& filename, const QString& sha256);

}  // namespace plix
