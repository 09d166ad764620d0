// The native actions of a clone's set-up steps and the command prefixes of its shell steps.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <future>
#include <thread>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/php/GoRuntime.h"
#include "app/php/GoToolchain.h"
#include "app/php/RustRuntime.h"
#include "app/php/RustToolchain.h"
#include "app/services/AvailableService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {
namespace {

using platform::dispatch::mainSync;

// Ends the running step by throwing, with the message as the error's text. Being noreturn, it lets
// callers use an optional or pointer right after the check that failed without it.
[[noreturn]] void fail(const QString& message) { throw RepositoryCloner::StepError(message); }

// The report may be an empty function, as it is by default in startServiceAndWaitForPort, and
// calling an empty std::function would throw.
void say(const StepReport& report, const QString& text) {
    if (report) report(text);
}

// Clamps first, so a fraction outside 0 to 1 still gives 0% to 100%. The rest is cut off, not
// rounded: 0.999 shows as 99%.
QString percent(double fraction) {
    return QString::number(int(std::clamp(fraction, 0.0, 1.0) * 100)) + QLatin1Char('%');
}

// Gives only the start of the assignment, with the folders quoted as one word. Callers append
// :"$PATH" in double quotes, so that the shell still expands the old search path behind these
// folders.
QString folderList(const QStringList& folders) {
    return QStringLiteral("PATH=") + shellQuoted(folders.join(QLatin1Char(':')));
}

// The program name follows the folder directly, so the folder's path has to end in a slash. The
// double quotes keep a path with spaces as one word of the shell command.
QString quandorPath() {
    return QLatin1Char('"') + Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) +
           QStringLiteral("quandor\"");
}

}  // namespace

QString serviceSelection(const StoredService& service) { return QStringLiteral("service:") + service.idText(); }

QString installSelection(const QString& type, const std::optional<QString>& version) {
    return QStringLiteral("install:") + type + (version ? QLatin1Char('@') + *version : QString());
}

std::optional<std::pair<QString, std::optional<QString>>> parseInstallSelection(const QString& selection) {
    if (!selection.startsWith(QLatin1String("install:"))) return std::nullopt;
    const QString rest = selection.mid(8);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    QStringList parts = at < 0 ? QStringList{rest} : QStringList{rest.left(at), rest.mid(at + 1)};
    // Dropping empty parts makes "install:mysql@" the same as no version, and leaves nothing for a
    // bare "install:", which then counts as no selection.
    parts.removeAll(QString());
    if (parts.isEmpty()) return std::nullopt;
    return std::pair{parts[0], parts.size() > 1 ? std::optional(parts[1]) : std::nullopt};
}

// Paths are relative to the project. The file is the one named to the user and the values are what
// goes into .env, so both must name the same place when either is changed.
SQLiteSettings sqliteSettings(SiteEnvDialect dialect) {
    switch (dialect) {
    case SiteEnvDialect::quandorRust:
        return {QStringLiteral("storage/app/database.sqlite"),
                {{"DB_CONNECTION", "sqlite"}, {"DATABASE_URL", "sqlite://storage/app/database.sqlite?mode=rwc"}}};
    case SiteEnvDialect::quandorGo:
        return {QStringLiteral("storage/database.sqlite"), {{"DATABASE_URL", "sqlite:storage/database.sqlite"}}};
    case SiteEnvDialect::quandor: break;
    }
    return {QStringLiteral("database/database.sqlite"),
            {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "database/database.sqlite"}}};
}

QString prepareEnvFile(const QString& sitePath, bool setsAppURL, const QString& scheme, const QString& slug) {
    QFile example(sitePath + QStringLiteral("/.env.example"));
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately. An existing .env is never overwritten; the step fails instead.
    if (QFileInfo::exists(sitePath + QStringLiteral("/.env")) ||
        QFileInfo(sitePath + QStringLiteral("/.env")).isSymLink())
        fail(QStringLiteral("“.env” couldn't be copied because an item with the same name already exists."));
    if (!example.copy(sitePath + QStringLiteral("/.env"))) fail(example.errorString());
    if (setsAppURL) {
        const QString url = scheme + QStringLiteral("://") + slug + QLatin1Char('.') + TessikConfig::load().tld;
        if (auto written = writeEnvValues({{QStringLiteral("APP_URL"), url}}, sitePath); !written)
            fail(written.error());
    }
    return QStringLiteral("Created .env from .env.example");
}

