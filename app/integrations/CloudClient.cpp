/*
 * Prepares a run of the cloud CLI and looks up the application that deploys a site's repository.
 * For a run, syncAccountTokens writes the connected accounts' tokens into the CLI's configuration
 * file, and shipCommand then pairs a quoted command line with the variables its runner reads. For
 * a lookup, repositorySlug reduces a git remote to a slug, linkedApp asks the service with one
 * account token after another, and findApp picks the match out of each answer. Apart from the
 * network manager kept for lookups, nothing is remembered between calls: settings, files and
 * accounts are read anew.
 */
#include "app/integrations/CloudClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>

#include <cstdio>
#include <memory>

#include "app/foundation/ApplicationNetwork.h"
#include "app/base/ResourceFiles.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/Shell.h"
#include "app/integrations/Integrations.h"
#include "platform/defaults/UserDefaults.h"
#include "app/integrations/Logging.h"

namespace plix::CloudClient {
namespace {

// Callers append file names straight to this path, so it has to end in a slash.
QString binFolder() { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir); }

// A missing field or one of another type gives an empty string, so callers test for emptiness and
// need no type check.
QString text(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

// Treats an empty string like a missing one, which lets regionName go on to its next key instead
// of settling for a blank.
std::optional<QString> nonEmpty(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

}  // namespace

QString serviceBaseURL() {
    // The setting may end in several slashes and the loop takes them all off, because askNext
    // appends a path that starts with one.
    QString url = platform::UserDefaults::standard()
                      .string(QStringLiteral("cloudServiceURL"))
                      .value_or(QStringLiteral("https://cloud.quandor.dev"));
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

QString codeHostDomain() {
    return platform::UserDefaults::standard()
        .string(QStringLiteral("cloudCodeHost"))
        .value_or(QStringLiteral("github.com"));
}

// A copy in the bin folder wins over the one in the resources. The fallback path is returned
// without a check that it exists, so shipCommand tests it before use.
QString cloudPharPath() {
    const QString installed = binFolder() + QStringLiteral("cloud.phar");
    if (QFileInfo::exists(installed)) return installed;
    return Paths::resourcesDir() + QStringLiteral("/cloud.phar");
}

QString runnerScriptPath() { return Paths::resourcesDir() + QStringLiteral("/cloud/plix-cloud-runner.php"); }

std::optional<QString> phpBinaryPath() {
    const QString bin = binFolder();
    for (const char* digits : {"85", "84", "83", "82"})
        if (const QString path = bin + QStringLiteral("php") + QLatin1String(digits); QFileInfo::exists(path))
            return path;
    return std::nullopt;
}

// The configuration is loaded on each call, so a changed port counts from the next run on.
QString bridgeURL() { return QStringLiteral("http://127.0.0.1:") + QString::number(PlixConfig::load().apiPort); }

// The order matters beyond display: askNext tries the tokens from first to last and stops at the
// first account that sees the application.
QStringList accountTokens() {
    QStringList tokens;
    for (const auto& integration : IntegrationViewModel::shared().snapshot())
        if (integration->type == QLatin1String("quandor-cloud") && !integration->accessToken.isEmpty())
            tokens << integration->accessToken;
    return tokens;
}

QString tokenFilePath() { return QDir::homePath() + QStringLiteral("/.config/cloud/config.json"); }

std::expected<void, QString> syncAccountTokens() {
    const QString path = tokenFilePath();
    QJsonObject object;
    if (QFile file(path); file.exists()) {
        // The CLI's own settings live beside the tokens: a file we cannot read as an object is not ours to replace.
        const bool readable = file.open(QIODevice::ReadOnly);
        // A file that could not be opened also yields no bytes. That is why the test for an empty
        // file below asks for a successful open too; otherwise an unreadable file would pass as
        // empty and be replaced.
        const QByteArray bytes = readable ? file.readAll() : QByteArray();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // An empty file holds nothing to keep.
        const bool empty = readable && file.error() == QFileDevice::NoError && bytes.trimmed().isEmpty();
        // Whitespace alone fails to parse but counts as empty and is accepted. A file holding []
        // parses without an error and is still refused, because it is not an object and the keys
        // beside the tokens could not be carried over.
        if (!empty && (!readable || file.error() != QFileDevice::NoError || error.error != QJsonParseError::NoError ||
                       !document.isObject())) {
            const QString message =
                QStringLiteral("~/.config/cloud/config.json is not a JSON object; fix or remove it, then ship again.");
            qCInfo(
                lcIntegrations, "[CloudCLI] %s",
                qUtf8Printable(QStringLiteral("refusing to rewrite ") + path + QStringLiteral(": not a JSON object")));
            return std::unexpected(message);
        }
        // For an empty file this is an empty object, as it is when no file exists, and the result
        // then holds nothing but the tokens.
        object = document.object();
    }
    // The whole array is replaced, not merged: tokens of accounts no longer connected disappear,
    // and with no account connected an empty array is written.
    object.insert(QStringLiteral("api_tokens"), QJsonArray::fromStringList(accountTokens()));

    // Logs the reason and hands the same reason back as the error, so the log and the caller tell
    // the same story.
    auto failed = [](const QString& why) {
        qCInfo(lcIntegrations, "[CloudCLI] %s",
               qUtf8Printable(QStringLiteral("failed to write ~/.config/cloud/config.json: ") + why));
        return std::unexpected(QStringLiteral("Could not write ~/.config/cloud/config.json: ") + why);
    };
    const QString folder = QFileInfo(path).absolutePath();
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The parent comes first, so that a folder made here gets owner-only permissions itself. A
    // single mkpath of the inner folder would create a missing parent with default permissions. A
    // folder that already exists is skipped, so the parent's own permissions stay as they were.
    for (const QString& each : {QFileInfo(folder).absolutePath(), folder}) {
        if (QFileInfo(each).isDir()) continue;
        if (!QDir().mkpath(each) || !QFile::setPermissions(each, ownerOnly))
            return failed(QStringLiteral("cannot create ") + each);
    }
    // The tokens' folder is the CLI's alone.
    if ((QFileInfo(folder).permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)) != 0)
        QFile::setPermissions(folder, ownerOnly);
    QString error;
    if (!replaceFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented), QFile::ReadOwner | QFile::WriteOwner,
                     &error))
        return failed(error);
    return {};
}

