/*
 * Serves the script commands that start, stop, restart and mark services. A command reads its
 * direct parameter, finds the service in the shared manager by name, or by the id of a stored
 * record, and acts on it or sets an error. Starting the PHP pools suspends the command until the
 * pools answer or the wait runs out; the other commands answer without waiting for the service to
 * reach its new state. Some steps are posted to a later main-thread turn, and those that act on a
 * listed service look it up again there instead of keeping a pointer.
 */
#include "app/scripting/ServiceCommands.h"

#include <QStringList>

#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/records/PhpVersion.h"
#include "app/services/ExtraService.h"
#include "app/services/Fpm.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "app/scripting/Logging.h"

namespace plix {

namespace {

QString invalidService(const QString& name) {
    return QStringLiteral("Invalid service ") + name + QStringLiteral(" provided.");
}

// Keeps the catalogue's order; the PHP restart command both checks its parameter against this list
// and prints it in the refusal.
QStringList supportedVersionTexts() {
    QStringList versions;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) versions << version->version();
    return versions;
}

// Lets one class serve two command names; the factories at the end of the file choose the value.
enum class Action { start, stop };

// StartServiceCommand and StopServiceCommand: "php", "all" or one service's name.
class StartStopCommand : public ScriptCommand {
public:
    explicit StartStopCommand(Action action) : action_(action) {}
    // The words "php" and "all" are matched exactly and before any lookup, so a service with one
    // of those names could not be reached by it here. Only the "php" branch returns a value; the
    // others answer nothing on success.
    std::optional<ScriptJson> performDefaultImplementation() override {
        const bool starting = action_ == Action::start;
        auto name =
            directText(starting ? QStringLiteral("Parameter missing. You have to specify which service to start")
                                : QStringLiteral("Parameter missing. You have to specify which service to stop"));
        if (!name) return std::nullopt;
        ServicesManager& manager = ServicesManager::shared();
        const QString verb = starting ? QStringLiteral("starting service: ") : QStringLiteral("stopping service: ");
        if (*name == QLatin1String("php")) {
            // The versions with a pool, which are those installed and in use: a supported version that has none is
            // no failure of the command. The answer names the versions acted on.
            QList<ScriptJson> versions;
            // The same versions are kept twice: as JSON for the answer and as plain texts for the
            // wait on the pools.
            QStringList started;
            for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
                // Pools are found by this name alone: version "8.3" gives "FPM-8.3", the same form
                // the PHP restart command builds.
                const QString fpm = QStringLiteral("FPM-") + version->version();
                Service* service = manager.firstServiceNamed(fpm);
                // A pool of a version whose binaries are gone would only fail to start; stopping it is harmless.
                if (!service || (starting && !version->isInstalled())) {
                    qCInfo(lcScripting).noquote() << QStringLiteral("service: ") + fpm + QStringLiteral(" not found!");
                    continue;
                }
                // A pool that runs is left as it is.
                if (!starting)
                    service->stop();
                else if (!service->isStarted() || service->process->endExpected())
                    service->start();
                // Reached also for a pool that was already running and left alone, so such a
                // version is named in the answer and waited for like one just started. A started
                // pool whose process is expected to end is started again rather than left.
                qCInfo(lcScripting).noquote() << verb + fpm + QStringLiteral("!");
                versions << ScriptJson(version->version().toStdString());
                started << version->version();
            }
            // An empty list means that every version was skipped above, which is reported as an
            // error rather than as an empty success.
            if (versions.isEmpty()) {
                setScriptError(kScriptArgumentError,
                               starting ? QStringLiteral("No installed PHP version has a pool to start.")
                                        : QStringLiteral("No PHP version has a pool to stop."));
                return std::nullopt;
            }
            const ScriptJson answer{{"versions", scriptArray(versions)}};
            // Stopping answers at once, without waiting for the processes to end.
            if (!starting) return answer;
            // "Starting" means serving: the answer waits for the pools.
            answerOncePoolsAnswer(suspendExecution(), started, answer);
            // The frame ignores this return because the command is suspended; the completion
            // delivers the answer kept for it.
            return std::nullopt;
        }
        if (*name == QLatin1String("all")) {
            starting ? manager.startAll() : manager.stopAll();
            return std::nullopt;
        }
        qCInfo(lcScripting).noquote() << QStringLiteral("service: ") + *name;
        Service* service = manager.firstServiceNamed(*name);
        // Setting the error is enough to make the command fail, as the frame checks the number
        // when it answers; the empty return only means that no value goes with it.
        if (!service) {
            setScriptError(kScriptArgumentError, invalidService(*name));
            if (!starting)
                qCInfo(lcScripting).noquote() << QStringLiteral("service: ") + *name + QStringLiteral(" not found!");
            return std::nullopt;
        }
        if (starting) {
            service->start();
        } else {
            service->stop();
            qCInfo(lcScripting).noquote() << verb + *name + QStringLiteral("!");
        }
        return std::nullopt;
    }

private:
    Action action_;
};

