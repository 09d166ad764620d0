/*
 * Reads and writes the settings the add-site wizard rests on: the site tool's parked paths, the
 * prompt list in the user defaults and the database choice held by the wizard. The database
 * functions share one filter, installedDatabaseServers, so that the picker's tag, the applied
 * choice and the reconciling agree on which servers count. A choice travels as a tag:
 * databaseSelectionTag makes it from the wizard, and applyDatabaseSelection turns it back into a
 * kind, a service type and a server id.
 */
#include "app/newsite/SitesSettings.h"

#include <QDir>
#include <QFileInfo>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/Logging.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/newsite/WizardViewModel.h"
#include "app/services/AvailableService.h"
#include "app/services/CatalogueServices.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteRootMap.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

QString withTrailingSlash(QString path) {
    if (!path.endsWith('/')) path += '/';
    return path;
}

}  // namespace

// Works on the text alone: links are not followed and case is kept. "~/Code/../Sites" becomes
// "<home>/Sites/", while "~name" stays unexpanded. cleanPath drops a trailing "/" except at the
// root, so the slash is added last and "/" stays "/".
QString folderComparisonForm(const QString& path) {
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = QDir::homePath() + expanded.mid(1);
    return withTrailingSlash(QDir::cleanPath(expanded));
}

QString defaultNewAppFolder() {
    const QString sites = Paths::sitesPath();
    const QString toolFolder = TessikConfig::folder();
    // "Sites" is joined without a separator, so the match below depends on the tool folder's path
    // ending in "/".
    const QString linkFolder = folderComparisonForm(toolFolder + QStringLiteral("Sites"));
    QStringList parked;
    for (const QString& path : TessikConfig::load(toolFolder).paths) parked << folderComparisonForm(path);
    if (parked.contains(folderComparisonForm(sites))) return Paths::ensureSitesDirectory(sites);
    for (const QString& folder : parked) {
        if (folder == linkFolder) continue;
        const QString cleaned = QDir::cleanPath(folder);
        if (QFileInfo::exists(cleaned)) return cleaned;
    }
    // An app made in a folder nobody parks would answer "No site is set up": the sites path is parked first.
    const QString made = Paths::ensureSitesDirectory(sites);
    // Loaded again once the folder is made, so the path joins the list as it stands now.
    TessikConfig config = TessikConfig::load(toolFolder);
    config.paths.append(withTrailingSlash(QDir::cleanPath(made)));
    // Parking is a best effort: a failed save is logged, a missing file is not, and the folder is
    // returned in either case.
    if (const auto saved = saveSiteToolConfiguration(config, toolFolder);
        !saved && saved.error() != TessikConfig::SaveError::fileMissing)
        qCInfo(lcNewsite).noquote() << QStringLiteral("Could not park %1 for new apps").arg(made);
    return made;
}

// With "blog" and "blog-2" present the answer is "blog-3"; numbering starts at 2 because the bare
// name counts as the first. The name is looked up, not reserved.
QString uniqueFolderName(const QString& base, const QString& parentFolder) {
    const QString parent = withTrailingSlash(parentFolder);
    // A dangling link takes the name as well: exists() alone would follow it.
    const auto taken = [&](const QString& name) {
        const QFileInfo info(parent + name);
        return info.exists() || info.isSymLink();
    };
    if (!taken(base)) return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        if (!taken(candidate)) return candidate;
    }
}

void recordPromptHistory(const QString& prompt, platform::UserDefaults& defaults) {
    if (prompt.isEmpty()) return;
    QStringList history = defaults.stringList(QLatin1String(promptHistoryDefaultsKey)).value_or(QStringList());
    // Equal as text: a prompt typed with a composed accent repeats one stored with a combining one.
    const QString composed = prompt.normalized(QString::NormalizationForm_C);
    // Removing before prepending moves a repeated prompt to the front instead of storing it twice.
    // The newest spelling is what gets stored; the composed form serves the comparison alone.
    history.removeIf([&](const QString& entry) { return entry.normalized(QString::NormalizationForm_C) == composed; });
    history.prepend(prompt);
    if (history.size() > promptHistoryLimit) history = history.mid(0, promptHistoryLimit);
    defaults.set(QLatin1String(promptHistoryDefaultsKey), history);
}

