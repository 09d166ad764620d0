#pragma once
// One served site: a project folder in a parked folder (or a symbolic link there to a folder elsewhere), reached
// at its name under the top-level domain. Its actions run the product's command-line tool (<base>/bin/plix) in
// the site's folder; this application never changes the site-tool folder itself, so callers reload afterwards.
// Sites are made on the loader's thread: a model that keeps them for views moves them to the main thread.
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/sites/SiteConfiguration.h"
#include "app/sites/drivers/AppServerSite.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class TessikSite : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString site READ site NOTIFY siteChanged)
    Q_PROPERTY(QString secured READ secured NOTIFY securedChanged)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(QString phpVersion READ phpVersion NOTIFY phpVersionChanged)

public:
    using Links = QList<std::shared_ptr<TessikSite>>;

    TessikSite(std::shared_ptr<SiteConfiguration> configuration, QString site, QString secured, QString url,
               QString path, QString phpVersion, Links links = {});

    const std::shared_ptr<SiteConfiguration>& configuration() const { return configuration_; }
    const QString& site() const { return site_; }
    const QString& secured() const { return secured_; }  // "X" or empty
    const QString& url() const { return url_; }
    const QString& path() const { return path_; }  // ends in "/"; for a link, the link's own path
    const QString& phpVersion() const { return phpVersion_; }
    const Links& links() const { return links_; }
    void setLinks(Links links);
    // The folder that serves this site's host name when another one does (a folder whose name differs only by
    // case, see servingSiteFolder); empty when this one serves it. Set by the loader's listing.
    const QString& servedBy() const { return servedBy_; }
    void setServedBy(QString folder) { servedBy_ = std::move(folder); }

    QString id() const { return path_ + site_; }
    friend bool operator==(const TessikSite& a, const TessikSite& b) {
        return a.path_ == b.path_ && a.site_ == b.site_;
    }

    // Whether the folder entry itself is a symbolic link; worked out once, unless the lister already knew.
    bool isLinked() const;
    void setKnownLinked(bool linked) { isLinked_ = linked; }
    // The link's destination exactly as stored (absolute or relative); worked out once.
    std::optional<QString> linkedPath() const;
    // The app-server description when the site is a compiled Go or Rust application; not cached.
    std::optional<AppServerSite> appServerSite() const;
    // The serving driver's class name ("QuandorTessikDriver", "Rust"), asked of the tool's "which" unless the
    // site is an app-server site; empty when it cannot be told. Kept once found. Blocks on the first call.
    QString driver();
    // .nvmrc, trimmed, or the application's default Node version.
    QString nodeVersion() const;
    QString nvmrcShortVersion() const;
    void openInEditor() const;
    // Reads the secured state, URL and PHP version again and forgets the driver.
    void reload();

    // Each action runs the tool and ends when the tool has; outside texts reach the tool as single arguments.
    // A site name or version the tool could take for an option (a leading "-"), or the names "." and "..", are
    // refused with a printed line and nothing is run.
    QFuture<void> isolate(const QString& phpVersion);
    QFuture<void> unisolate();
    QFuture<void> link(const QString& name, bool secure);
    QFuture<void> unlink();
    QFuture<void> isolateNode(const QString& nodeVersion);
    QFuture<void> unisolateNode();
    QFuture<void> secure();
    QFuture<void> unsecure();
    // The tool's "site-information" object; an empty object when it prints anything else.
    QFuture<platform::json::Value> siteInformation();

    // <base>/bin/plix.
    static QString toolPath();
    // The shell command that enters folder and runs the tool with the arguments, every word single-quoted.
    static QString toolCommand(const QString& folder, const QStringList& arguments);

signals:
    void siteChanged(const QString&);
    void securedChanged(const QString&);
    void urlChanged(const QString&);
    void pathChanged(const QString&);
    void phpVersionChanged(const QString&);
    void linksChanged();

private:
    QFuture<void> runTool(const QStringList& arguments);

    std::shared_ptr<SiteConfiguration> configuration_;
    QString site_;
    QString secured_;
    QString url_;
    QString path_;
    QString phpVersion_;
    Links links_;
    QString servedBy_;
    mutable std::optional<bool> isLinked_;
    mutable std::optional<std::optional<QString>> linkedPath_;
    std::optional<QString> driver_;
};

size_t qHash(const TessikSite& site, size_t seed = 0);

// The Node version the user's shell reports ("node -v"); a text answer is kept for the process.
std::optional<QString> probeDefaultNodeVersion();

// What stands for a driver in the interface: an image of the application's assets or a system symbol.
struct DriverIcon {
    enum class Kind { asset, symbol };
    Kind kind;
    QString name;
    friend bool operator==(const DriverIcon&, const DriverIcon&) = default;
};
DriverIcon driverIcon(const QString& driverName);
// The driver as a person reads it: the class name without "TessikDriver" ("WordPress", "StatamicV2"), the plain
// drivers of a folder with an index file as "PHP" and "PHP (public)".
QString driverDisplayName(const QString& driverName);

}  // namespace plix
