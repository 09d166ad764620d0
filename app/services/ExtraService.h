#pragma once
// The base of every service the user adds from the catalogue: a running Service tied to its stored record, with
// the force stop by executable, first-time set-up, update, outside applications and the client-tool links into
// the application's bin folder.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

#include "app/services/ExternalApp.h"
#include "app/services/Service.h"
#include "app/services/StoredService.h"
#include "platform/net/LoopbackListen.h"

namespace plix {

// One server process as an argument vector: no shell reads any of it.
struct ServiceCommand {
    QString program;
    QStringList arguments;
    // Replaces the application's environment when set; the server inherits it otherwise.
    std::optional<QMap<QString, QString>> environment;
    // The bin folder when none.
    std::optional<QString> directory;
    friend bool operator==(const ServiceCommand&, const ServiceCommand&) = default;
};

// Seconds a stopping server gets to shut down cleanly.
inline constexpr double extraServiceStopGrace = 30;

// The outcome of a first-time set-up: the message of the step that failed.
using SetupResult = std::expected<void, QString>;

class ExtraService : public Service {
    Q_OBJECT
public:
    // The name is the record's; pid and internalId are its identifier text. Nothing is started.
    explicit ExtraService(StoredService storedService, QObject* parent = nullptr);

    StoredService storedService;
    QString dashboard;

    virtual bool supportsUpdate() const { return false; }
    // Full paths of the executables whose processes belong to the service.
    virtual QStringList serverBinaries() const { return {}; }
    // Full paths of the command-line clients linkTools makes available.
    virtual QStringList clientTools() const { return {}; }
    // The outside applications that can open the service; the settings offer those installed.
    virtual QList<std::shared_ptr<ExternalApp>> externalApps() const { return {}; }
    // When set and installed, offered alone instead of the list.
    virtual std::shared_ptr<ExternalApp> preferredExternalApp() const { return nullptr; }
    // Ends every process of serverBinaries that runs for the base folder (killProcessesByName). Nothing when the
    // kind names no executable.
    virtual void killServerProcesses();
    // Prepares data folders, users or dependencies once, when the service has been added. A set-up tool that
    // cannot start or exits non-zero fails the set-up; its message is also appended to the log.
    virtual SetupResult initializeService() { return {}; }
    virtual void update() {}
    // Whether the link of at least one client tool exists in the bin folder (a dangling link counts as missing).
    virtual bool areToolsLinked() const;
    virtual void linkTools();
    virtual void unlinkTools();

    // The kind's server command, after the kind's own preparation (default configuration file, dashboard
    // address); none when the server cannot run (a version that may not name a folder, no PHP for the
    // broadcasting server), after printing why and adding it to the log. The base has none.
    virtual std::optional<ServiceCommand> launchCommand() { return std::nullopt; }
    // Runs launchCommand on the service's runner, then writes the PID file. Without a command, or when the server
    // cannot be run, nothing runs and the service shows the error with the last line of its log as the reason
    // (unless the kind set one).
    void launch() override;
    // "Stopped with exit status <status>", then the line of its output and of its error log since the launch that
    // says why, quoted (quotedLogLine), with the given secrets masked.
    QString failureReason(int status) override;
    // The passwords and keys the server is given (in its environment or its files), which a reason quoted from what
    // it wrote never shows (servers print theirs in their start banner): the service's own password, when one was
    // made.
    virtual QStringList givenSecrets() const;
    // Whether the error is a port another account holds, which the service waits to be free to start by itself.
    bool waitsForItsPort() const;
    // The file the server writes its errors to instead of its output; none for most kinds.
    virtual QString errorLogPath() const { return {}; }
    // SIGTERM to the server's process group, which lets a database or store finish its writes; what is left
    // after extraServiceStopGrace is killed through the helper.
    void stop() override { stopThen({}); }
    // The same; the completion runs on the main thread once the server's process and its group have ended, so
    // that what follows (a new start, a copy of the data folder) never meets the old server.
    virtual void stopThen(Completion completion);
    // The executable the server process runs; a PID file naming another program is not trusted.
    virtual QString serverExecutable() const { return {}; }
    QString expectedExecutable() const override { return serverExecutable(); }

    // The loopback addresses the server listens on, as its kind's row says (serviceListen).
    platform::net::LoopbackListen listen() const;
    // The first of them, 127.0.0.1, with the port: "127.0.0.1:<port>", for a server that binds one address.
    QString firstHostPort(const QString& port) const;

    // The install folder of the record, or none (printed and logged) when its version may not name a folder.
    std::optional<QString> checkedInstallPath();
    // <install>/<relative> for each; none when the version may not name a folder.
    QStringList installedPaths(const QStringList& relatives) const;
    // <install>/<relative>; empty when the version may not name a folder.
    QString installedPath(const QString& relative) const { return installedPaths({relative}).value(0); }

    // <base>/bin/<last component of the tool's path>.
    static QString toolLinkPath(const QString& tool);

protected:
    // The error log's size at the launch: what the run wrote is read from there.
    qint64 errorLogOffset_ = 0;
    // Runs a set-up tool to its end; a failure to start or a non-zero exit gives the message (tool, status, the
    // end of its output), which is also appended to the log.
    SetupResult runSetupTool(const QString& step, const QString& program, const QStringList& arguments,
                             const std::optional<QString>& directory = std::nullopt,
                             const std::optional<QMap<QString, QString>>& environment = std::nullopt);
};

// The line of a server's text that says why it ended: the one before a closing "Aborting", else the last one
// naming an error or a refusal, else the last one that is not empty; control characters dropped, at most 300 characters, between quotation marks since it is
// the server's text, not ours. Empty when nothing was said.
QString quotedLogLine(const QString& text);

// Kinds whose server reads a configuration file of the service's own folder, written once with defaults.
class ConfiguredService : public ExtraService {
    Q_OBJECT
public:
    ConfiguredService(StoredService storedService, QString configFile, QObject* parent = nullptr);

    // Full path of the server's configuration file.
    const QString configFile;
    // Writes the kind's default configuration when no file is there (a user's edits survive, an empty file too).
    void writeDefaultConfigFile();
    // The default text, and the name used in the failure line ("Failed to create default <name> file: ").
    virtual QString defaultConfigText() const = 0;
    virtual QString configFileLabel() const = 0;
};

}  // namespace plix
