/*
 * Answers script requests about services by joining three sources: the catalogue entries and
 * stored records held by ServiceViewModel, and the live services held by ServicesManager. A stored
 * record is what counts as installed; a live service is found from it and supplies the status. A
 * command that returns a record has answered at once. One that returns nullopt has either been
 * refused or has suspended itself, and then a later resumeExecution carries the answer. Each path
 * after suspendExecution therefore has to reach a resumeExecution, or the caller is left waiting.
 */
#include "app/scripting/CatalogueCommands.h"

#include <QMap>
#include <QPointer>

#include <algorithm>

#include "app/php/records/PhpVersion.h"
#include "app/scripting/ServiceCommands.h"
#include "app/services/AvailableService.h"
#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceViewSettings.h"
#include "platform/dispatch/Dispatch.h"
#include "app/scripting/Logging.h"

namespace plix {

namespace {

// Shared by the commands below, so that unreadable arguments are worded the same way in each of
// them.
const QString failedToRetrieve = QStringLiteral("Failed to retrieve arguments.");

// Goes through the live services and matches by id: an ExtraService carries its record's idText in
// pid. Services of other kinds fail the cast and are skipped. The pointer is borrowed from the
// manager, and null means the record has no live service at present.
ExtraService* extraServiceOf(const StoredService& record) {
    for (Service* service : ServicesManager::shared().services())
        if (auto* extra = qobject_cast<ExtraService*>(service); extra && extra->pid == record.idText()) return extra;
    return nullptr;
}

// "active", "inactive" or "error" of the record's running service; "stopped" without one.
std::string runningStatus(const StoredService& record) {
    ExtraService* running = extraServiceOf(record);
    return running ? statusText(running->status()).toStdString() : "stopped";
}

// Joins the categories with bare commas and no space, so two categories a and b give "a,b"; an
// entry without categories gives an empty text.
std::string categoryText(const AvailableService& entry) {
    return entry.categories.join(QLatin1Char(',')).toStdString();
}

// Compares the full name exactly, case included, against the stored records. Services that are
// live but have no stored record do not count here.
bool nameTaken(const QString& name) {
    const auto& stored = ServiceViewModel::shared().storedServices();
    return std::any_of(stored.begin(), stored.end(), [&](const StoredService& record) { return record.name == name; });
}

// Catalogue entries of one type, in catalogue order.
QList<AvailableService*> entriesOfType(const QString& type) {
    QList<AvailableService*> entries;
    for (AvailableService* entry : ServiceViewModel::shared().availableServices())
        if (entry->type == type) entries << entry;
    return entries;
}

// Returns the first entry whose version equals the given text. Nothing is resolved on the way:
// "latest", the default of the commands that call this, finds an entry only if its version is
// literally "latest". The entry stays owned by the catalogue.
AvailableService* catalogueEntry(const QString& type, const QString& version) {
    for (AvailableService* entry : entriesOfType(type))
        if (entry->version == version) return entry;
    return nullptr;
}

// Highest first; equal versions keep their order.
void sortByVersionDescending(QList<AvailableService*>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const AvailableService* a, const AvailableService* b) {
        // The strict comparison reports equal versions as unordered in both directions, which the
        // sort requires; >= here would break its contract.
        return compareNumeric(a->version, b->version) > 0;
    });
}

// Builds a temporary service from the record just to ask it for its client apps, so the record
// need not be running. The service is freed on return, after the names and actions have been
// copied into the JSON. A record that makes no service gives an empty array.
ScriptJson clientApps(const StoredService& record) {
    ScriptJson apps = ScriptJson::array();
    std::unique_ptr<ExtraService> service = record.makeService();
    if (!service) return apps;
    QList<std::shared_ptr<ExternalApp>> list = service->externalApps();
    // Without a preferred app the list keeps the order the service gave it; the sort by name
    // applies only when there is one to put in front.
    if (std::shared_ptr<ExternalApp> preferred = service->preferredExternalApp()) {
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            // The preferred app comes first and the rest follow by name: with B preferred, the
            // list C, B, A becomes B, A, C.
            const bool aFirst = a->name == preferred->name, bFirst = b->name == preferred->name;
            if (aFirst != bFirst) return aFirst;
            // Both carry the preferred name here, so they tie and keep their order.
            if (aFirst) return false;
            return a->name < b->name;
        });
    }
    for (const auto& app : list)
        apps.push_back(ScriptJson{{"name", app->name.toStdString()}, {"action", app->action.toStdString()}});
    return apps;
}