bool looksLikeCloneURL(const QString& text) {
    const QString trimmed = text.trimmed();
    // Checked before normalizing, which also completes the owner/repository shorthand and would
    // let it through.
    if (!trimmed.contains(QLatin1String("://")) && !trimmed.startsWith(QLatin1String("git@"))) return false;
    return RepositoryCloner::normalizedRepositoryURL(trimmed).has_value();
}

std::optional<QString> databaseKindForServiceType(const QString& serviceType) {
    const ServiceKind* kind = serviceKind(serviceType);
    // An unknown type and a known one without a framework database give the same answer, so
    // callers can use this as the test for a usable server.
    if (!kind || kind->frameworkDatabase.isEmpty()) return std::nullopt;
    return kind->frameworkDatabase;
}

QList<StoredService> installedDatabaseServers(const ServiceViewModel& services) {
    QList<StoredService> servers;
    for (const StoredService& service :
         storedCandidates(services.storedServices(), SiteEnvDialect::quandor, SiteServiceCategory::database))
        if (databaseKindForServiceType(service.type.rawValue)) servers << service;
    return servers;
}

void applyDatabaseSelection(const QString& tag, WizardViewModel& wizard, const ServiceViewModel& services) {
    static const QLatin1String servicePrefix("service:");
    if (tag.startsWith(servicePrefix)) {
        const QUuid id = QUuid::fromString(QStringView(tag).mid(servicePrefix.size()));
        // Text that is no UUID parses to the null id; the wizard then keeps its choice.
        if (id.isNull()) return;
        for (const StoredService& server : installedDatabaseServers(services)) {
            if (server.id != id) continue;
            const auto kind = databaseKindForServiceType(server.type.rawValue);
            if (!kind) return;
            wizard.setDatabase(*kind, server.type.rawValue);
            wizard.setDatabaseServiceId(server.id);
            return;
        }
        // An id with no installed server ends here, or the whole tag would be stored below as a
        // database kind.
        return;
    }
    if (tag.startsWith(QLatin1String("install:"))) {
        // "install:<type>" or "install:<type>@<version>", the form the clone set-up's selections share.
        if (const auto install = parseInstallSelection(tag))
            wizard.installDatabaseService(install->first, install->second);
        // Returns even when the tag could not be parsed, for the same reason.
        return;
    }
    wizard.setDatabase(tag);
    wizard.setDatabaseServiceId(std::nullopt);
}

QString databaseSelectionTag(const WizardViewModel& wizard, const ServiceViewModel& services) {
    // An id whose server is gone falls through to the kind, so the picker is not given a tag for a
    // server it cannot list.
    if (const auto& id = wizard.databaseServiceId())
        for (const StoredService& server : installedDatabaseServers(services))
            if (server.id == *id) return serviceSelection(server);
    return wizard.database();
}

QList<AvailableService*> installableDatabaseServers(const ServiceViewModel& services) {
    QList<AvailableService*> installable;
    for (AvailableService* entry : typeOptions(services.storedServices(), SiteEnvDialect::quandor,
                                               SiteServiceCategory::database, services.availableServices()))
        if (databaseKindForServiceType(entry->type)) installable << entry;
    return installable;
}

void reconcileDatabaseSelection(WizardViewModel& wizard, const ServiceViewModel& services) {
    const QList<StoredService> servers = installedDatabaseServers(services);
    if (const auto& id = wizard.databaseServiceId())
        for (const StoredService& server : servers)
            if (server.id == *id) return;
    // The service type is read after this and must survive the clearing: it decides which server
    // may take over.
    wizard.setDatabaseServiceId(std::nullopt);
    if (wizard.databaseServiceType().isEmpty()) return;
    for (const StoredService& server : servers) {
        // The service type has to match, not just the need for a database: a lost mariadb server
        // is not replaced by a mysql one. A choice with a type but no id yet is linked here too.
        if (server.type.rawValue != wizard.databaseServiceType()) continue;
        wizard.setDatabaseServiceId(server.id);
        return;
    }
    wizard.setDatabase(QStringLiteral("sqlite"));
}

}  // namespace plix
