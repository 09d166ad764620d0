#pragma once
// One Node.js major version as the Node version manager reports it: installed with its full version
// ("18.17.0") or a supported major not installed ("24.x"). Two records are the same row when their short forms
// are equal. Fields are read and written on the main thread; each has one change signal, emitted only on change.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

namespace plix {

class Shell;
struct ShellEvent;

// A Node version that may reach the site tool's command line: "20", "v20.11" or "20.11.1".
bool isNodeVersionText(const QString& text);

class NodeVersion : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
public:
    explicit NodeVersion(QString version, QObject* parent = nullptr);
    ~NodeVersion() override;

    const QString& version() const { return version_; }
    bool isBusy() const { return isBusy_; }
    bool checkingForUpdates() const { return checkingForUpdates_; }
    const QString& output() const { return output_; }
    bool wasStopped() const { return wasStopped_; }
    bool isFinished() const { return isFinished_; }
    bool isInstalled() const { return isInstalled_; }
    bool updateAvailable() const { return updateAvailable_; }
    bool hasCheckedForUpdates() const { return hasCheckedForUpdates_; }
    double installTimeInSeconds() const { return installTimeInSeconds_; }
    // The last install or update ended with a failure (not a stop asked for); cleared by the next one.
    bool installFailed() const { return installFailed_; }
    // The system's own Node.js (the distribution's) that stands for this major, its program's path; empty for
    // one of the version manager. nvm neither updates nor installs over it.
    const QString& systemPath() const { return systemPath_; }

    void setVersion(const QString& v);
    void setIsBusy(bool v);
    void setCheckingForUpdates(bool v);
    void setOutput(const QString& v);
    void setWasStopped(bool v);
    void setIsFinished(bool v);
    void setIsInstalled(bool v);
    void setUpdateAvailable(bool v);
    void setHasCheckedForUpdates(bool v);
    void setInstallTimeInSeconds(double v);
    void setInstallFailed(bool v);
    void setSystemPath(const QString& path);

    // The major that names the row: "18" for 18.17.0 and 18.x, "0.12" for 0.12.18, "" for the single piece 18.
    QString shortVersion() const;
    static QString shortVersionOf(const QString& version);

    // Copies a fresh listing's facts: a changed version or install state forgets the update check; a record
    // that is checking or installing keeps its version.
    void refresh(const NodeVersion& other);

    // Asks nvm for the newest installed and remote releases of the major (off the main thread) and sets
    // `version` and `updateAvailable`; done gets the flag on the main thread. Unforced, a record checked since its
    // last change answers at once; a record being checked answers its current flag without running nvm.
    void checkForUpdate(bool force, std::function<void(bool)> done);

    // Runs one nvm command line in the user's login shell and gives the trimmed text between its markers ("" when
    // it could not run). Replaced by tests; called off the main thread.
    using NvmRunner = std::function<QString(const QString& command)>;
    static NvmRunner& nvmRunner();

    // Install runs, main thread. "nvm install <major>" in the user's login shell installs the major or brings it
    // to its newest release; the text of every run accumulates in `output` (the newest 1 MiB of it kept).
    void install();
    void handleShellEvent(const ShellEvent& event);
    // Kills the run's process group; its end then arrives as the usual events.
    void stopInstall();
    void copyOutputToPasteboard();
    // The runner of this record's runs, made on the first run unless one was given.
    Shell& process();
    void setProcess(std::unique_ptr<Shell> shell);
    // How much of the runs' text is kept.
    static constexpr qsizetype maximumOutputSize = 1 << 20;
    // Where "Copy Installer Output" puts the text; the clipboard unless a test replaces it.
    static std::function<void(const QString&)>& pasteboardWriter();

signals:
    void versionChanged(const QString&);
    void isBusyChanged(bool);
    void checkingForUpdatesChanged(bool);
    void outputChanged(const QString&);
    void wasStoppedChanged(bool);
    void isFinishedChanged(bool);
    void isInstalledChanged(bool);
    void updateAvailableChanged(bool);
    void hasCheckedForUpdatesChanged(bool);
    void installTimeInSecondsChanged(double);
    void installFailedChanged(bool);

private:
    void appendOutput(const QString& text);

    std::unique_ptr<Shell> process_;
    QMetaObject::Connection cancellable_;
    QString version_;
    bool isBusy_ = false;
    bool checkingForUpdates_ = false;
    QString output_;
    bool wasStopped_ = false;
    bool isFinished_ = false;
    bool isInstalled_ = false;
    bool updateAvailable_ = false;
    bool hasCheckedForUpdates_ = false;
    bool installFailed_ = false;
    QString systemPath_;
    double installTimeInSeconds_ = 0;
};

// The installed versions from the text of "nvm ls node": visited from the last line up, so the release nearest the
// end wins for its major; "system", aliases and anything else unrecognised are skipped.
// Records are created on the calling thread and handed to the main thread.
using NodeVersions = QList<std::shared_ptr<NodeVersion>>;
NodeVersions parseNvmLsOutput(const QString& text);

}  // namespace plix
