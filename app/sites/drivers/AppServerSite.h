#pragma once
// Compiled Quandor applications (Rust or Go) served by an app server instead of PHP: which driver recognises a
// site folder, and the lookup of a site by name among the parked folders.
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/sites/drivers/AppServerConfig.h"

namespace plix {

// What a driver runs: a shell command line run in the app folder, variables added to the child's environment and
// folders put in front of the child's PATH, in order.
struct AppServerLaunch {
    // The address the app is told (HOST) and the only one Plix sends the site's requests to.
    static inline const QString listenAddress = QStringLiteral("127.0.0.1");

    QString command;
    QMap<QString, QString> environment;
    QStringList searchPaths;

    friend bool operator==(const AppServerLaunch&, const AppServerLaunch&) = default;
};

// Folders of the user's own command search path (the login shell's PATH), asked for only when a launch needs them.
using CommandSearchPaths = std::function<QStringList()>;

class AppServerDriver {
public:
    virtual ~AppServerDriver() = default;
    virtual QString name() const = 0;
    // Files whose presence in a folder marks this kind of app.
    virtual QStringList markers() const = 0;
    // The folder is an app of this kind.
    virtual bool matches(const QString& directory) const = 0;
    // Why the app cannot be started here; a start with a problem never runs the command.
    virtual std::optional<QString> problem() const = 0;
    virtual AppServerLaunch launch(const QString& directory, int port) const = 0;
    // The progress phase an output line announces while the app starts.
    virtual std::optional<QString> phase(const QString& line) const = 0;
    // The output line shows that the app itself (not its build) has started.
    virtual bool signalsAppStart(const QString& line) const = 0;
    // Shown while the first start runs; may be empty.
    virtual QString hint() const = 0;
};

// directory/node_modules exists and directory/package.json has a "dev" script: the framework's dev command runs
// the app together with its front-end build.
bool projectHasDevScript(const QString& directory);

class RustAppServerDriver : public AppServerDriver {
public:
    RustAppServerDriver();

    QString userHome;
    QMap<QString, QString> environment;  // the application's own, for CARGO_HOME
    QStringList systemBinDirectories;
    CommandSearchPaths commandSearchPaths;

    QString name() const override { return QStringLiteral("Rust"); }
    QStringList markers() const override { return {QStringLiteral("Cargo.toml")}; }
    // directory/Cargo.toml depends on the framework's Rust package.
    bool matches(const QString& directory) const override;
    static bool manifestNamesFramework(const QString& cargoToml);
    std::optional<QString> problem() const override;
    AppServerLaunch launch(const QString& directory, int port) const override;
    std::optional<QString> phase(const QString& line) const override;
    bool signalsAppStart(const QString& line) const override;
    QString hint() const override;
};

class GoAppServerDriver : public AppServerDriver {
public:
    // The framework's Go module, as the project tool writes it into new applications.
    static inline const QString frameworkModulePath = QStringLiteral("quandor.dev/framework");

    GoAppServerDriver();

    QStringList systemBinDirectories;
    CommandSearchPaths commandSearchPaths;

    QString name() const override { return QStringLiteral("Go"); }
    QStringList markers() const override { return {QStringLiteral("go.mod")}; }
    // directory/go.mod requires exactly the framework's module.
    bool matches(const QString& directory) const override;
    std::optional<QString> problem() const override;
    AppServerLaunch launch(const QString& directory, int port) const override;
    std::optional<QString> phase(const QString& line) const override;
    bool signalsAppStart(const QString& line) const override;
    QString hint() const override;
};

// A site whose project file has an `app_server` section: the base is the Rust or Go driver whose marker sits
// in the app folder, if any.
class ConfiguredAppServerDriver : public AppServerDriver {
public:
    ConfiguredAppServerDriver(AppServerConfig config, QString directory, std::shared_ptr<const AppServerDriver> base,
                              CommandSearchPaths commandSearchPaths = {});

    QString name() const override { return base ? base->name() : QStringLiteral("custom"); }
    QStringList markers() const override { return {}; }
    // Never chosen by matching: the project file chose it.
    bool matches(const QString&) const override { return true; }
    // The section's own problem, a missing app folder, the base's problem, or nothing to run.
    std::optional<QString> problem() const override;
    // The base's launch with the section's env and command over it, the port placeholder replaced.
    AppServerLaunch launch(const QString& directory, int port) const override;
    std::optional<QString> phase(const QString& line) const override;
    bool signalsAppStart(const QString& line) const override;
    QString hint() const override;

    // "{{port}}", with blanks allowed inside the braces, replaced by the port.
    static QString replacingPortPlaceholder(QString text, int port);

    AppServerConfig config;
    QString directory;
    std::shared_ptr<const AppServerDriver> base;
    CommandSearchPaths commandSearchPaths;
};

using AppServerDrivers = std::vector<std::shared_ptr<const AppServerDriver>>;

struct AppServerSite {
    std::shared_ptr<const AppServerDriver> driver;
    QString directory;  // the folder the app runs in
    std::optional<AppServerConfig> config;

    // Same folder, same section and drivers of the same name.
    bool hasSameSetup(const AppServerSite& other) const;

    // Folders holding one of these are PHP sites: "tolvane", "index.php", "public/index.php".
    static const QStringList& phpMarkers();
    static bool hasPhpMarker(const QString& directory);
    // A Rust driver, then a Go driver, with their defaults and the given command search path.
    static AppServerDrivers defaultDrivers(const CommandSearchPaths& commandSearchPaths = {});
    // The markers of the default drivers, sorted: "Cargo.toml", "go.mod".
    static QStringList allMarkers();
    // None for a PHP folder, else the first driver of the list that matches.
    static std::shared_ptr<const AppServerDriver> matchDriver(const QString& directory,
                                                              const AppServerDrivers& drivers);
    // Without a section, the matched driver (none when nothing matches); a section always gives a site.
    static std::optional<AppServerSite> make(const QString& directory, const std::optional<AppServerConfig>& config,
                                             const CommandSearchPaths& commandSearchPaths,
                                             const AppServerDrivers& drivers);
    static std::optional<AppServerSite> make(const QString& directory, const std::optional<AppServerConfig>& config) {
        return make(directory, config, {}, defaultDrivers());
    }
    // The site of that host name (servingSiteFolder: any letter case, the folder that serves it), when it is an
    // app server. Names that could leave the parked folder ("", ".", "..", with "/", "\" or NUL) give none.
    // The drivers it builds search commands in commandSearchPaths.
    static std::optional<AppServerSite> lookup(const QString& name, const QStringList& parkedFolders,
                                               const CommandSearchPaths& commandSearchPaths = {});
};

}  // namespace plix
