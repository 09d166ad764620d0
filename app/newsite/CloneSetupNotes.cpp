// What the set-up form says beside its controls, and the entries of its pickers, from the plan's current fields.
#include <QPointer>
#include <QRegularExpression>

#include "app/newsite/CloneSetup.h"
#include "app/services/CatalogueServices.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// Gives "20" for "v20.11" or ">=20", and an empty string when there is no digit, as in "lts/iron";
// callers test for that.
QString firstNumberIn(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    return digits.match(text).captured(0);
}

// Decides which variable the notes name: DATABASE_URL for a compiled dialect, DB_CONNECTION for
// the other.
bool isCompiled(SiteEnvDialect dialect) { return dialect != SiteEnvDialect::quandor; }

}  // namespace

// Maps a picker tag to a service type. An install tag carries its type, while a "service:" tag
// carries an id that is looked up among the stored services. "none", "sqlite" and the id of a
// service that is no longer stored give nullopt.
std::optional<QString> databaseServiceType(const QString& selection) {
    if (const auto install = parseInstallSelection(selection)) return install->first;
    if (!selection.startsWith(QLatin1String("service:"))) return std::nullopt;
    // Skips the eight characters of "service:".
    const QString id = selection.mid(8);
    for (const StoredService& stored : ServiceViewModel::shared().storedServices())
        if (stored.idText().compare(id, Qt::CaseInsensitive) == 0) return stored.type.rawValue;
    return std::nullopt;
}

// Empty when compatibility is unknown or nothing is recorded against the version, so callers ask
// it about versions they found blocked.
QString CloneSetupPlan::blockerText(const QString& version) const {
    if (!compatibility) return {};
    const auto blocker = compatibility->blockers.constFind(version);
    if (blocker == compatibility->blockers.constEnd()) return {};
    return blocker->source + QStringLiteral(" requires PHP ") + blocker->constraint;
}

// The cases run from most to least serious and the first that fits wins, so their order matters. p
// is the chosen version, g the global one, m the one plix.yml asks for and c the compatibility
// result, which may be absent.
std::optional<QString> CloneSetupPlan::phpNote() const {
    const QString& p = choices_.phpVersion;
    const QString& g = globalPHPVersion;
    const std::optional<QString> m = manifest ? manifest->php : std::nullopt;
    const std::optional<PHPCompatibility>& c = compatibility;
    // Without a compatibility result nothing counts as blocked, so the notes about constraints are
    // skipped.
    const auto blocks = [&](const QString& v) { return c && !c->isCompatible(v); };
    const bool installed = installedPHPVersions.contains(p);
    // Skipped when the chosen version isn't installed: advice to install one would be out of place
    // where the note below says Plix does so itself.
    if (c && c->compatibleVersions().isEmpty() && installed)
        return QStringLiteral("No installed PHP version fits this project (") +
               (blocks(g) ? blockerText(g) : QStringLiteral("see composer.json")) +
               QStringLiteral("). Install one under Settings → PHP.");
    if (blocks(p))
        return blockerText(p) + QStringLiteral(", which PHP ") + p +
               QStringLiteral(" doesn't satisfy. Composer will refuse to install on it.");
    // A blocked version has returned above, so this one is either known to fit or couldn't be
    // checked.
    if (m && *m == p && !installed)
        return QStringLiteral("The project's plix.yml asks for PHP ") + *m +
               QStringLiteral(", which isn't installed yet. Plix installs it first, then isolates the site to it.");
    // Explains why the version from plix.yml wasn't kept. It is a prefix ending in a space,
    // completed below by either the isolation sentence or the one about staying on the global
    // version.
    const QString manifestButBlocked = m && *m != p && blocks(*m)
                                           ? QStringLiteral("The project's plix.yml asks for PHP ") + *m +
                                                 QStringLiteral(", but ") + blockerText(*m) + QStringLiteral(". ")
                                           : QString();
    // With 8.4 chosen and 8.2 global, the site gets isolated, and the cases inside pick the
    // reason: plix.yml asks for it, plix.yml's own wish is blocked, or the global version is
    // blocked.
    if (p != g) {
        const QString isolates = QStringLiteral("Plix isolates the site to PHP ") + p + QStringLiteral(".");
        if (m && *m == p)
            return QStringLiteral("The project's plix.yml asks for PHP ") + *m +
                   QStringLiteral(", so Plix isolates the site to it.");
        if (!manifestButBlocked.isEmpty()) return manifestButBlocked + isolates;
        if (m && !c) return isolates;
        if (blocks(g))
            return blockerText(g) + QStringLiteral(", which Plix's global PHP ") + g +
                   QStringLiteral(" doesn't satisfy. ") + isolates;
        return isolates;
    }
    // From here on the chosen version is the global one, so no isolation is mentioned.
    if (!manifestButBlocked.isEmpty())
        return manifestButBlocked + QStringLiteral("Plix stays on the global PHP ") + p + QStringLiteral(".");
    // The check ran and the global version fits, so there is nothing to say. Without a result, the
    // next line reports the failed check if the project has a composer.json.
    if (c) return std::nullopt;
    if (hasComposer) return QStringLiteral("Couldn't check composer.json against the installed PHP versions.");
    return std::nullopt;
}

