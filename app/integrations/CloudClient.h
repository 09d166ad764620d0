#pragma once
// Preparing a run of the cloud CLI (where its archive, our runner and a PHP 8.2 or newer lie, the account tokens
// in the CLI's own configuration file, the one command line that starts its deploy with a bridge session) and
// finding the cloud application that deploys a site's git repository. Holds no state: every call reads the
// configuration and the connected accounts as they are then.
#include <QJsonDocument>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace plix {

namespace CloudClient {

struct LinkedApp {
    QString id;
    QString name;
    std::optional<QString> url;
    std::optional<QString> repository;
    std::optional<QString> environment;
    std::optional<QString> region;
    bool operator==(const LinkedApp&) const = default;
};

// The cloud service's base URL without a trailing "/" and the code host whose repositories it deploys (settings).
QString serviceBaseURL();
QString codeHostDomain();

QString cloudPharPath();
QString runnerScriptPath();
// bin/php85, php84, php83 or php82, newest first; none when none is there.
std::optional<QString> phpBinaryPath();
QString bridgeURL();
// The access tokens of the connected cloud accounts, in list order, empty ones dropped.
QStringList accountTokens();
QString tokenFilePath();
// Rewrites "api_tokens" of ~/.config/cloud/config.json (0600, atomically, other keys kept). A file that is there
// but does not hold a JSON object is left alone and the run must not start: the error says why.
std::expected<void, QString> syncAccountTokens();
// A value between double quotes with ", \, $ and ` escaped: one word for /bin/sh, whatever it holds.
QString commandQuoted(const QString& value);
// What ships the site in the working folder: the command line for /bin/sh and the variables the runner reads,
// which go into the run's environment (the session token must not be on a command line every account can read).
struct ShipCommand {
    QString line;
    QMap<QString, QString> environment;
    bool operator==(const ShipCommand&) const = default;
};
// None when PHP, the archive or the runner is missing.
std::optional<ShipCommand> shipCommand(const QString& sessionToken, bool clearFirst);

// The owner/name of the origin remote on the code host; none for no remote or another host. Blocks on git.
std::optional<QString> repositorySlug(const QString& sitePath);
// The application that deploys the repository, asking each account in turn; the completion runs on the main
// thread, with none when no account sees it or anything fails.
void linkedApp(const QString& slug, std::function<void(std::optional<LinkedApp>)> completion);
// One account's part of linkedApp, on a parsed application list.
std::optional<LinkedApp> findApp(const QString& target, const QJsonDocument& document);
std::optional<QString> regionName(const QJsonObject& environmentAttributes, const QJsonObject& applicationAttributes);

}  // namespace CloudClient

}  // namespace plix
