#pragma once
// The one model of the Rust toolchain that rustup installs into the user's home: whether it is there and which
// version rustc reports, whether rustup knows a newer stable release, installing it with rustup's own installer
// (checked against its published SHA-256 first) and updating it through rustup, and whether a C compiler is there
// to link with. Lives on the main thread; commands and downloads run elsewhere and report back to it.
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <functional>
#include <optional>

#include "app/php/ToolchainState.h"

namespace plix {

class RustRuntime : public QObject {
    Q_OBJECT

public:
    struct Installation {
        enum class Kind { unknown, missing, installed };
        Kind kind = Kind::unknown;
        QString binDirectory;  // when installed
        std::optional<QString> rustup;  // when installed by rustup
        std::optional<QString> version;  // what rustc reported
        static Installation installed(QString bin, std::optional<QString> rustup, std::optional<QString> version) {
            return {Kind::installed, std::move(bin), std::move(rustup), std::move(version)};
        }
        static Installation missing() { return {Kind::missing, {}, std::nullopt, std::nullopt}; }
        bool operator==(const Installation&) const = default;
    };
    enum class Activity { idle, installing, updating };
    using UpdateCheck = ToolchainUpdateCheck;
    using Failure = ToolchainFailure;
    struct InstallerError {
        enum class Kind { download, checksumMismatch, system };
        Kind kind = Kind::download;
        int status = 0;  // download: the HTTP status, 0 when the answer was not HTTP
        QString detail;  // system: the network's or file system's own description
        QString description(const QString& host) const;
    };
    // What a command gave: its exit status (128 plus the signal for one a signal ended) and its output lines.
    struct CommandResult {
        int status = 0;
        QStringList lines;
    };
    using CommandDone = std::function<void(std::expected<CommandResult, QString>)>;
    using LineHandler = std::function<void(const QString&)>;

    static RustRuntime& shared();
    explicit RustRuntime(QObject* parent = nullptr);

    const Installation& installation() const { return installation_; }
    Activity activity() const { return activity_; }
    const std::optional<QString>& phase() const { return phase_; }
    const UpdateCheck& updateCheck() const { return updateCheck_; }
    const std::optional<Failure>& failure() const { return failure_; }
    // Whether a C compiler runs: rustc links with it.
    bool hasBuildTools() const { return hasBuildTools_; }

    // Each calls `done` on the main thread when it has finished (also when it did nothing).
    void refresh(std::function<void()> done = {});
    void checkForUpdates(std::function<void()> done = {});
    // Downloads, checks and runs the installer; nothing unless idle.
    void install(std::function<void()> done = {});
    // "rustup update stable"; nothing unless idle and installed by rustup.
    void update(std::function<void()> done = {});

    // Runs the program with its arguments (no shell in between) in the home folder, with the application's
    // environment plus `extra`, standard input on the null device and both output streams in one pipe, in a
    // process group of its own. Lines reach onLine on the command's own thread as they arrive; done runs on the
    // main thread, with the reason when the program could not be started.
    static void run(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra,
                    LineHandler onLine, CommandDone done);

    // The second word of the first "rustc <digit>…" line.
    static std::optional<QString> parseRustcVersion(const QStringList& lines);
    // The decision of "rustup check" from its lines: available, upToDate, or notChecked when no line decides.
    static UpdateCheck parseCheckOutput(const QStringList& lines);
    // The phase an installer or rustup line announces, if any.
    static std::optional<QString> phaseForLine(const QString& line);
    // Whether the first piece of the checksum file is 64 hexadecimal digits naming the installer's SHA-256.
    static bool checksumMatches(const QByteArray& installer, const QByteArray& checksumFile);

    // The user default naming rustup's download host; "https://static.rust-lang.org" when none is stored.
    static inline const QString downloadHostDefaultsKey = QStringLiteral("rustupDownloadHostURL");
    // Folders searched after the cargo bin folder; tests point them elsewhere.
    QStringList extraCandidates{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    // The arguments the installer runs with.
    static const QStringList installerArguments;

signals:
    void installationChanged();
    void activityChanged();
    void phaseChanged();
    void updateCheckChanged();
    void failureChanged();
    void hasBuildToolsChanged();

private:
    using Downloaded = std::expected<QByteArray, InstallerError>;

    void setInstallation(Installation value);
    void setActivity(Activity value);
    void setPhase(std::optional<QString> value);
    void setUpdateCheck(UpdateCheck value);
    void setFailure(std::optional<Failure> value);
    void setHasBuildTools(bool value);

    std::expected<QUrl, QString> downloadHost() const;
    void begin(Activity activity, const QString& phase);
    void finish(std::function<void()> done);
    // Runs an install or update command, following its phases; a status other than 0 becomes the failure.
    void runStep(const QString& program, const QStringList& arguments, const QString& failureMessage,
                 const QString& startFailureMessage, std::function<void()> then);
    void downloadFailed(const InstallerError& error, std::function<void()> done);

    Installation installation_;
    Activity activity_ = Activity::idle;
    std::optional<QString> phase_;
    UpdateCheck updateCheck_;
    std::optional<Failure> failure_;
    bool hasBuildTools_ = true;
};

}  // namespace plix