// Builds the three-field answer that the check and the install commands share, so that a client
// can read both in the same way.
ScriptJson installRecord(const char* installation, const char* status, const QString& port) {
    return ScriptJson{{"installation_status", installation}, {"status", status}, {"port", port.toStdString()}};
}

// Looks for a stored record of the given type and version, and of the given port if there is one.
// No match is a normal answer, "uninstalled" with an empty port, and not an error.
class GetInstalledServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto type = directText(QStringLiteral("You must specify which service to check."), failedToRetrieve);
        if (!type) return std::nullopt;
        const QString version = textArgument("version", QStringLiteral("latest"));
        const QString port = textArgument("port");
        qCInfo(lcScripting).noquote() << QStringLiteral("Received check installed service command with servie ") +
                                             *type + QStringLiteral(" and version ") + version;
        // The catalogue is asked before the records. A version it does not list is refused as an
        // argument error, even if a stored record still has that version.
        if (!catalogueEntry(*type, version)) {
            setScriptError(kScriptArgumentError, QStringLiteral("Service ") + *type + QStringLiteral(" with version ") +
                                                     version + QStringLiteral(" not found."));
            return std::nullopt;
        }
        for (const StoredService& record : ServiceViewModel::shared().storedServices()) {
            if (record.type.rawValue != *type || record.version != version) continue;
            // An empty port means any port, so with several records of the same type and version
            // the first stored one is reported.
            if (!port.isEmpty() && record.port != port) continue;
            return ScriptJson{{"installation_status", "installed"},
                              {"status", runningStatus(record)},
                              {"port", record.port.toStdString()}};
        }
        return installRecord("uninstalled", "stopped", {});
    }
};

// Lists the stored records in their stored order, including those that are not running, which show
// as "stopped".
class ListInstalledServicesCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        ScriptJson services = ScriptJson::array();
        for (const StoredService& record : ServiceViewModel::shared().storedServices()) {
            services.push_back(ScriptJson{{"id", record.idText().toStdString()},
                                          {"name", record.name.toStdString()},
                                          {"type", record.type.rawValue.toStdString()},
                                          {"port", record.port.toStdString()},
                                          {"version", record.version.toStdString()},
                                          {"status", runningStatus(record)}});
        }
        return ScriptJson{{"services", services}};
    }
};

// Gives one record per service type, however many versions the catalogue holds. Label, default
// port and category come from the type's first catalogue entry; the version comes from an
// installed record if there is one.
class GetAvailableServicesCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        if (!evaluatedArguments()) {
            setScriptError(kScriptArgumentError, failedToRetrieve);
            return std::nullopt;
        }
        const bool withInstalled = flagArgument("withInstalledServices", false);
        const auto& stored = ServiceViewModel::shared().storedServices();
        // The map sorts its keys, so this list remembers the order in which the types first appear
        // in the catalogue. That order decides between records with equal names in the final
        // stable sort.
        QStringList types;
        QMap<QString, QList<AvailableService*>> groups;
        for (AvailableService* entry : ServiceViewModel::shared().availableServices()) {
            if (!groups.contains(entry->type)) types << entry->type;
            groups[entry->type] << entry;
        }
        QList<ScriptJson> records;
        for (const QString& type : types) {
            const QList<AvailableService*>& group = groups[type];
            // A group is created together with its first entry, so it is never empty and first()
            // has something to return.
            const AvailableService* first = group.first();
            // Holds pointers into the stored list, not copies: they are good only while that list
            // is left unchanged.
            QList<const StoredService*> installed;
            for (const StoredService& record : stored)
                if (record.type.rawValue == type) installed << &record;
            QString version;
            if (!installed.isEmpty()) {
                // With several installed records of this type, the first stored one decides the
                // version shown.
                version = installed.first()->version;
            } else {
                // The search starts at the first entry and moves on only for a strictly higher
                // version, so among equal ones the earliest in the catalogue is kept.
                const AvailableService* highest = first;
                for (const AvailableService* entry : group)
                    if (compareNumeric(entry->version, highest->version) > 0) highest = entry;
                version = highest->version;
            }
            // Stays empty unless the caller asked for installed services. If it did and none are
            // installed, the field holds the text of an empty object instead.
            std::string installedText;
            if (withInstalled) {
                ScriptJson object = ScriptJson::object();
                for (qsizetype i = 0; i < installed.size(); ++i) {
                    const StoredService& record = *installed[i];
                    Service* byName = ServicesManager::shared().firstServiceNamed(record.name);
                    // The installed services form an object keyed by position, "0", "1" and so on,
                    // not an array. It is then turned into text, so a client has to parse the
                    // installedServices field a second time.
                    object[std::to_string(i)] =
                        ScriptJson{{"name", record.name.toStdString()},
                                   {"type", first->label.toStdString()},
                                   {"port", record.port.toStdString()},
                                   {"status", byName ? statusText(byName->status()).toStdString() : "stopped"},
                                   {"version", record.version.toStdString()},
                                   {"apps", clientApps(record)},
                                   {"env", record.frameworkEnvSnippet().toStdString()},
                                   {"documentation", serviceDocumentationPage(record.type.rawValue).toStdString()},
                                   {"connectionURL", record.connectionURL().toStdString()}};
                }
                installedText = scriptJsonText(object).toStdString();
            }
            records << ScriptJson{{"name", first->label.toStdString()},
                                  {"type", type.toStdString()},
                                  {"default_port", first->defaultPort.toStdString()},
                                  {"status", installed.isEmpty() ? "uninstalled" : "installed"},
                                  {"version", version.toStdString()},
                                  {"category", categoryText(*first)},
                                  {"installedServices", installedText}};
        }
        // Compares the labels byte by byte, so capitals sort before small letters. Every record
        // built above has a text under name, which get relies on.
        std::stable_sort(records.begin(), records.end(), [](const ScriptJson& a, const ScriptJson& b) {
            return a["name"].get<std::string>() < b["name"].get<std::string>();
        });
        return ScriptJson{{"services", scriptArray(records)}};
    }
};

