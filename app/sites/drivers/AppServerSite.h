#pragma once
// Compiled Quandor applications (Rust or Go) served by an app server instead of PHP: which driver recognises a
// site folder, and the lookup of a site by name among the parked folders.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "app/sites/drivers/AppServerConfig.h"

namespace plix {

class AppServerDriver {
public:
    virtual ~AppServerDriver() = default;
    virtual QString name() const = 0;
    // Files whose presence in a folder marks this kind of app.
    virtual QStringList markers() const = 0;
    // The folder is an app of this kind.
    virtual bool matches(const QString& directory) const = 0;
};

class RustAppServerDriver : public AppServerDriver {
public:
    QString name() const override { return QStringLiteral("Rust"); }
    QStringList markers() const override { return {QStringLiteral("Cargo.toml")}; }
    // directory/Cargo.toml depends on the framework's Rust package.
    bool matches(const QString& directory) const override;
    static bool manifestNamesFramework(const QString& cargoToml);
};

class GoAppServerDriver : public AppServerDriver {
public:
    // The framework's Go module, as the project tool writes it into new applications.
    static inline const QString frameworkModulePath = QStringLiteral("quandor.dev/framework");

    QString name() const override { return QStringLiteral("Go"); }
    QStringList markers() const override { return {QStringLiteral("go.mod")}; }
    // directory/go.mod requires exactly the framework's module.
    bool matches(const QString& directory) const override;
};

// A site whose project file has an `app_server` section: the base is the Rust or Go driver whose marker sits
// in the app folder, if any.
class ConfiguredAppServerDriver : public AppServerDriver {
public:
    ConfiguredAppServerDriver(AppServerConfig config, QString directory, std::shared_ptr<const AppServerDriver> base);

    QString name() const override { return base ? base->name() : QStringLiteral("custom"); }
    QStringList markers() const override { return {}; }
    // Never chosen by matching: the project file chose it.
    bool matches(const QString&) const override { return true; }

    AppServerConfig config;
    QString directory;
    std::shared_ptr<const AppServerDriver> base;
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
    // A Rust driver, then a Go driver.
    static AppServerDrivers defaultDrivers();
    // The markers of the default drivers, sorted: "Cargo.toml", "go.mod".
    static QStringList allMarkers();
    // None for a PHP folder, else the first driver of the list that matches.
    static std::shared_ptr<const AppServerDriver> matchDriver(const QString& directory, const AppServerDrivers& drivers);
    // Without a section, the matched driver (none when nothing matches); a section always gives a site.
    static std::optional<AppServerSite> make(const QString& directory, const std::optional<AppServerConfig>& config,
                                             const AppServerDrivers& drivers = defaultDrivers());
    // The site of that name in the first parked folder holding a folder of that name, when it is an app server.
    // Names that could leave the parked folder ("", ".", "..", with "/", "\" or NUL) give none.
    static std::optional<AppServerSite> lookup(const QString& name, const QStringList& parkedFolders);
};

}  // namespace plix
