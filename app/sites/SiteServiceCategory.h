#pragma once
// The kinds of application a site folder holds (its dialect), the four categories of service wiring in its .env,
// and the fixed tables the wiring reads: which stored-service types serve a category, which keys it owns, which
// native options exist, and the values added for framework applications.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/services/SiteEnvDialect.h"

namespace plix {

enum class SiteServiceCategory { database, queue, cache, broadcasting };

const QList<SiteEnvDialect>& allSiteEnvDialects();
// Quandor on Rust or Go when the Rust or Go app-server driver serves the folder, else the framework on PHP.
SiteEnvDialect detectSiteEnvDialect(const QString& siteFolder);
// The dialects whose tool chain is on this machine, in case order; the framework on PHP always.
QList<SiteEnvDialect> detectInstalledRuntimes();

const QList<SiteServiceCategory>& allSiteServiceCategories();
QString rawValue(SiteServiceCategory category);
std::optional<SiteServiceCategory> siteServiceCategoryFromRawValue(const QString& text);

// The stored-service types that can serve the category, in order.
QStringList serviceTypes(SiteEnvDialect dialect, SiteServiceCategory category);
// The .env keys the category owns: backed up before the first change, restored or removed when a choice leaves
// them out.
QStringList managedKeys(SiteEnvDialect dialect, SiteServiceCategory category);
// Fixed values added to a service's snippet for framework applications.
QMap<QString, QString> frameworkExtraValues(const QString& serviceType, SiteServiceCategory category);

// A way to serve a category without a service (SQLite, a file cache, ...).
struct NativeServiceOption {
    QString id;
    QString displayName;
    QMap<QString, QString> envVars;

    static QList<NativeServiceOption> options(SiteEnvDialect dialect, SiteServiceCategory category);
    // The Rust and Go half of `options`.
    static QList<NativeServiceOption> appServerOptions(SiteEnvDialect dialect, SiteServiceCategory category);
};

}  // namespace plix