// Lists every catalogue version of one type, highest first. A status here belongs to the single
// catalogue entry, "installed" or "available", and says nothing about whether a service runs.
class GetServiceVersionsCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto type = unevaluatedDirectText(QStringLiteral("Service type is required."));
        if (!type) return std::nullopt;
        QList<AvailableService*> entries = entriesOfType(*type);
        // An unknown type and a type without entries look the same here, and both are answered as
        // nothing to return, not as a bad argument.
        if (entries.isEmpty()) {
            setScriptError(kScriptNothingToReturnError, QStringLiteral("No versions found for service type: ") + *type);
            return std::nullopt;
        }
        sortByVersionDescending(entries);
        ScriptJson services = ScriptJson::array();
        for (const AvailableService* entry : entries) {
            services.push_back(ScriptJson{{"name", entry->label.toStdString()},
                                          {"type", entry->type.toStdString()},
                                          {"default_port", entry->defaultPort.toStdString()},
                                          {"status", entry->isInstalled() ? "installed" : "available"},
                                          {"version", entry->version.toStdString()},
                                          {"category", categoryText(*entry)}});
        }
        return ScriptJson{{"services", services}};
    }
};

// Works in two stages. First everything that can be refused is checked: catalogue entry, port
// number, name, free port. Then the command suspends itself, installs the build, registers a
// service for it, and answers from the callbacks. A matching stored record cuts this short.
class InstallServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto type = directText(QStringLiteral("You must specify which service to check."), failedToRetrieve);
        if (!type) return std::nullopt;
        const QString nameArgument = textArgument("name");
        const QString portArgument = textArgument("port");
        const QString version = textArgument("version", QStringLiteral("latest"));
        // The version becomes part of the service name: name Shop with version 8.0 gives "Shop
        // (8.0)".
        QString name = nameArgument + QStringLiteral(" (") + version + QStringLiteral(")");
        qCInfo(lcScripting).noquote() << QStringLiteral("Received install service command with service ") + *type +
                                             QStringLiteral(" and version ") + version;

        ServiceViewModel& model = ServiceViewModel::shared();
        // A record has to match in type, version and port. The port is compared as the text that
        // was given, so a request without one matches only a record whose port is empty too.
        for (const StoredService& record : model.storedServices()) {
            if (record.type.rawValue != *type || record.version != version || record.port != portArgument) continue;
            // An active service is left alone, so repeating the command does not interrupt it. One
            // in another state gets its logs cleared and is launched again, and the answer does
            // not wait for the outcome.
            if (ExtraService* running = extraServiceOf(record); running && running->status() != ServiceStatus::active) {
                running->clearLogs();
                running->killStaleProcessThenLaunch();
            }
            return installRecord("installed", "active", record.port);
        }
        AvailableService* entry = catalogueEntry(*type, version);
        if (!entry) {
            setScriptError(kScriptArgumentError, QStringLiteral("Service ") + *type + QStringLiteral(" with version ") +
                                                     version + QStringLiteral(" not found."));
            return std::nullopt;
        }
        // Without a port argument the entry's default port is used, and it goes through the same
        // number check.
        const std::optional<std::uint16_t> number =
            scriptPortNumber(portArgument.isEmpty() ? entry->defaultPort : portArgument);
        if (!number) {
            setScriptError(kScriptArgumentError, QStringLiteral("Port must be a number."));
            return std::nullopt;
        }
        // Written back from the parsed number, so that the name, the model and the answer all
        // carry the same plain decimal spelling.
        const QString port = QString::number(*number);
        if (nameTaken(name)) {
            const QString proposed = name;
            // A second service of the same name and version is told apart by its port: if "Shop
            // (8.0)" is taken, port 3307 gives "Shop (8.0/3307)". If that is taken as well the
            // command gives up, and the error names the first proposal.
            name = nameArgument + QStringLiteral(" (") + version + QStringLiteral("/") + port + QStringLiteral(")");
            if (nameTaken(name)) {
                setScriptError(kScriptArgumentError,
                               QStringLiteral("Name ") + proposed + QStringLiteral(" is already in use."));
                return std::nullopt;
            }
        }
        // This is the last check. Up to here nothing has been changed, so a refusal leaves the
        // model as it was.
        if (!isLocalPortFree(*number)) {
            setScriptError(kScriptArgumentError,
                           QStringLiteral("Port ") + port + QStringLiteral(" is already in use."));
            return std::nullopt;
        }
        // An open add-service sheet shows what is being installed.
        model.setSelectedService(entry);
        model.setName(name);
        model.setPort(port);
        model.setAutoStart(true);
        auto self = suspendExecution();
        if (entry->isInstalled()) qCInfo(lcScripting, "Service already installed.");
        // Installed builds end at once; others download (or link the distribution's programs) and unpack.
        entry->install([self, entry = QPointer<AvailableService>(entry), name, port](bool installed) {
            // Sets the error and also sends a record with "failed", so the client gets both. It
            // captures by value because it is copied into the registration callback below, which
            // may run after this one has returned.
            auto failed = [self, port] {
                self->setScriptError(kScriptArgumentError, QStringLiteral("Failed to install service."));
                self->resumeExecution(installRecord("failed", "inactive", port));
            };
            // A newer catalogue answer may have retired the entry meanwhile.
            if (!installed || !entry) return failed();
            // A present build is not yet a service: this step adds the record under the chosen
            // name and port, and only its callback may report success.
            ServiceViewModel::shared().registerInstalledService(
                entry.data(), name, port, [self, port, failed](bool added) {
                    // A set-up that failed took its record out again: that is no installed service.
                    if (!added) return failed();
                    self->resumeExecution(installRecord("installed", "active", port));
                });
        });
        return std::nullopt;
    }
};