// Inside double quotes the shell still acts on these four characters, while spaces and single
// quotes are plain there. For example a"b$c becomes "a\"b\$c", with the outer quotes included in
// the result.
QString commandQuoted(const QString& value) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// Checks files only, not accounts: the caller must have run syncAccountTokens before, as the CLI
// reads its tokens from the configuration file.
std::optional<ShipCommand> shipCommand(const QString& sessionToken, bool clearFirst) {
    const std::optional<QString> php = phpBinaryPath();
    if (!php) {
        qCInfo(lcIntegrations, "[CloudCLI] no PHP 8.2+ binary available to run the Cloud CLI");
        return std::nullopt;
    }
    const QString phar = cloudPharPath(), runner = runnerScriptPath();
    if (!QFileInfo::exists(phar) || !QFileInfo::exists(runner)) {
        qCInfo(lcIntegrations, "[CloudCLI] %s",
               qUtf8Printable(QStringLiteral("cloud.phar or runner missing (phar=") + phar +
                              QStringLiteral(" runner=") + runner + QLatin1Char(')')));
        return std::nullopt;
    }
    // The line reads "<bin>/php84" "<resources>/cloud/plix-cloud-runner.php" ship, with "clear &&
    // " in front if asked for. The archive's path travels as a variable and therefore must not be
    // quoted; the quotes would become part of the path.
    return ShipCommand{
        (clearFirst ? QStringLiteral("clear && ") : QString()) +
            QStringList{commandQuoted(*php), commandQuoted(runner), QStringLiteral("ship")}.join(QLatin1Char(' ')),
        {{QStringLiteral("PLIX_CLOUD_PHAR"), phar},
         {QStringLiteral("PLIX_BRIDGE_URL"), bridgeURL()},
         {QStringLiteral("PLIX_BRIDGE_SESSION"), sessionToken}}};
}