// Restarts one service by its exact name. Unlike the start and stop commands it gives "php" and
// "all" no special meaning.
class RestartServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto name = directText(QStringLiteral("Parameter missing. You have to specify which service to restart"));
        if (!name) return std::nullopt;
        Service* service = ServicesManager::shared().firstServiceNamed(*name);
        if (!service)
            setScriptError(kScriptArgumentError, invalidService(*name));
        else
            service->restart(false);
        return std::nullopt;
    }
};

// Takes a version such as "8.3", not a service name, and adds the pool when the manager has none
// for it.
class RestartPHPServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto version = directText(QStringLiteral("Parameter missing. You have to specify which PHP version to use"));
        if (!version) return std::nullopt;
        const QStringList supported = supportedVersionTexts();
        // The version is checked before the lookup, so a pool is only ever created below for a
        // version in the catalogue.
        if (!supported.contains(*version)) {
            setScriptError(kScriptArgumentError,
                           QStringLiteral("Invalid PHP version provided. Available versions are: ") +
                               supported.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        const QString name = QStringLiteral("FPM-") + *version;
        ServicesManager& manager = ServicesManager::shared();
        if (Service* service = manager.firstServiceNamed(name)) {
            // A start of a pool that runs launches nothing: the command's restart is a stop and a start.
            service->restart(false);
            qCInfo(lcScripting).noquote() << QStringLiteral("starting service: ") + name + QStringLiteral("!");
            return std::nullopt;
        }
        qCInfo(lcScripting).noquote() << QStringLiteral("Service ") + name +
                                             QStringLiteral(" does not exist...adding it");
        auto* fpm = new Fpm(*version);
        // The pool is started before it joins the manager's list; from then on later commands find
        // it by name instead of making a second one.
        fpm->start();
        manager.appendService(fpm);
        return std::nullopt;
    }
};

// Changes only the status recorded on a service; it neither starts nor stops anything itself. The
// status to set and the text for a missing parameter come from the factory, so one class serves
// both marking commands.
class MarkServiceCommand : public ScriptCommand {
public:
    MarkServiceCommand(ServiceStatus status, QString missing) : status_(status), missing_(std::move(missing)) {}
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto name = directText(missing_);
        if (!name) return std::nullopt;
        // The status changes on a later turn of the main loop; the answer goes first.
        platform::dispatch::mainAsync([name = *name, status = status_] {
            // The closure carries the name, not a pointer, so a service removed in the meantime is
            // simply not found. An unknown name changes nothing and gives the caller no error, as
            // the command has returned by then.
            if (Service* service = ServicesManager::shared().firstServiceNamed(name)) service->setStatus(status);
        });
        return std::nullopt;
    }

private:
    ServiceStatus status_;
    QString missing_;
};

// Finds the listed service made from a record by using the record's id as the service's pid text.
// Null means either that nothing is listed under that id or that what is listed is of another
// type. A result need not be running: callers that care check its status.
ExtraService* runningExtraService(const StoredService& record) {
    return dynamic_cast<ExtraService*>(ServicesManager::shared().firstServiceWithPid(record.idText()));
}