// True in just the cases where phpNote() returns one of its first two texts; a change to those
// conditions has to be made in both places.
bool CloneSetupPlan::phpNoteIsWarning() const {
    if (!compatibility) return false;
    const QString& p = choices_.phpVersion;
    return !compatibility->isCompatible(p) ||
           (compatibility->compatibleVersions().isEmpty() && installedPHPVersions.contains(p));
}

// Offers the installed majors plus the one the project asks for, even if that isn't installed.
// With 18 and 22 installed and ">=20" asked for, the result is 22, 20, 18.
QStringList CloneSetupPlan::nodeMajorChoices() const {
    QStringList majors = installedNodeMajors;
    if (nodeVersion) {
        const QString wanted = firstNumberIn(*nodeVersion);
        if (!wanted.isEmpty() && !majors.contains(wanted)) majors << wanted;
    }
    // Compared as numbers, because as texts "9" would sort above "20".
    std::stable_sort(majors.begin(), majors.end(),
                     [](const QString& a, const QString& b) { return a.toLongLong() > b.toLongLong(); });
    return majors;
}

std::optional<QString> CloneSetupPlan::nodeNote() const {
    if (!nodeVersion || !nodeSource) return std::nullopt;
    QString note = QStringLiteral("The project's ") + *nodeSource + QStringLiteral(" asks for Node ") + *nodeVersion +
                   QStringLiteral(".");
    const QString wanted = firstNumberIn(*nodeVersion);
    // The install sentence is added only while the asked-for major is also the chosen one; picking
    // another major drops it.
    if (!wanted.isEmpty() && wanted == choices_.nodeMajor && !installedNodeMajors.contains(wanted))
        note += QStringLiteral(" It isn't installed yet, so Plix installs it through nvm first.");
    return note;
}

// Builds the picker from the two fixed entries, then goes type by type: the stored services, or an
// install entry if there are none. The tags are what choices_.database holds and what
// databaseServiceType() reads back.
QList<CloneSetupPlan::DatabaseChoice> CloneSetupPlan::databaseChoices() const {
    const QList<StoredService>& stored = ServiceViewModel::shared().storedServices();
    QList<DatabaseChoice> choices{{QStringLiteral("none"), QStringLiteral("Leave as configured")},
                                  {QStringLiteral("sqlite"), QStringLiteral("SQLite")}};
    QStringList types = frameworkDatabaseServiceTypes();
    const auto storedMongo = std::any_of(stored.begin(), stored.end(), [](const StoredService& s) {
        return s.type.rawValue == QLatin1String("mongodb");
    });
    // MongoDB is offered just for this dialect, and there only if plix.yml asks for it or such a
    // service is already stored.
    if (dialect == SiteEnvDialect::quandor && (manifestDatabaseType == QLatin1String("mongodb") || storedMongo))
        types << QStringLiteral("mongodb");
    for (const QString& type : types) {
        bool any = false;
        for (const StoredService& service : stored) {
            if (service.type.rawValue != type) continue;
            any = true;
            choices.append({serviceSelection(service), service.name});
        }
        if (!any)
            choices.append(
                {installSelection(type, std::nullopt), QStringLiteral("Install ") + serviceDisplayName(type)});
        // A version named in plix.yml gets its own install entry unless a stored service of that
        // type satisfies it, so it can stand beside a stored service of another version or beside
        // the plain install entry.
        if (manifestDatabaseType == type && manifestDatabaseVersion) {
            const QString& version = *manifestDatabaseVersion;
            // The added dot keeps the match to whole parts: "8" is met by "8.0.36" but not by
            // "80.1".
            const bool matched = std::any_of(stored.begin(), stored.end(), [&](const StoredService& s) {
                return s.type.rawValue == type &&
                       (s.version == version || s.version.startsWith(version + QLatin1Char('.')));
            });
            if (!matched)
                choices.append({installSelection(type, version),
                                QStringLiteral("Install ") + serviceDisplayName(type) + QLatin1Char(' ') + version});
        }
    }
    return choices;
}

