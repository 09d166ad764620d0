// Service suggestions and the .env wiring of a cloned project.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/base/EnvLines.h"
#include "app/mail/MailEnvSnippet.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServiceKinds.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/newsite/Logging.h"

namespace plix {

// A type that the table doesn't know is shown by its own name.
QString serviceDisplayName(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind ? kind->displayName : type;
}

// The phrase is set into the sentence "Sets … in .env.", so an unknown type and a kind without
// keys for this sort of app both fall back to general words rather than leave a gap.
QString serviceEnvKeysPhrase(const QString& type, bool compiledApp) {
    const ServiceKind* kind = serviceKind(type);
    const QString keys = !kind ? QString() : compiledApp ? kind->compiledEnvKeys : kind->phpEnvKeys;
    return keys.isEmpty() ? QStringLiteral("its connection keys") : keys;
}

// No version matches any. Otherwise the version must be equal or be followed by a dot: "8" matches
// "8" and "8.0.36" but not "80.1", which a bare prefix test would let through.
bool storedServiceMatches(const StoredService& service, const QString& type, const std::optional<QString>& version) {
    if (service.type.rawValue != type) return false;
    return !version || service.version == *version || service.version.startsWith(*version + QLatin1Char('.'));
}

bool hasStoredService(const QList<StoredService>& services, const QString& type,
                      const std::optional<QString>& version) {
    return std::any_of(services.begin(), services.end(),
                       [&](const StoredService& s) { return storedServiceMatches(s, type, version); });
}

// The type and version must match, but the port is only a preference. With two matching services
// on 3306 and 3307, asking for 3307 gives the second, and asking for 3310 or for no port gives the
// first.
std::optional<StoredService> findStoredService(const QList<StoredService>& services, const QString& type,
                                               const std::optional<QString>& version,
                                               std::optional<std::uint16_t> port) {
    QList<StoredService> matching;
    for (const StoredService& service : services)
        if (storedServiceMatches(service, type, version)) matching.append(service);
    if (matching.isEmpty()) return std::nullopt;
    if (port) {
        for (const StoredService& service : matching) {
            bool ok = false;
            // Stored ports are text. One that isn't a number is passed over, and the number is
            // compared at full width, so one beyond 16 bits can't wrap round to a match.
            const uint number = service.port.toUInt(&ok);
            if (ok && number == *port) return service;
        }
    }
    return matching.first();
}

// The first key present decides, whatever its value: with BROADCAST_CONNECTION=log and
// BROADCAST_DRIVER=sorvan the answer is false.
bool envSelectsSorvan(const QMap<QString, QString>& environment) {
    for (const char* key : {"BROADCAST_CONNECTION", "BROADCAST_DRIVER"})
        if (environment.contains(QLatin1String(key)))
            return environment.value(QLatin1String(key)).compare(QLatin1String("sorvan"), Qt::CaseInsensitive) == 0;
    return false;
}

// The result is a connection name in the same terms as DB_CONNECTION, so chooseDatabase can treat
// both kinds of app alike. A scheme without a framework name in the kinds' table is returned
// itself.
std::optional<QString> databaseConnectionFromURL(const QString& text) {
    const std::optional<RustDatabaseURL> url = RustDatabaseURL::parse(text);
    if (!url) return std::nullopt;
    const ServiceKind* kind = serviceKindForDatabaseURLScheme(url->scheme);
    return kind && !kind->frameworkDatabase.isEmpty() ? kind->frameworkDatabase : url->scheme;
}

QString frameworkConnectionName(const QString& serviceType) {
    const ServiceKind* kind = serviceKind(serviceType);
    return kind && !kind->frameworkDatabase.isEmpty() ? kind->frameworkDatabase : serviceType;
}

// Searches the text and doesn't run or parse the PHP: a quoted name followed by "=>" counts
// wherever it stands, even in a comment or a nested array. A missing config file gives false,
// which makes the project file's database unusable for a Quandor app.
bool frameworkConfigDefinesConnection(const QString& connection, const QString& sitePath) {
    QFile file(sitePath + QStringLiteral("/config/database.php"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Reads at most 4 MiB (4 << 20 bytes); a definition beyond that isn't seen.
    const QString text = QString::fromUtf8(file.read(4 << 20));
    const QRegularExpression definition(QStringLiteral("['\"]") + QRegularExpression::escape(connection) +
                                        QStringLiteral("['\"]\\s*=>"));
    return definition.match(text).hasMatch();
}

// When a key occurs twice, the later line wins, as insert() replaces the earlier value. A CR LF
// pair splits twice, and the empty part between the two is dropped.
QMap<QString, QString> parseEnvAssignments(const QString& text) {
    QMap<QString, QString> values;
    static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
    for (QString line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        qsizetype start = 0, end = line.size();
        while (start < end && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t'))) ++start;
        while (end > start && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t'))) --end;
        line = line.mid(start, end - start);
        if (line.startsWith(QLatin1Char('#'))) continue;
        // Splits at the first "=" only, so a value such as a URL ending in "?sslmode=require"
        // keeps its own. Lines without one are skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // Quotes go only as a matching pair: "My App" in double quotes loses them, while a single
        // quote mark on its own stays, which is what the size test is for. Escapes inside the
        // quotes are left as they are.
        if (value.size() > 1 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        values.insert(key, value);
    }
    return values;
}

// Checks all the pairs before the file is touched, so one bad value means none is written. A line
// break in a value would start a new line of .env, and a "=" in a key would shift where the value
// begins. Values are written as given, with no quotes added.
std::expected<void, QString> writeEnvValues(const QMap<QString, QString>& values, const QString& sitePath) {
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.key().isEmpty() || it.key().contains(QLatin1Char('=')) || it.key().contains(QLatin1Char('\n')) ||
            it.key().contains(QLatin1Char('\r')) || it.value().contains(QLatin1Char('\n')) ||
            it.value().contains(QLatin1Char('\r')))
            return std::unexpected(QStringLiteral("The value of ") + it.key() +
                                   QStringLiteral(" would break a line of .env."));
    return SiteEnvFile::edit(sitePath, [&](const QString& original) -> std::expected<QString, QString> {
        // The .env's own lines: their ends (CR, LF or CR LF) and every line not set stay as they are.
        EnvLines lines(original);
        // QMap iterates in ascending key order.
        for (auto it = values.begin(); it != values.end(); ++it) {
            // The key's first line, else the first that a "#" turns off.
            const QRegularExpression line(QStringLiteral("^(#?)[ \\t]*") + QRegularExpression::escape(it.key()) +
                                          QStringLiteral("="));
            if (!line.isValid()) return std::unexpected(line.errorString());
            const QString replacement = it.key() + QLatin1Char('=') + it.value();
            // Holds the first switched-off line until an active one turns up, which replaces it
            // and ends the search. With "#DB_HOST=a" followed by "DB_HOST=b", the second line is
            // set and the first stays a comment.
            auto found = lines.lines.end();
            for (auto each = lines.lines.begin(); each != lines.lines.end(); ++each) {
                const QRegularExpressionMatch match = line.match(each->content);
                if (!match.hasMatch()) continue;
                if (match.capturedLength(1) == 0) {
                    found = each;
                    break;
                }
                if (found == lines.lines.end()) found = each;
            }
            if (found != lines.lines.end()) {
                // Replaces the whole content, so a leading "#" goes and the key is switched on: "#
                // DB_HOST=a" becomes "DB_HOST=x". The line keeps its place and its end.
                found->content = replacement;
            } else {
                // Added in the file's own line end, and ended by it.
                const QString end = lines.lineEnd();
                // A last line without an end gets one first, or the new key would be joined onto
                // it.
                if (!lines.lines.isEmpty() && lines.lines.last().terminator.isEmpty())
                    lines.lines.last().terminator = end;
                lines.lines.append({replacement, end});
            }
        }
        return lines.text();
    });
}

// Asks only whether .git exists, because in a Git worktree or submodule it is a file and not a
// folder.
void excludeServicesBackupFromGit(const QString& sitePath) {
    if (!QFileInfo::exists(sitePath + QStringLiteral("/.git"))) return;
    SiteEnvFile::excludeBackupFromGit(sitePath);
}

namespace {

// Site folder → {dialect, the port-bearing pair as written}, for every .env whose mail Plix pointed at itself.
constexpr auto writtenMailSettingsKey = "mailSettingsWritten";

// The pair of the snippet that names a port of Plix's: MAIL_PORT, or the mail API's address.
std::pair<QString, QString> mailPortPair(SiteEnvDialect dialect) {
    const QMap<QString, QString> snippet = parseDotEnv(mailEnvSnippet(dialect, false));
    const QString key =
        dialect == SiteEnvDialect::quandor ? QStringLiteral("MAIL_PORT") : QStringLiteral("AWS_ENDPOINT_URL_SESV2");
    return {key, snippet.value(key)};
}

}  // namespace

// Writes the .env first and records the pair only after that succeeded, so the record names no
// site whose file couldn't be written. A failure leaves as a StepError.
QString pointMailAtInbox(SiteEnvDialect dialect, const QString& sitePath) {
    if (auto written = writeEnvValues(parseDotEnv(mailEnvSnippet(dialect, false)), sitePath); !written)
        throw RepositoryCloner::StepError(written.error());
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    QVariantMap sites = defaults.object(QLatin1String(writtenMailSettingsKey)).toMap();
    const auto [key, value] = mailPortPair(dialect);
    // The cleaned path keeps "/a/site" and "/a/site/" to one entry, and pointing the same site
    // again replaces it. The value is kept so that keepWrittenMailSettingsInStep can later tell
    // Plix's own setting from a changed one.
    sites.insert(QDir::cleanPath(sitePath), QVariantMap{{QStringLiteral("dialect"), int(dialect)},
                                                        {QStringLiteral("key"), key},
                                                        {QStringLiteral("value"), value}});
    defaults.set(QLatin1String(writtenMailSettingsKey), sites);
    return QStringLiteral("Mail goes to Plix's mail inbox");
}

// Moves a recorded site along when Plix's port changed and its .env still holds the recorded
// value. With 1025 recorded and 1026 current, a .env that says 1025 is rewritten, while one that
// says 2525 is left alone and its entry dropped. Returns the folders that were rewritten.
QStringList keepWrittenMailSettingsInStep() {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QVariantMap before = defaults.object(QLatin1String(writtenMailSettingsKey)).toMap();
    // The loop walks before and edits this copy, so removing an entry doesn't disturb the
    // iterator, and the two can be compared at the end.
    QVariantMap sites = before;
    QStringList rewritten;
    for (auto site = before.begin(); site != before.end(); ++site) {
        const QVariantMap written = site.value().toMap();
        const auto dialect = SiteEnvDialect(written.value(QStringLiteral("dialect")).toInt());
        const QString key = written.value(QStringLiteral("key")).toString();
        QFile file(site.key() + QStringLiteral("/.env"));
        // A .env that can't be opened ends the tracking of its site; it isn't tried again until
        // mail is pointed there anew.
        if (!file.open(QIODevice::ReadOnly)) {
            sites.remove(site.key());
            continue;
        }
        const QString present = parseDotEnv(QString::fromUtf8(file.readAll())).value(key);
        // A value changed since is the user's: it is theirs to keep.
        if (present != written.value(QStringLiteral("value")).toString()) {
            sites.remove(site.key());
            continue;
        }
        const auto [currentKey, current] = mailPortPair(dialect);
        // Nothing is written when the value is already current, or when the dialect's key is no
        // longer the recorded one. The entry stays in both cases.
        if (currentKey != key || current == present) continue;
        // On failure the entry keeps its old value, which the .env still holds as well, so the
        // next call tries again.
        if (auto done = writeEnvValues({{key, current}}, site.key()); !done) {
            qCInfo(lcNewsite).noquote() << QStringLiteral("The mail settings of ") + site.key() +
                                               QStringLiteral(" are not moved to Plix's port: ") + done.error();
            continue;
        }
        // The record has to follow the file. With the old value left in it, the next call would
        // take Plix's own new port for a change by the user and forget the site.
        QVariantMap updated = written;
        updated.insert(QStringLiteral("value"), current);
        sites.insert(site.key(), updated);
        rewritten << site.key();
        qCInfo(lcNewsite).noquote() << QStringLiteral("The mail settings of ") + site.key() +
                                           QStringLiteral(" follow Plix's port: ") + key + '=' + current;
    }
    // Stored only if an entry changed. When the last one is gone, an invalid QVariant is handed
    // over in place of an empty map.
    if (sites != before) defaults.set(QLatin1String(writtenMailSettingsKey), sites.isEmpty() ? QVariant() : sites);
    return rewritten;
}

// Makes sure that the service is installed, then acts on the wiring: envBlock writes the service's
// snippet, startOnly leaves .env alone, and a category goes on below through SiteEnvFile. Returns
// the line that sums up the step and throws a StepError when the .env can't be set.
QString wireServiceSuggestion(const CloneSetupPlan::ServiceSuggestion& suggestion, SiteEnvDialect dialect,
                              const QString& sitePath, const StepReport& report) {
    using Kind = CloneSetupPlan::ServiceSuggestion::Wiring::Kind;
    const StoredService service = ensureServiceInstalled(suggestion.type, suggestion.version, suggestion.port, report);
    // The report may be an empty function, and calling one of those throws.
    if (report) report(QStringLiteral("Pointing .env at ") + service.name + QStringLiteral("…"));
    switch (suggestion.wiring.kind) {
    case Kind::envBlock: {
        // A service without a snippet for this dialect gives an empty map, so no key is set and
        // the step still succeeds.
        const QString snippet = service.envSnippet(dialect).value_or(QString());
        if (auto written = writeEnvValues(parseDotEnv(snippet), sitePath); !written)
            throw RepositoryCloner::StepError(written.error());
        return QStringLiteral("Using ") + service.name;
    }
    case Kind::startOnly: return service.name + QStringLiteral(" is running");
    case Kind::category: break;
    }
    std::optional<StoredService> current;
    // The view model's list is read on the main thread. The call waits for the closure, so current
    // is filled before it is tested and the captured locals outlive their use.
    platform::dispatch::mainSync([&] {
        for (const StoredService& stored : ServiceViewModel::shared().storedServices())
            if (stored.id == service.id) current = stored;
    });
    const QString failure = QStringLiteral("Couldn't point the .env at ") + service.name + QStringLiteral(".");
    // The service can be gone from the list by now, and there would be nothing to take the values
    // from.
    if (!current) throw RepositoryCloner::StepError(failure);
    const auto values = SiteEnvFile::serviceEnvValues(*current, suggestion.wiring.category, sitePath, std::nullopt);
    if (!values || !SiteEnvFile::apply(suggestion.wiring.category, *values, sitePath))
        throw RepositoryCloner::StepError(failure);
    // Only this category needs something made on the server. A failure is logged and not thrown,
    // as the .env already points at the service by then.
    if (suggestion.wiring.category == SiteServiceCategory::database) {
        // A server that is not running yet makes them when it next runs.
        if (auto made = ensureSiteDatabase(*current, sitePath); !made)
            qCInfo(lcNewsite).noquote() << QStringLiteral("[PlixAI] ") + made.error();
    }
    return QStringLiteral("Using ") + service.name;
}

}  // namespace plix
