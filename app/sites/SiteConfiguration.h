#pragma once
// The stored settings of one site (whether it is a favourite), read from <base>/config/sites.plist, which this
// application never writes. Records are matched to sites by the site folder's exact path.
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace plix {

class SiteConfiguration : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool favorite READ favorite NOTIFY favoriteChanged)

public:
    // A record for a site the file has no entry for: not a favourite, never added to the file.
    explicit SiteConfiguration(QString id, bool favorite = false);

    const QString& id() const { return id_; }
    bool favorite() const { return favorite_; }

signals:
    void favoriteChanged(bool favorite);

private:
    const QString id_;
    bool favorite_;
};

using SiteConfigurations = QList<std::shared_ptr<SiteConfiguration>>;

// <base>/config/sites.plist: an array of dictionaries with "id" (text) and "favorite" (Bool), XML or binary.
// Read anew on every call; any failure, one bad element included, prints one line and gives no records.
SiteConfigurations loadSiteConfigurations();

// The first record whose id is exactly the path, else a new record for it.
std::shared_ptr<SiteConfiguration> siteConfiguration(const SiteConfigurations& records, const QString& path);

}  // namespace plix