// Copies an installed service under a new name and port. The name is settled before the command
// suspends, while the port is settled in the background, as probing may take a while.
class CloneServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        const std::optional<StoredService> found =
            storedServiceArgument(*this, QStringLiteral("You must specify which service to clone (name or UUID)."));
        if (!found) return std::nullopt;
        // The background work gets this copy of the record, so it does not depend on the stored
        // list staying as it is.
        const StoredService source = *found;
        ServiceViewModel& model = ServiceViewModel::shared();
        const ScriptJson& arguments = *evaluatedArguments();
        QString name;
        // A name given as text is used exactly as it stands and refused if taken. A missing one,
        // or one that is not text, is replaced by a name derived from the source.
        if (const auto given = arguments.find("name"); given != arguments.end() && given->is_string()) {
            name = QString::fromStdString(given->get<std::string>());
            if (nameTaken(name)) {
                setScriptError(kScriptArgumentError,
                               QStringLiteral("Name '") + name + QStringLiteral("' is already in use."));
                return std::nullopt;
            }
        } else {
            name = model.cloneName(source.name);
        }
        const QString portArgument = textArgument("port");
        const bool autoStart = flagArgument("autoStart", true);
        // Collected before the background work starts and passed along by value, for the port
        // search below.
        const QSet<std::uint16_t> used = model.portsInUse(std::nullopt, true);
        auto self = suspendExecution();
        // Port probes and the copy of the data folder take time: off the main thread.
        platform::dispatch::globalAsync([self, source, name, portArgument, autoStart, used] {
            auto fail = [&self](const QString& message) {
                self->setScriptError(kScriptArgumentError, message);
                self->resumeExecution();
            };
            QString port;
            // Only a port that parses is taken as a request, and it must then be free. An empty or
            // unreadable one leads to the search below instead of an error, unlike in the install
            // command.
            if (const auto number = scriptPortNumber(portArgument); !portArgument.isEmpty() && number) {
                if (!isLocalPortFree(*number))
                    return fail(QStringLiteral("Port ") + portArgument + QStringLiteral(" is already in use."));
                port = portArgument;
            } else {
                const auto sourcePort = scriptPortNumber(source.port);
                // Ports other records take are passed over too: the clone could never run beside them.
                const auto free = sourcePort && *sourcePort < 65535
                                      ? firstFreeLocalPort(std::uint16_t(*sourcePort + 1), 100, used)
                                      : std::nullopt;
                if (!free) return fail(QStringLiteral("Could not find an available port."));
                port = QString::number(*free);
            }
            // Yields either the new record or an error text. The answer takes port, name and id
            // from the new record, not from the request.
            auto clone = ServiceViewModel::shared().cloneService(source, name, port, autoStart);
            if (!clone) return fail(QStringLiteral("Failed to clone service: ") + clone.error());
            self->resumeExecution(ScriptJson{{"installation_status", "installed"},
                                             {"status", autoStart ? "starting" : "stopped"},
                                             {"port", clone->port.toStdString()},
                                             {"name", clone->name.toStdString()},
                                             {"id", clone->idText().toStdString()}});
        });
        return std::nullopt;
    }
};