// Asks git for the origin's address and cuts it after the code host. Git exits with an error when
// the key is not set, so a site without a remote ends at the first check.
std::optional<QString> repositorySlug(const QString& sitePath) {
    const ProgramRun run =
        runProgramToEnd(QStringLiteral("/usr/bin/git"), {QStringLiteral("-C"), sitePath, QStringLiteral("config"),
                                                         QStringLiteral("--get"), QStringLiteral("remote.origin.url")});
    if (!run.succeeded()) return std::nullopt;
    QString remote = run.output.trimmed();
    if (remote.isEmpty()) return std::nullopt;
    if (remote.endsWith(QLatin1String(".git"))) remote.chop(4);
    // The domain must be the whole host: right after "://" (or a user's "@") and right before ":" or "/".
    const QString domain = codeHostDomain();
    for (qsizetype at = remote.indexOf(domain); at >= 0; at = remote.indexOf(domain, at + 1)) {
        const qsizetype end = at + domain.size();
        if (end >= remote.size() || (remote[end] != QLatin1Char(':') && remote[end] != QLatin1Char('/'))) continue;
        // Position 0 covers the short form without a user, as in github.com:acme/shop. Without
        // this test a host such as notgithub.com would match on its tail.
        const bool wholeHost = at == 0 || remote[at - 1] == QLatin1Char('@') ||
                               QStringView(remote).first(at).endsWith(QLatin1String("://"));
        if (!wholeHost) continue;
        const QString slug = remote.mid(end + 1);
        if (slug.isEmpty()) return std::nullopt;
        return slug;
    }
    return std::nullopt;
}

// Tries the four keys on the environment before it looks at the application, so the more specific
// value wins. A value may be a plain string or an object: {"region": {"slug": "eu-1"}} gives eu-1.
// For other types toObject is empty and the inner lookups find nothing.
std::optional<QString> regionName(const QJsonObject& environmentAttributes, const QJsonObject& applicationAttributes) {
    for (const QJsonObject* attributes : {&environmentAttributes, &applicationAttributes})
        for (const char* key : {"region", "region_name", "cluster_region", "cluster"}) {
            const QJsonValue value = attributes->value(QLatin1String(key));
            if (auto found = nonEmpty(value)) return found;
            for (const char* inner : {"name", "slug", "identifier"})
                if (auto found = nonEmpty(value.toObject().value(QLatin1String(inner)))) return found;
        }
    return std::nullopt;
}