// The dialect is detected from the site again and decides the values written; the file argument
// appears only in the returned message.
QString switchDatabaseToSQLite(const QString& sitePath, const QString& file) {
    const SiteEnvDialect dialect = detectSiteEnvDialect(sitePath);
    const SQLiteSettings settings = sqliteSettings(dialect);
    if (!SiteEnvFile::apply(SiteServiceCategory::database, settings.values, sitePath))
        fail(QStringLiteral("Couldn't switch the database to SQLite."));
    // The framework dialect gets the database file itself, the compiled ones only the folder for
    // it. The path is taken from the values just written, so it agrees with .env.
    if (dialect == SiteEnvDialect::quandor) {
        SiteServiceMutation::ensureSqliteFile(settings.values.value(QStringLiteral("DB_DATABASE")), sitePath);
    } else if (const auto url = RustDatabaseURL::parse(settings.values.value(QStringLiteral("DATABASE_URL")))) {
        SiteServiceMutation::ensureSqliteDirectory(url->database, sitePath);
    }
    return QStringLiteral("Using SQLite (") + file + QLatin1Char(')');
}

// Blocks the calling thread by sleeping between probes, so it belongs on the step runner's thread;
// only the start itself goes to the main thread. A service already accepting connections returns
// at the first probe.
StoredService startServiceAndWaitForPort(const StoredService& service, const StepReport& report) {
    say(report, QStringLiteral("Starting ") + service.name + QStringLiteral("…"));
    mainSync([&] { service.startUnlessRunning(); });
    bool ok = false;
    const uint port = service.port.toUInt(&ok);
    // A port text that is no port number cannot be waited for.
    if (!ok || port > 65535) return service;
    const auto deadline = std::chrono::steady_clock::now() + CloneSetupLimits::portWait;
    for (;;) {
        // A port that is no longer free is taken as the sign that the service is up. The probe
        // comes before the deadline check, so at least one is made however short the wait. With 30
        // s and a retry of 500 ms there are about 60 tries before the step fails.
        if (!isLocalPortFree(std::uint16_t(port))) return service;
        if (std::chrono::steady_clock::now() >= deadline)
            fail(service.name + QStringLiteral(" didn't start on port ") + service.port + QStringLiteral("."));
        std::this_thread::sleep_for(CloneSetupLimits::portRetry);
    }
}