// Takes the record out of the stored list first, then stops its service if it has one, and deletes
// the folders last. If the folders stay behind, the record is gone all the same and the client
// gets an error.
class DeleteServiceCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        const std::optional<StoredService> found =
            storedServiceArgument(*this, QStringLiteral("You must specify which service to delete (name or UUID)."));
        if (!found) return std::nullopt;
        // Kept as a copy because the stored list is replaced below, while the id, the name and the
        // folders are still needed afterwards.
        const StoredService record = *found;
        ServiceViewModel& model = ServiceViewModel::shared();
        // Filters by id, not by name, so another record with the same name would stay.
        QList<StoredService> kept;
        for (const StoredService& stored : model.storedServices())
            if (stored.id != record.id) kept << stored;
        model.setStoredServices(kept);
        model.saveStoredServices();
        auto self = suspendExecution();
        // Captures by value since it may run long after this method has returned, once the service
        // has stopped. Without a live service it runs at once.
        auto removeFiles = [self, record] {
            // Only the record's own folders go; one refused or left behind is reported, not called deleted.
            if (!record.deleteFiles()) {
                self->setScriptError(kScriptArgumentError,
                                     QStringLiteral("Service '") + record.name +
                                         QStringLiteral("' was removed, but its folders could not be deleted."));
                return self->resumeExecution();
            }
            self->resumeExecution(ScriptJson{
                {"status", "deleted"}, {"name", record.name.toStdString()}, {"id", record.idText().toStdString()}});
        };
        // A stopping server still writes into its folders: they go once it has ended.
        if (ExtraService* running = extraServiceOf(record))
            running->stopThen(removeFiles);
        else
            removeFiles();
        return std::nullopt;
    }
};

}  // namespace

// The command classes are local to this file, so a new one can be reached by scripts only after it
// is registered here.
void registerCatalogueCommands(platform::scripting::ScriptingServer& server) {
    registerScriptCommand<GetInstalledServiceCommand>(server, "GetInstalledServiceCommand");
    registerScriptCommand<ListInstalledServicesCommand>(server, "ListInstalledServicesCommand");
    registerScriptCommand<GetAvailableServicesCommand>(server, "GetAvailableServicesCommand");
    registerScriptCommand<GetServiceVersionsCommand>(server, "GetServiceVersionsCommand");
    registerScriptCommand<InstallServiceCommand>(server, "InstallServiceCommand");
    registerScriptCommand<CloneServiceCommand>(server, "CloneServiceCommand");
    registerScriptCommand<DeleteServiceCommand>(server, "DeleteServiceCommand");
}

}  // namespace plix