// The target must already be in lower case, as linkedApp passes it, because only the service's
// name is lowered for the comparison. The first application with that repository wins, even if its
// environment turns out to be missing from the answer.
std::optional<LinkedApp> findApp(const QString& target, const QJsonDocument& document) {
    const QJsonObject root = document.object();
    const QJsonArray applications = root.value(QStringLiteral("data")).toArray();
    const QJsonArray environments = root.value(QStringLiteral("included")).toArray();
    for (const QJsonValue& entry : applications) {
        const QJsonObject application = entry.toObject();
        const QJsonObject attributes = application.value(QStringLiteral("attributes")).toObject();
        const QJsonValue fullName =
            attributes.value(QStringLiteral("repository")).toObject().value(QStringLiteral("full_name"));
        if (!fullName.isString() || fullName.toString().toLower() != target) continue;

        const QJsonObject relationships = application.value(QStringLiteral("relationships")).toObject();
        // The default environment is preferred, then the first one listed. An empty list is no
        // special case: at(0) yields an undefined value, which is not a string, and the ID stays
        // unset.
        std::optional<QString> environmentID;
        if (const QJsonValue id = relationships.value(QStringLiteral("defaultEnvironment"))
                                      .toObject()
                                      .value(QStringLiteral("data"))
                                      .toObject()
                                      .value(QStringLiteral("id"));
            id.isString())
            environmentID = id.toString();
        else if (const QJsonValue first = relationships.value(QStringLiteral("environments"))
                                              .toObject()
                                              .value(QStringLiteral("data"))
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value(QStringLiteral("id"));
                 first.isString())
            environmentID = first.toString();

        // The values follow the order of the struct's fields. Address, environment and region stay
        // none unless the matching environment is found below.
        LinkedApp app{text(application.value(QStringLiteral("id"))),
                      text(attributes.value(QStringLiteral("name"))),
                      std::nullopt,
                      fullName.toString(),
                      std::nullopt,
                      std::nullopt};
        // The relationship carries just an ID; the attributes sit in the included list. Type and
        // ID are both compared, since an ID is unique only within its type.
        if (environmentID)
            for (const QJsonValue& included : environments) {
                const QJsonObject environment = included.toObject();
                if (text(environment.value(QStringLiteral("type"))) != QLatin1String("environments") ||
                    text(environment.value(QStringLiteral("id"))) != *environmentID)
                    continue;
                const QJsonObject environmentAttributes = environment.value(QStringLiteral("attributes")).toObject();
                if (const QString domain = text(environmentAttributes.value(QStringLiteral("vanity_domain")));
                    !domain.isEmpty())
                    app.url = domain.startsWith(QLatin1String("http")) ? domain : QStringLiteral("https://") + domain;
                app.environment = nonEmpty(environmentAttributes.value(QStringLiteral("name")));
                app.region = regionName(environmentAttributes, attributes);
                break;
            }
        return app;
    }
    return std::nullopt;
}

namespace {

QPointer<QNetworkAccessManager> lookupNetwork;

// Takes one token off the list per call, so requests run one after another and the list shrinks
// until a match or the end. With no tokens the completion runs at once, before linkedApp has
// returned.
void askNext(const QString& target, QStringList tokens, std::function<void(std::optional<LinkedApp>)> completion) {
    if (tokens.isEmpty()) return completion(std::nullopt);
    QNetworkRequest request(QUrl(serviceBaseURL() + QStringLiteral("/api/applications?include=environments")));
    request.setRawHeader("Authorization", "Bearer " + tokens.takeFirst().toUtf8());
    request.setRawHeader("Accept", "application/vnd.api+json");
    // The limit of 15 seconds without progress holds for each request, so three silent accounts
    // can delay the answer by about 45 seconds.
    request.setTransferTimeout(15000);
    QNetworkReply* reply = applicationNetwork(lookupNetwork).get(request);
    // The lambda is mutable because it moves the remaining tokens and the completion on to the
    // next request.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, target, tokens, completion = std::move(completion)]() mutable {
                         // Deletion is deferred because the reply is still emitting its signal and
                         // is read below.
                         reply->deleteLater();
                         // Without an HTTP answer the attribute is missing and reads as 0, which
                         // fails the range test.
                         const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         std::optional<LinkedApp> app;
                         // A body that is not JSON is an empty document: it finds nothing.
                         if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299)
                             app = findApp(target, QJsonDocument::fromJson(reply->readAll()));
                         if (app) return completion(std::move(app));
                         // An expired token or a refusal does not stop the search.
                         askNext(target, std::move(tokens), std::move(completion));
                     });
}

}  // namespace

// The tokens are read once here; an account connected while the search runs is not asked.
void linkedApp(const QString& slug, std::function<void(std::optional<LinkedApp>)> completion) {
    askNext(slug.toLower(), accountTokens(), std::move(completion));
}

}  // namespace plix::CloudClient
