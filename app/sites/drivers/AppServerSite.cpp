/*
 * Decides whether a site folder runs as an app server and describes how to start it. lookup()
 * finds the folder by site name, reads its app_server section and passes both to make(), which
 * either detects a Rust or Go project or builds a ConfiguredAppServerDriver that lays the
 * section's settings over a built-in driver. launch() starts nothing: it returns a command, an
 * environment and search folders, while problem() tells why a start cannot work. During a start,
 * phase() and signalsAppStart() interpret single output lines.
 */
#include "app/sites/drivers/AppServerSite.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "app/base/SiteFolders.h"
#include "app/php/GoToolchain.h"
#include "app/php/RustToolchain.h"
#include "app/sites/drivers/AppServerOutput.h"
#include "app/sites/drivers/PathChecks.h"

namespace plix {
namespace {

// A file that cannot be opened and one that is not UTF-8 give the same nullopt, so the matches()
// methods treat both as no match.
std::optional<QString> readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    return QString::fromUtf8(bytes);
}

using drivers::exists;
using drivers::isFolder;

QMap<QString, QString> processEnvironment() {
    QMap<QString, QString> map;
    const auto environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) map.insert(key, environment.value(key));
    return map;
}

// An unset function gives no folders. It is called at each launch, so its answer may change during
// the life of a driver.
QStringList searched(const CommandSearchPaths& paths) { return paths ? paths() : QStringList(); }

// The variables every built-in driver gives its app: the address Plix serves the site from, the port under both
// names, and no colours.
QMap<QString, QString> portEnvironment(int port) {
    const QString portText = QString::number(port);
    return {{QStringLiteral("HOST"), AppServerLaunch::listenAddress},
            {QStringLiteral("PORT"), portText},
            {QStringLiteral("SERVER_PORT"), portText},
            {QStringLiteral("NO_COLOR"), QStringLiteral("1")},
            {QStringLiteral("FORCE_COLOR"), QStringLiteral("0")}};
}

}  // namespace

// Tells whether `quandor dev` can replace the plain run command. Without node_modules the script's
// tools are not installed, so the answer is no even if package.json has a dev script. Only the
// presence of the "dev" key counts, not its value; unreadable or malformed JSON gives false.
bool projectHasDevScript(const QString& directory) {
    if (!exists(directory + "/node_modules")) return false;
    QFile file(directory + "/package.json");
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return false;
    const QJsonValue scripts = document.object().value(QStringLiteral("scripts"));
    return scripts.isObject() && scripts.toObject().contains(QStringLiteral("dev"));
}

// The environment is a snapshot taken here: a later change to CARGO_HOME is not seen by this
// driver.
RustAppServerDriver::RustAppServerDriver()
    : userHome(QDir::homePath()),
      environment(processEnvironment()),
      // Debian's cargo lies in /usr/bin.
      systemBinDirectories{QStringLiteral("/opt/homebrew/opt/rustup/bin"), QStringLiteral("/usr/local/opt/rustup/bin"),
                           QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin"),
                           QStringLiteral("/usr/bin")},
      commandSearchPaths([] { return QStringList(); }) {}

// Looks for the toolchain on every call, so an installation made after the driver was built can
// clear the problem.
std::optional<QString> RustAppServerDriver::problem() const {
    if (RustToolchain::find(userHome, environment, systemBinDirectories)) return std::nullopt;
    return QStringLiteral("Rust is not installed. Install it in Plix's settings under Runtimes, then try again.");
}

AppServerLaunch RustAppServerDriver::launch(const QString& directory, int port) const {
    AppServerLaunch launch;
    launch.environment = portEnvironment(port);
    // Progress bars and colours are switched off so that Cargo prints plain status lines, which
    // phase() can classify by their first word.
    launch.environment.insert(QStringLiteral("CARGO_TERM_PROGRESS_WHEN"), QStringLiteral("never"));
    launch.environment.insert(QStringLiteral("CARGO_TERM_COLOR"), QStringLiteral("never"));
    const QString cargoHome = environment.value(QStringLiteral("CARGO_HOME"));
    // An empty CARGO_HOME counts as unset and falls back to .cargo in the user's home, the folder
    // Cargo itself uses by default.
    launch.searchPaths << (cargoHome.isEmpty() ? userHome + QStringLiteral("/.cargo/bin")
                                               : cargoHome + QStringLiteral("/bin"));
    launch.searchPaths << systemBinDirectories;
    if (projectHasDevScript(directory)) {
        launch.command = QStringLiteral("quandor dev");
        // Needed for `quandor dev` alone; `cargo run` gets by with the toolchain folders above.
        launch.searchPaths << searched(commandSearchPaths);
    } else {
        launch.command = QStringLiteral("cargo run");
    }
    return launch;
}