// Collects up to two kinds of remark, first how plix.yml relates to the choice, then what happens
// to .env, and joins them with a space. Nothing to remark gives nullopt.
std::optional<QString> CloneSetupPlan::databaseNote() const {
    const QString& selection = choices_.database;
    const std::optional<QString> selectedType = databaseServiceType(selection);
    const bool compiled = isCompiled(dialect);
    QStringList pieces;
    // An empty selectedType also differs from *u, so the remark shows for "none" and "sqlite" as
    // well.
    if (const auto& u = unusableManifestDatabaseType; u && selectedType != *u) {
        // Left empty when no connection was detected, as there would be no value to name.
        const QString stays = detectedConnection
                                  ? QStringLiteral(", so ") +
                                        (compiled ? QStringLiteral("DATABASE_URL") : QStringLiteral("DB_CONNECTION")) +
                                        QStringLiteral(" stays ") + *detectedConnection +
                                        QStringLiteral(" as in .env.example")
                                  : QString();
        pieces << QStringLiteral("The project's plix.yml lists ") + serviceDisplayName(*u) +
                      QStringLiteral(", but the app has no ") + frameworkConnectionName(*u) +
                      QStringLiteral(" database connection") + stays +
                      QStringLiteral(". Plix only starts the service.");
    }
    if (const auto& t = manifestDatabaseType; t && selectedType == *t && detectedConnection) {
        const QString& d = *detectedConnection;
        // The detected name is compared both as a driver mapped to its service type and as a type
        // itself, so the remark stays away when the two mean the same service.
        if (serviceTypeForDatabaseDriver(d) != *t && d != *t)
            pieces << QStringLiteral("The project's plix.yml lists ") + serviceDisplayName(*t) +
                          QStringLiteral(", so Plix uses it instead of the ") + d +
                          QStringLiteral(" connection from .env.example.");
    }
    // The version is part of the text only if the install tag names one. The "none" branch is held
    // back when plix.yml lists an unusable type, since the first remark has already said what the
    // connection stays at.
    if (const auto install = parseInstallSelection(selection)) {
        pieces << serviceDisplayName(install->first) +
                      (install->second ? QLatin1Char(' ') + *install->second : QString()) +
                      QStringLiteral(" isn't installed yet. Plix installs it first and points .env at it.");
    } else if (selection == QLatin1String("none") && detectedConnection && !unusableManifestDatabaseType) {
        pieces << (compiled ? QStringLiteral("DATABASE_URL stays as in .env.example. Plix doesn't change it.")
                            : QStringLiteral("DB_CONNECTION stays ") + *detectedConnection +
                                  QStringLiteral(", as in .env.example. Plix doesn't change it."));
    }
    if (pieces.isEmpty()) return std::nullopt;
    return pieces.join(QLatin1Char(' '));
}

// False while the list of names hasn't arrived or couldn't be read, so false doesn't prove that
// the name is free.
bool CloneSetupPlan::databaseNameTaken() const {
    return choices_.existingDatabases && choices_.existingDatabases->contains(choices_.databaseName.trimmed());
}

// Uses the picker's own title if the selection is among its entries, then the name of the service
// type, then a general phrase.
QString CloneSetupPlan::databaseServerTitle() const {
    for (const DatabaseChoice& choice : databaseChoices())
        if (choice.tag == choices_.database) return choice.title;
    if (const auto type = databaseServiceType(choices_.database)) return serviceDisplayName(*type);
    return QStringLiteral("this server");
}