// The record's service started on the main thread (made and listed first when it is not), where a database's
// refused port is tried again until it is free.
void startOnMainThread(const StoredService& record) {
    // The record is copied into the closure, and the lookup is made on that later turn, so a
    // service listed in between is started rather than made twice.
    platform::dispatch::mainAsync([record] {
        if (ExtraService* running = runningExtraService(record)) {
            running->start();
            return;
        }
        // The cast above also fails for a listed service of another type; this second lookup keeps
        // a duplicate from being added under the same id.
        if (ServicesManager::shared().firstServiceWithPid(record.idText())) return;
        std::unique_ptr<ExtraService> made = record.makeService();
        if (!made) return;
        // The unique_ptr gives up the object here, and the plain pointer goes to the manager's
        // list.
        ExtraService* service = made.release();
        ServicesManager::shared().appendService(service);
        service->start();
    });
}

// Starts a stored service by name or id. The port is examined first: taken by this service while
// active, it counts as already running; taken otherwise, it is error 20; free, the service is
// started or made.
class StartExtraServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto found =
            storedServiceArgument(*this, QStringLiteral("You must specify which service to start (name or UUID)."),
                                  QStringLiteral("Received start service command with service "));
        if (!found) return std::nullopt;
        const std::string port = found->port.toStdString();
        ExtraService* running = runningExtraService(*found);
        // A port text that is not a valid number skips this check altogether, and the start goes
        // ahead. With "3306" the number is 3306 and the branch is entered only when that port is
        // taken.
        if (auto number = scriptPortNumber(found->port); number && !isLocalPortFree(*number)) {
            // Being listed is not enough: only an active status lets the occupied port be put down
            // to this service, which makes a repeated start a success with status "running".
            if (running && running->status() == ServiceStatus::active) {
                return ScriptJson{{"installation_status", "installed"}, {"status", "running"}, {"port", port}};
            }
            // Another account's listener: the service waits for the port, as a start refused at Plix's start does.
            if (platform::net::LoopbackListen::forBind().heldByAnotherAccount(*number)) startOnMainThread(*found);
            // The caller gets this error even when a later start has just been queued above.
            setScriptError(kScriptResourceInUseError,
                           QStringLiteral("Port ") + found->port + QStringLiteral(" is already in use."));
            return std::nullopt;
        }
        if (running) {
            running->start();
        } else if (!ServicesManager::shared().firstServiceWithPid(found->idText())) {
            // Made only when nothing at all is listed under the id, so repeating the command does
            // not add a second entry.
            std::unique_ptr<ExtraService> made = found->makeService();
            if (!made) {
                // Nothing could start: saying "starting" would be a success that never comes.
                setScriptError(kScriptArgumentError, QStringLiteral("Service '") + found->name +
                                                         QStringLiteral("' has a type that cannot be started."));
                return std::nullopt;
            }
            // Listing and starting happen on a later turn, after the type has been found to be
            // startable, so that failure can still be reported in this reply.
            platform::dispatch::mainAsync([service = made.release()] {
                ServicesManager::shared().appendService(service);
                service->start();
            });
        }
        // "starting" says that a start was asked for, not that the port answers yet.
        return ScriptJson{{"installation_status", "installed"}, {"status", "starting"}, {"port", port}};
    }
};

// Stops a stored service by name or id. A record with no listed service is a success, not an
// error, so the command can be repeated.
class StopExtraServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto found =
            storedServiceArgument(*this, QStringLiteral("You must specify which service to stop (name or UUID)."),
                                  QStringLiteral("Received stop service command with service "));
        if (!found) return std::nullopt;
        // Stands when no service is listed for the record; otherwise "stopping" replaces it,
        // because stop is not waited for.
        std::string status = "stopped";
        if (ExtraService* running = runningExtraService(*found)) {
            running->stop();
            status = "stopping";
        }
        // Both name and id are returned, so a caller who gave one of them learns the other.
        return ScriptJson{
            {"status", status}, {"name", found->name.toStdString()}, {"id", found->idText().toStdString()}};
    }
};

}  // namespace