std::optional<QString> RustAppServerDriver::phase(const QString& line) const {
    return CargoOutputPhase::classify(line);
}

bool RustAppServerDriver::signalsAppStart(const QString& line) const { return CargoOutputPhase::signalsAppStart(line); }

QString RustAppServerDriver::hint() const {
    return QStringLiteral(
        "The first start compiles the app and everything it depends on, which can take a few minutes. "
        "After that it takes a second or two.");
}

// The install folder is joined to "bin" without a slash, so officialInstallFolder() has to end in
// one.
GoAppServerDriver::GoAppServerDriver()
    // Plix's own install (the settings' Runtimes), then Debian's golang-go, whose go sits in /usr/lib/go/bin with
    // a link in /usr/bin, then the user's go install folder.
    : systemBinDirectories{QStringLiteral("/opt/homebrew/bin"),
                           QStringLiteral("/usr/local/bin"),
                           GoToolchain::officialInstallFolder() + QStringLiteral("bin"),
                           QStringLiteral("/usr/local/go/bin"),
                           QStringLiteral("/usr/lib/go/bin"),
                           QStringLiteral("/usr/bin"),
                           QDir::homePath() + QStringLiteral("/go/bin")},
      commandSearchPaths([] { return QStringList(); }) {}

// Searches the same folders that launch() passes on, so the check and the start agree on where Go
// may be.
std::optional<QString> GoAppServerDriver::problem() const {
    if (GoToolchain::find(systemBinDirectories)) return std::nullopt;
    return QStringLiteral("Go is not installed. Install it in Plix's settings under Runtimes, then try again.");
}

AppServerLaunch GoAppServerDriver::launch(const QString& directory, int port) const {
    AppServerLaunch launch;
    launch.environment = portEnvironment(port);
    launch.searchPaths = systemBinDirectories;
    if (projectHasDevScript(directory)) {
        launch.command = QStringLiteral("quandor dev");
        launch.searchPaths << searched(commandSearchPaths);
    } else {
        launch.command = QStringLiteral("go run .");
    }
    return launch;
}

// Downloads are the one phase recognised here; other lines give none. The label is dropped without
// a check, so this holds for the lines of any process.
std::optional<QString> GoAppServerDriver::phase(const QString& line) const {
    if (AppServerOutputLine::message(line).startsWith(QLatin1String("go: downloading ")))
        return QStringLiteral("Downloading dependencies");
    return std::nullopt;
}

// Waits for a sentence about the running server, where the Rust driver reacts to Cargo's notice
// before the program runs. The text may stand anywhere in the message, for example after a
// timestamp.
bool GoAppServerDriver::signalsAppStart(const QString& line) const {
    return AppServerOutputLine::message(line).contains(QLatin1String("Server running at "));
}

QString GoAppServerDriver::hint() const {
    return QStringLiteral(
        "The first start downloads the app's Go modules and compiles it, which can take a minute. "
        "After that it takes a few seconds.");
}

// Searches the text line by line instead of parsing TOML. The patterns cover `quandor-rust = "1"`
// or `quandor-rust.workspace = true`, a table such as `[dependencies.quandor-rust]`, and a renamed
// dependency such as `web = { package = "quandor-rust" }`. The character required after the name
// keeps `quandor-rust-macros = "1"` from matching, and commented-out lines do not match either.
bool RustAppServerDriver::manifestNamesFramework(const QString& text) {
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"(^[ \t]*["']?quandor-rust["']?[ \t]*[=.])"),
                           QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral(R"(^[ \t]*\[[^\]#]*dependencies\.["']?quandor-rust["']?[ \t]*\])"),
                           QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral(R"(^[^#\n]*\bpackage[ \t]*=[ \t]*["']quandor-rust["'])"),
                           QRegularExpression::MultilineOption),
    };
    for (const auto& pattern : patterns)
        if (pattern.match(text).hasMatch()) return true;
    return false;
}