// Call this after the database selection changes. The old names are cleared first, so
// databaseNameTaken() can't judge the new server by the previous server's list; for a selection
// that isn't a stored service they stay cleared.
void CloneSetupPlan::refreshExistingDatabases() {
    change([](Choices& c) { c.existingDatabases.reset(); });
    const QString selection = choices_.database;
    if (!selection.startsWith(QLatin1String("service:"))) return;
    const QString id = selection.mid(8);
    const QList<StoredService>& stored = ServiceViewModel::shared().storedServices();
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const StoredService& s) {
        return s.idText().compare(id, Qt::CaseInsensitive) == 0;
    });
    if (found == stored.end()) return;
    loadExistingDatabases(selection, *found, *this);
}

// Lists the databases on a background queue and hands the names back on the main one. The service
// and the site path are copied into the task, so the background part never touches the plan, which
// may be gone by then.
void loadExistingDatabases(const QString& selection, const StoredService& service, CloneSetupPlan& plan) {
    const QPointer<CloneSetupPlan> target(&plan);
    platform::dispatch::globalAsync([target, selection, service, sitePath = plan.sitePath] {
        const auto listed = SiteEnvFile::listDatabases(sitePath, &service);
        // On failure existingDatabases stays unset, which means unknown rather than empty.
        if (!listed) return;
        const QSet<QString> names(listed->begin(), listed->end());
        platform::dispatch::mainAsync([target, selection, names] {
            // Drops the answer if the plan was destroyed or another server was selected in the
            // meantime; otherwise a slow reply would overwrite the newer server's names.
            if (!target || target->choices().database != selection) return;
            target->change([&](CloneSetupPlan::Choices& c) { c.existingDatabases = names; });
        });
    });
}

// Collects the features that the chosen database, services and mail need, then returns those the
// Cargo manifest text doesn't mention, in the order they were collected.
QStringList CloneSetupPlan::missingCargoFeatures() const {
    if (dialect != SiteEnvDialect::quandorRust) return {};
    QStringList wanted;
    // Skips a type without a feature and one already listed, as when the database and a service
    // need the same feature.
    const auto add = [&](const std::optional<QString>& feature) {
        if (feature && !wanted.contains(*feature)) wanted << *feature;
    };
    if (choices_.database == QLatin1String("sqlite"))
        add(QStringLiteral("database-sqlite"));
    else if (const auto type = databaseServiceType(choices_.database))
        add(rustFeatureName({*type}));
    // A service that is merely started isn't wired into the app, so it needs no feature.
    for (const ServiceSuggestion& suggestion : choices_.services)
        if (suggestion.enabled && suggestion.wiring.kind != ServiceSuggestion::Wiring::Kind::startOnly)
            add(rustFeatureName({suggestion.type}));
    if (choices_.usePlixMail) add(QStringLiteral("ses"));
    QStringList missing;
    for (const QString& feature : wanted) {
        // The quotes on both sides make this match a whole name: "ses" isn't found inside
        // "sessions". The search covers the entire text, whichever section the name stands in.
        const QRegularExpression quoted(QStringLiteral("[\"']") + QRegularExpression::escape(feature) +
                                        QStringLiteral("[\"']"));
        if (!quoted.match(cargoManifest).hasMatch()) missing << feature;
    }
    return missing;
}

// Gives the driver whose "<name>.Driver" doesn't appear in the Go bootstrap text, for instance
// "sqlite" when "sqlite.Driver" is absent. nullopt covers another dialect, a choice without a
// driver, and a driver that is already there.
std::optional<QString> CloneSetupPlan::missingGoDriver() const {
    if (dialect != SiteEnvDialect::quandorGo) return std::nullopt;
    std::optional<QString> driver;
    if (choices_.database == QLatin1String("sqlite"))
        driver = QStringLiteral("sqlite");
    else if (const auto type = databaseServiceType(choices_.database))
        driver = goDriverName({*type});
    if (!driver || goBootstrap.contains(*driver + QStringLiteral(".Driver"))) return std::nullopt;
    return driver;
}

}  // namespace plix