// A matching stored service is reused and just started, even if its port differs from the wanted
// one, since findStoredService only prefers that port. Otherwise one is installed, then started
// the same way.
StoredService ensureServiceInstalled(const QString& type, const std::optional<QString>& version,
                                     std::optional<std::uint16_t> port, const StepReport& report) {
    std::optional<StoredService> found;
    mainSync([&] { found = findStoredService(ServiceViewModel::shared().storedServices(), type, version, port); });
    if (found) return startServiceAndWaitForPort(*found, report);

    const QString label = serviceDisplayName(type) + (version ? QLatin1Char(' ') + *version : QString());
    say(report, QStringLiteral("Installing ") + label + QStringLiteral("…"));
    mainSync([&] { ServiceViewModel::shared().fetchAvailableServices(!version); });
    // Polls until the catalogue lists the type, with a version that begins with the wanted one if
    // there is one. Sleeping here, not inside mainSync, leaves the main thread free between looks.
    const auto catalogueDeadline = std::chrono::steady_clock::now() + CloneSetupLimits::catalogueWait;
    for (;;) {
        bool listed = false;
        mainSync([&] {
            for (const AvailableService* entry : ServiceViewModel::shared().availableServices())
                if (entry->type == type && (!version || entry->version.startsWith(*version))) listed = true;
        });
        // Running out of time is not a failure yet: the install is tried anyway, and its own
        // message is reported if it cannot go ahead.
        if (listed || std::chrono::steady_clock::now() >= catalogueDeadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The wanted port wins over the type's default. With neither, no port is chosen and
    // installService is given none. Both model look-ups share one mainSync, so they see the same
    // state.
    std::optional<std::uint16_t> start = port;
    QSet<std::uint16_t> taken;
    mainSync([&] {
        if (!start) start = ServiceViewModel::shared().defaultPort(type);
        taken = ServiceViewModel::shared().portsInUse(std::nullopt, true);
    });
    std::optional<std::uint16_t> chosen;
    if (start) chosen = firstFreeLocalPort(*start, 500, taken);  // probes: off the main thread

    // The promise turns the callback into a blocking wait. It is shared because std::function
    // needs a copyable callable and a promise can only be moved. The completion may set it only
    // once: a second set_value would throw.
    auto done = std::make_shared<std::promise<std::pair<std::optional<StoredService>, std::optional<QString>>>>();
    auto answer = done->get_future();
    mainSync([&] {
        ServiceViewModel::shared().installService(
            type, version, chosen,
            [done](std::optional<StoredService> record, std::optional<QString> message) {
                done->set_value({record, message});
            },
            [report, label](double fraction) {
                say(report, QStringLiteral("Downloading ") + label + QStringLiteral("… ") + percent(fraction));
            });
    });
    // Waits outside mainSync, so the main thread is not held during the download.
    const auto [record, message] = answer.get();
    if (!record) fail(message.value_or(QStringLiteral("Couldn't install ") + label + QStringLiteral(".")));
    return startServiceAndWaitForPort(*record, report);
}

// Settles the service first, by installing or by finding it, and has it running before .env is
// touched. A selection that is neither "install:" nor "service:", "sqlite" included, fails the
// step.
QString setUpDatabase(const QString& selection, std::optional<std::uint16_t> manifestDatabasePort, bool isMongoDB,
                      const QString& name, const QString& sitePath, const StepReport& report) {
    std::optional<StoredService> service;
    if (const auto install = parseInstallSelection(selection)) {
        service = ensureServiceInstalled(install->first, install->second, manifestDatabasePort, report);
    } else if (selection.startsWith(QLatin1String("service:"))) {
        const QString id = selection.mid(8);
        // Copies the record out on the main thread, so the rest works on its own copy. IDs are
        // compared without regard to case.
        mainSync([&] {
            for (const StoredService& stored : ServiceViewModel::shared().storedServices())
                if (stored.idText().compare(id, Qt::CaseInsensitive) == 0) service = stored;
        });
        if (!service) fail(QStringLiteral("The selected database service is gone."));
        service = startServiceAndWaitForPort(*service, report);
    } else {
        fail(QStringLiteral("Unknown database selection."));
    }
    // isMongoDB only chooses the wording here; the branch below goes by the service's own type.
    say(report, isMongoDB ? QStringLiteral("Pointing .env at ") + service->name + QStringLiteral("…")
                          : QStringLiteral("Creating the ") + name + QStringLiteral(" database on ") + service->name +
                                QStringLiteral("…"));
    // Creates nothing on the server: only the connection keys are written to .env. The name is
    // inserted after the snippet is parsed, so it replaces a DB_DATABASE that the snippet may
    // bring.
    if (service->type.rawValue == QLatin1String("mongodb")) {
        QMap<QString, QString> values = parseDotEnv(service->frameworkEnvSnippet());
        values.insert(QStringLiteral("DB_DATABASE"), name);
        if (auto written = writeEnvValues(values, sitePath); !written) fail(written.error());
        return QStringLiteral("Using ") + name + QStringLiteral(" on ") + service->name;
    }
    // Read only now, after a possible install, so the list is current when the database is
    // created.
    QList<StoredService> services;
    mainSync([&] { services = ServiceViewModel::shared().storedServices(); });
    if (auto created = SiteEnvFile::createAndUseDatabase(*service, name, sitePath, services); !created)
        fail(created.error());
    return QStringLiteral("Created ") + name + QStringLiteral(" on ") + service->name;
}

QString installPHPVersion(const QString& version, const StepReport& report) {
    // Points at the catalogue's own object, not a copy, which is why each later use goes back to
    // the main thread. The version must match exactly: "8.3" does not find "8.3.1".
    PhpVersion* offered = nullptr;
    mainSync([&] {
        for (PhpVersion* candidate : RuntimeCatalogue::phpVersions())
            if (candidate->version() == version) offered = candidate;
    });
    if (!offered) fail(QStringLiteral("Plix doesn't offer PHP ") + version + QStringLiteral("."));
    const QString label = QStringLiteral("Downloading PHP ") + version + QStringLiteral("…");
    say(report, label);
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    mainSync([&] {
        offered->install(
            [done](bool ok) { done->set_value(ok); },
            [report, label](double fraction) { say(report, label + QLatin1Char(' ') + percent(fraction)); });
    });
    // The callback only tells success or failure; the reason is fetched separately, and an empty
    // one leaves just the plain sentence.
    if (!answer.get()) {
        QString reason;
        mainSync([&] { reason = offered->installFailure(); });
        fail(QStringLiteral("Couldn't install PHP ") + version +
             (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason + QStringLiteral(".")));
    }
    return QStringLiteral("Installed PHP ") + version;
}

namespace {

// Follows the toolchain model's phases as the step's progress while its install runs; its failure fails the step.
template <typename Runtime>
void installThrough(Runtime& runtime, const QString& name, const StepReport& report) {
    auto done = std::make_shared<std::promise<void>>();
    auto answer = done->get_future();
    mainSync([&] {
        // The connection's context object. It is made on the main thread as a child of the
        // runtime, and deleting it at the end removes the connection; otherwise each install would
        // leave another reporter on the shared runtime.
        auto* watch = new QObject(&runtime);
        // Connected before install() starts, so that the first phases are reported too. A change
        // to no phase says nothing.
        QObject::connect(&runtime, &Runtime::phaseChanged, watch, [&runtime, name, report] {
            if (runtime.phase())
                say(report, QStringLiteral("Installing ") + name + QStringLiteral(": ") + *runtime.phase() +
                                QStringLiteral("…"));
        });
        runtime.install([watch, done] {
            watch->deleteLater();
            done->set_value();
        });
    });
    answer.get();
    // The completion carries no result, so success is read from the runtime afterwards: no failure
    // means it worked.
    std::optional<QString> failure;
    mainSync([&] {
        if (const auto& f = runtime.failure()) failure = f->message;
    });
    if (failure) fail(*failure);
}

}  // namespace

QString installGo(const StepReport& report) {
    installThrough(GoRuntime::shared(), QStringLiteral("Go"), report);
    // An install without a reported failure is not enough: Go must also be found in the folders
    // that goProjectToolCommand puts on the path.
    if (!GoToolchain::find(goToolchainFolders())) fail(QStringLiteral("Go could not be installed."));
    return QStringLiteral("Installed Go");
}

// An empty CARGO_HOME counts as unset, here and in rustToolchainFolders. The two must agree on
// this, because the first folder there is dropped as the one this search already covers.
std::optional<QString> findCargoFolder() {
    QMap<QString, QString> environment;
    if (const QString home = qEnvironmentVariable("CARGO_HOME"); !home.isEmpty())
        environment.insert(QStringLiteral("CARGO_HOME"), home);
    // The first of the folders is the cargo folder, which the search looks at first anyway.
    const auto found = RustToolchain::find(QDir::homePath(), environment, rustToolchainFolders().mid(1));
    if (!found) return std::nullopt;
    return found->cargoDirectory;
}

QString installRust(const StepReport& report) {
    installThrough(RustRuntime::shared(), QStringLiteral("Rust"), report);
    // Checked with the same search that others use to find cargo, so a reported install is one
    // that can be found.
    if (!findCargoFolder()) fail(QStringLiteral("Rust could not be installed."));
    return QStringLiteral("Installed Rust");
}

// The order is the search order, as these folders go in front of PATH: the user's cargo folder
// comes before the system ones. With CARGO_HOME=/opt/cargo the first entry is /opt/cargo/bin,
// otherwise .cargo/bin in the home folder. Keep that entry first, since findCargoFolder skips it
// by position.
QStringList rustToolchainFolders() {
    QMap<QString, QString> environment;
    if (const QByteArray cargoHome = qgetenv("CARGO_HOME"); !cargoHome.isEmpty())
        environment.insert(QStringLiteral("CARGO_HOME"), QString::fromLocal8Bit(cargoHome));
    const QString cargoBin = environment.contains(QStringLiteral("CARGO_HOME"))
                                 ? environment.value(QStringLiteral("CARGO_HOME")) + QStringLiteral("/bin")
                                 : QDir::homePath() + QStringLiteral("/.cargo/bin");
    return {cargoBin, QStringLiteral("/home/linuxbrew/.linuxbrew/opt/rustup/bin"),
            QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
            QStringLiteral("/usr/bin")};
}

QStringList goToolchainFolders() { return GoToolchain::searchDirectories(); }

// A prefix for a shell command line, to which the caller adds the arguments. The assignment holds
// for that one command only.
QString cargoCommand() { return folderList(rustToolchainFolders()) + QStringLiteral(":\"$PATH\" cargo"); }

// The project tool is called by its full path; the folders in front of PATH are for the Rust
// programs it starts in turn.
QString rustProjectToolCommand() {
    return folderList(rustToolchainFolders()) + QStringLiteral(":\"$PATH\" ") + quandorPath();
}

QString goProjectToolCommand() {
    return folderList(goToolchainFolders()) + QStringLiteral(":\"$PATH\" ") + quandorPath();
}

// Trailing slashes are removed before the name is added, so the path has a single one whether or
// not the folder ends in it. Whether the script exists is not checked here.
QString nvmScriptPath() {
    QString folder = Paths::ensuredFolder(QStringLiteral("nvm"),
                                          Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
    while (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder + QStringLiteral("/nvm.sh");
}

}  // namespace plix