bool RustAppServerDriver::matches(const QString& directory) const {
    auto manifest = readUtf8(directory + "/Cargo.toml");
    return manifest && manifestNamesFramework(*manifest);
}

bool GoAppServerDriver::matches(const QString& directory) const {
    // Accepts both `require <path> v1.2.3` and a bare `<path> v1.2.3` line inside a require block.
    // The blank after the path rules out longer module paths that merely begin with it, and a
    // `module <path>` line does not match. The escape keeps the dots in the path literal.
    static const QRegularExpression pattern(
        QStringLiteral("^[ \\t]*(require[ \\t]+)?") + QRegularExpression::escape(frameworkModulePath) + " ",
        QRegularExpression::MultilineOption);
    auto module = readUtf8(directory + "/go.mod");
    return module && pattern.match(*module).hasMatch();
}

const QStringList& AppServerSite::phpMarkers() {
    static const QStringList markers{QStringLiteral("tolvane"), QStringLiteral("index.php"),
                                     QStringLiteral("public/index.php")};
    return markers;
}

// One marker is enough. matchDriver() asks this first, so a PHP site that also contains a
// Cargo.toml is not taken for an app server.
bool AppServerSite::hasPhpMarker(const QString& directory) {
    for (const auto& marker : phpMarkers())
        if (exists(directory + "/" + marker)) return true;
    return false;
}

// base may be null: then the section's own command is the only thing that can be started.
ConfiguredAppServerDriver::ConfiguredAppServerDriver(AppServerConfig config, QString directory,
                                                     std::shared_ptr<const AppServerDriver> base,
                                                     CommandSearchPaths commandSearchPaths)
    : config(std::move(config)),
      directory(std::move(directory)),
      base(std::move(base)),
      commandSearchPaths(std::move(commandSearchPaths)) {}

// Blanks inside the braces are optional: with port 8001, both "--port {{port}}" and "--port {{
// port }}" become "--port 8001". Text without the placeholder comes back unchanged.
QString ConfiguredAppServerDriver::replacingPortPlaceholder(QString text, int port) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*port\\s*\\}\\}"));
    return text.replace(placeholder, QString::number(port));
}

// The order matters: a faulty section is reported before anything derived from it, and a missing
// folder before the toolchain. With a base driver its answer is final, even if the section sets
// its own command; a missing command is a problem only without a base.
std::optional<QString> ConfiguredAppServerDriver::problem() const {
    if (config.problem) return config.problem;
    if (!isFolder(directory))
        return QStringLiteral("plix.yml: app_server.path is `") + config.path.value_or(QString()) +
               QStringLiteral("`, and the site has no such folder.");
    if (base) return base->problem();
    if (!config.command)
        return QStringLiteral(
                   "plix.yml: app_server names no command, and Plix found nothing it knows how to start in ") +
               (config.path ? QStringLiteral("`") + *config.path + QStringLiteral("`")
                            : QStringLiteral("the site's folder")) +
               QStringLiteral(". Add one, such as `command: cargo run`.");
    return std::nullopt;
}

// Starts from the base driver's launch, or from just HOST and PORT without one, and lays the
// section over it. With neither base nor command the returned command is empty; problem() reports
// that case, so ask it first.
AppServerLaunch ConfiguredAppServerDriver::launch(const QString& appDirectory, int port) const {
    AppServerLaunch launch = base ? base->launch(appDirectory, port)
                                  : AppServerLaunch{{},
                                                    {{QStringLiteral("HOST"), AppServerLaunch::listenAddress},
                                                     {QStringLiteral("PORT"), QString::number(port)}},
                                                    {}};
    // insert() replaces an existing entry, so the section can override the built-in variables. If
    // an app reads its port from another name, `APP_PORT: "{{port}}"` passes it on.
    for (auto it = config.env.begin(); it != config.env.end(); ++it)
        launch.environment.insert(it.key(), replacingPortPlaceholder(it.value(), port));
    if (config.command) {
        launch.command = replacingPortPlaceholder(*config.command, port);
        // A custom command may name any tool, so the general search folders are added after those
        // of the base driver.
        launch.searchPaths << searched(commandSearchPaths);
    }
    return launch;
}