// Resumes an already suspended command once the pools have been waited for. The closure holds the
// command and a copy of the result, so the caller may return at once.
void answerOncePoolsAnswer(const std::shared_ptr<ScriptCommand>& command, const QStringList& versions,
                           std::optional<ScriptJson> result) {
    // The limit is written again as text in the message below; the two must change together. The
    // callback receives the versions that stayed silent, so an empty list means success.
    whenPoolsAnswer(versions, std::chrono::seconds(8),
                    [command, result = std::move(result)](const QStringList& silent) {
                        if (!silent.isEmpty())
                            command->setScriptError(
                                kScriptTimedOutError,
                                QStringLiteral("The pool of PHP %1 did not answer within 8 seconds; its log is in "
                                               "the Services window.")
                                    .arg(silent.join(QStringLiteral(", "))));
                        // The error has to be set before this call, which reads it to choose
                        // between a value and a failure. If PHP 8.1 answers and 8.3 does not, the
                        // whole command fails with error 21, names 8.3 and returns no versions.
                        command->resumeExecution(silent.isEmpty() ? result : std::nullopt);
                    });
}

// Finds the stored record a command's direct parameter names and returns a copy. On failure the
// error is already set on the command, so callers just return.
std::optional<StoredService> storedServiceArgument(ScriptCommand& command, const QString& missing,
                                                   const QString& received) {
    auto parameter = command.directText(missing, QStringLiteral("Failed to retrieve arguments."));
    if (!parameter) return std::nullopt;
    if (!received.isEmpty()) qCInfo(lcScripting).noquote() << received + *parameter;
    // Id and name are compared exactly, record by record, and the first match wins: of two records
    // with the same name the earlier is returned, and the later can be reached by its id.
    for (const StoredService& record : ServiceViewModel::shared().storedServices())
        if (record.idText() == *parameter || record.name == *parameter) return record;
    command.setScriptError(kScriptArgumentError,
                           QStringLiteral("Service '") + *parameter + QStringLiteral("' not found."));
    return std::nullopt;
}

// Reads a port as a decimal number from 0 to 65535, with an optional single sign. "+8080" gives
// 8080 and "0080" gives 80; empty text, "80a", " 80" and "65536" give none.
std::optional<std::uint16_t> scriptPortNumber(const QString& text) {
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    else if (digits.startsWith(QLatin1Char('-'))) {
        negative = true;
        digits.remove(0, 1);
    }
    if (digits.isEmpty()) return std::nullopt;
    unsigned value = 0;
    for (const QChar c : digits) {
        // Only the ASCII digits pass; a second sign or a space ends the reading here as well.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c.unicode() - '0');
        // Checked after each digit, so the value is at most 65535 before the next step and at most
        // 655359 after it: a long text cannot overflow.
        if (value > 65535) return std::nullopt;
    }
    // "-0" is accepted as 0, while "-1" is refused.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void registerServiceCommands(platform::scripting::ScriptingServer& server) {
    // The paired commands need a factory of their own because their classes take constructor
    // arguments; the default-constructed ones use the template form. Each request gets a fresh
    // object either way.
    registerScriptCommand(server, "StartServiceCommand",
                          [] { return std::make_shared<StartStopCommand>(Action::start); });
    registerScriptCommand(server, "StopServiceCommand",
                          [] { return std::make_shared<StartStopCommand>(Action::stop); });
    registerScriptCommand<RestartServiceCommand>(server, "RestartServiceCommand");
    registerScriptCommand<RestartPHPServiceCommand>(server, "RestartPHPServiceCommand");
    registerScriptCommand(server, "MarkServiceActiveCommand", [] {
        return std::make_shared<MarkServiceCommand>(
            ServiceStatus::active,
            QStringLiteral("Parameter missing. You have to specify which service to mark as active"));
    });
    registerScriptCommand(server, "MarkServiceInactiveCommand", [] {
        return std::make_shared<MarkServiceCommand>(
            ServiceStatus::inactive,
            QStringLiteral("Parameter missing. You have to specify which service to mark as inactive"));
    });
    registerScriptCommand<StartExtraServiceCommand>(server, "StartExtraServiceCommand");
    registerScriptCommand<StopExtraServiceCommand>(server, "StopExtraServiceCommand");
}

}  // namespace plix