std::optional<QString> ConfiguredAppServerDriver::phase(const QString& line) const {
    return base ? base->phase(line) : std::nullopt;
}

bool ConfiguredAppServerDriver::signalsAppStart(const QString& line) const {
    return base && base->signalsAppStart(line);
}

QString ConfiguredAppServerDriver::hint() const { return base ? base->hint() : QString(); }

// Drivers are compared by name because lookup() creates new driver objects each time, so their
// pointers would differ for an unchanged site. Two sites without a driver do not count as the
// same.
bool AppServerSite::hasSameSetup(const AppServerSite& other) const {
    return directory == other.directory && config == other.config && driver && other.driver &&
           driver->name() == other.driver->name();
}

// The order decides which driver wins when a folder fits both: Rust before Go. Without a search
// function the drivers keep their own, which returns no folders.
AppServerDrivers AppServerSite::defaultDrivers(const CommandSearchPaths& commandSearchPaths) {
    auto rust = std::make_shared<RustAppServerDriver>();
    auto go = std::make_shared<GoAppServerDriver>();
    if (commandSearchPaths) rust->commandSearchPaths = go->commandSearchPaths = commandSearchPaths;
    return {std::move(rust), std::move(go)};
}

QStringList AppServerSite::allMarkers() {
    QStringList markers;
    for (const auto& driver : defaultDrivers()) markers << driver->markers();
    // Drivers may share a marker, so repeats are removed; sorting makes the result independent of
    // the driver order.
    markers.removeDuplicates();
    markers.sort();
    return markers;
}

// Without a config the folder has to be recognised, or there is no site. With one there is a site
// in every case, even if the section is faulty or its folder is missing, so that problem() can
// tell the user what is wrong.
std::optional<AppServerSite> AppServerSite::make(const QString& directory, const std::optional<AppServerConfig>& config,
                                                 const CommandSearchPaths& commandSearchPaths,
                                                 const AppServerDrivers& drivers) {
    if (!config) {
        auto driver = matchDriver(directory, drivers);
        if (!driver) return std::nullopt;
        return AppServerSite{std::move(driver), directory, std::nullopt};
    }
    // For a site in /sites/shop with path "backend" this is /sites/shop/backend; markers are
    // looked up there and the driver works there.
    const QString appFolder = config->path ? directory + "/" + *config->path : directory;
    std::shared_ptr<const AppServerDriver> base;
    // The section already says that this is an app server, so a marker file is enough: neither
    // matches() nor the PHP markers are consulted.
    for (const auto& driver : drivers) {
        for (const auto& marker : driver->markers())
            if (exists(appFolder + "/" + marker)) {
                base = driver;
                break;
            }
        // The break above leaves only the marker loop; this one stops a later driver from
        // replacing the first that fits.
        if (base) break;
    }
    return AppServerSite{
        std::make_shared<ConfiguredAppServerDriver>(*config, appFolder, std::move(base), commandSearchPaths), appFolder,
        config};
}

std::shared_ptr<const AppServerDriver> AppServerSite::matchDriver(const QString& directory,
                                                                  const AppServerDrivers& drivers) {
    if (hasPhpMarker(directory)) return nullptr;
    for (const auto& driver : drivers)
        if (driver->matches(directory)) return driver;
    return nullptr;
}

// Reads the project file anew on every call, so edits take effect at the next lookup. A nullopt
// from read() leads make() to detection by the project's own files.
std::optional<AppServerSite> AppServerSite::lookup(const QString& name, const QStringList& parkedFolders,
                                                   const CommandSearchPaths& commandSearchPaths) {
    const std::optional<ServingFolder> served = servingSiteFolder(name, parkedFolders);
    if (!served) return std::nullopt;
    return make(served->path, AppServerConfig::read(served->path), commandSearchPaths,
                defaultDrivers(commandSearchPaths));
}

}  // namespace plix
