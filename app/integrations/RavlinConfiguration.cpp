#include "app/integrations/RavlinConfiguration.h"

#include <QMutex>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/process/StreamReader.h"
#include "app/process/ChildProcessMonitor.h"
#include "app/base/Paths.h"
#include "app/foundation/ToolCopier.h"
#include "app/process/Shell.h"
#include "app/integrations/CredentialStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/Task.h"
#include "app/integrations/Logging.h"

namespace plix {

using json = nlohmann::ordered_json;

namespace {

QString binFolder() { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir); }

QString text(const json& value) { return QString::fromStdString(value.get<std::string>()); }

std::optional<QString> stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return text(*found);
}

// A list given as an array or as an object whose member values are the entries; one bad entry empties it.
template <typename Entry>
QList<Entry> listMember(const json& object, const char* key, std::optional<Entry> (*decode)(const json&)) {
    const auto found = object.find(key);
    if (found == object.end() || !(found->is_array() || found->is_object())) return {};
    QList<Entry> list;
    for (const json& value : *found) {
        auto entry = decode(value);
        if (!entry) return {};
        list << *entry;
    }
    return list;
}

std::optional<RavlinServer> decodeServer(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto available = value.find("available");
    const auto key = stringMember(value, "key"), region = stringMember(value, "region"),
               plan = stringMember(value, "plan");
    if (available == value.end() || !available->is_boolean() || !key || !region || !plan) return std::nullopt;
    return RavlinServer{available->get<bool>(), *key, *region, *plan};
}

std::optional<RavlinDomain> decodeDomain(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = stringMember(value, "name"), server = stringMember(value, "server");
    if (!name || !server) return std::nullopt;
    return RavlinDomain{*name, *server};
}

QMap<QString, QString> clientEnvironment(const QMap<QString, QString>& variables) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    const QString path = environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), binFolder() + (path.isEmpty() ? QString() : u':' + path));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) environment.insert(it.key(), it.value());
    return environment;
}

QString notStarted(const QString& why) { return QStringLiteral("The Ravlin client could not be started: ") + why; }

// The setters report no failure of the client: a caller that needs the effect loads the configuration again.
void runSetter(QStringList arguments, std::function<void(RavlinConfiguration::Saved)> completion) {
    arguments << QStringLiteral("--silent") << QStringLiteral("--no-interaction");
    platform::dispatch::globalAsync([arguments, completion = std::move(completion)] {
        runRavlinClient(arguments);
        if (completion) completion({});
    });
}

}  // namespace

std::expected<QByteArray, QString> runRavlinClient(const QStringList& arguments,
                                                   const QMap<QString, QString>& variables, qsizetype limit) {
    // On a first launch the client is copied into the bin folder a moment after the tray appears.
    ToolCopier::awaitBundledBinaries();
    auto task = platform::Task::create();
    task->launchPath = RavlinConfiguration::clientPath();
    task->arguments = arguments;
    task->currentDirectory = binFolder();
    task->environment = clientEnvironment(variables);
    task->standardInput = platform::NullDevice{};
    task->standardError = platform::NullDevice{};
    auto output = platform::Pipe::create();
    if (!output)
        return std::unexpected(QStringLiteral("no pipe for its output: ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
    task->standardOutput = output;
    // The arguments never hold a secret; they describe the run to the crash monitor.
    ChildProcessMonitor::track(task, QStringLiteral("shell"), task->launchPath + u' ' + arguments.join(u' '));
    if (auto launched = task->launch(); !launched) {
        qCInfo(lcIntegrations, "%s", qPrintable(launched.error().message));
        return std::unexpected(launched.error().message);
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(output->readFd(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (bytes.size() < limit) bytes.append(chunk, std::min<qsizetype>(got, limit - bytes.size()));
    }
    output->closeRead();
    task->waitUntilExit();
    return bytes;
}

QString RavlinError::description() const {
    switch (kind) {
    case Kind::tokenSaveFailed: return text;
    case Kind::jsonDecodingFailed: return QStringLiteral("The Ravlin configuration could not be read: ") + text;
    case Kind::readingConfigurationFailed: return QStringLiteral("The Ravlin configuration could not be read.");
    case Kind::invalidConfigurationData: return QStringLiteral("The Ravlin configuration is not valid text.");
    }
    return {};
}

std::expected<RavlinConfiguration, QString> RavlinConfiguration::decode(const QByteArray& bytes) {
    const json root = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (root.is_discarded()) return std::unexpected(QStringLiteral("The data is not valid JSON."));
    if (!root.is_object()) return std::unexpected(QStringLiteral("The data is not a JSON object."));
    RavlinConfiguration configuration;
    // JSON null is the signed-out client's token.
    const auto token = root.find("token");
    if (token == root.end() || !(token->is_string() || token->is_null()))
        return std::unexpected(QStringLiteral("The key \"token\" is missing or not a string."));
    if (token->is_string()) configuration.token = text(*token);
    for (auto [key, field] :
         {std::pair{"default_server", &RavlinConfiguration::default_server},
          std::pair{"plan", &RavlinConfiguration::plan}, std::pair{"version", &RavlinConfiguration::version},
          std::pair{"latency", &RavlinConfiguration::latency}}) {
        const auto value = stringMember(root, key);
        if (!value)
            return std::unexpected(
                QStringLiteral("The key \"%1\" is missing or not a string.").arg(QLatin1String(key)));
        configuration.*field = *value;
    }
    const auto domain = root.find("default_domain");
    if (domain == root.end() || domain->is_null())
        configuration.default_domain = QString();
    else if (domain->is_string())
        configuration.default_domain = text(*domain);
    else
        return std::unexpected(QStringLiteral("The key \"default_domain\" is not a string."));
    configuration.servers = listMember<RavlinServer>(root, "servers", decodeServer);
    configuration.custom_domains = listMember<RavlinDomain>(root, "custom_domains", decodeDomain);
    return configuration;
}

QByteArray RavlinConfiguration::encode() const {
    json root = json::object();
    root["token"] = "";
    root["default_server"] = default_server.toStdString();
    if (default_domain) root["default_domain"] = default_domain->toStdString();
    root["plan"] = plan.toStdString();
    root["version"] = version.toStdString();
    root["latency"] = latency.toStdString();
    json serverList = json::array(), domainList = json::array();
    for (const RavlinServer& server : servers)
        serverList.push_back({{"available", server.available},
                              {"key", server.key.toStdString()},
                              {"region", server.region.toStdString()},
                              {"plan", server.plan.toStdString()}});
    for (const RavlinDomain& domain : custom_domains)
        domainList.push_back({{"name", domain.name.toStdString()}, {"server", domain.server.toStdString()}});
    root["servers"] = serverList;
    root["custom_domains"] = domainList;
    return QByteArray::fromStdString(root.dump());
}

QString RavlinConfiguration::clientPath() { return binFolder() + QStringLiteral("ravlin"); }

QString RavlinConfiguration::maskTokens(const QString& output) {
    static const QRegularExpression tokenMember(QStringLiteral(R"re(("token"\s*:\s*")((?:[^"\\]|\\.)*)")re"));
    QString masked = output;
    // From the end, so that the offsets of the earlier matches stay valid.
    QList<QRegularExpressionMatch> matches;
    for (auto it = tokenMember.globalMatch(output); it.hasNext();) matches << it.next();
    for (auto match = matches.crbegin(); match != matches.crend(); ++match)
        masked.replace(match->capturedStart(2), match->capturedLength(2), QString(match->capturedLength(2), u'*'));
    return masked;
}

std::optional<QString> RavlinConfiguration::errorMessage(const QString& output) {
    if (!output.contains(QStringLiteral("ERROR"))) return std::nullopt;
    return output.split(QStringLiteral("ERROR")).value(1).trimmed();
}

RavlinConfiguration::Loaded RavlinConfiguration::loadNow() {
    const auto ran = runRavlinClient({QStringLiteral("info"), QStringLiteral("--servers"),
                                      QStringLiteral("--custom-domains"), QStringLiteral("--json")});
    if (!ran) return std::unexpected(RavlinError{RavlinError::Kind::jsonDecodingFailed, notStarted(ran.error())});
    const QByteArray& output = *ran;
    const std::optional<QString> outputText = decodeUtf8Strictly(output);
    if (!outputText) {
        qCInfo(lcIntegrations, "Failed to convert configurationOutput to Data.");
        return std::unexpected(RavlinError{RavlinError::Kind::invalidConfigurationData, {}});
    }
    auto decoded = decode(output);
    // Every view that shows the tunnel asks at a start: the same failure (an offline start) is said once, until an
    // answer is read again.
    static QMutex saidMutex;
    static QString said;
    if (!decoded) {
        const QString line =
            QStringLiteral("The tunnel client's answer to \"ravlin info --json\" could not be read (%1): %2")
                .arg(decoded.error(), maskTokens(*outputText).left(200).simplified());
        QMutexLocker locker(&saidMutex);
        if (line != said) qCInfo(lcIntegrations).noquote() << line;
        said = line;
        return std::unexpected(RavlinError{RavlinError::Kind::jsonDecodingFailed, maskTokens(*outputText)});
    }
    {
        QMutexLocker locker(&saidMutex);
        said.clear();
    }
    // "main" is the client's built-in name of the free server.
    if (decoded->default_server == QStringLiteral("main")) decoded->default_server = QStringLiteral("free");
    if (decoded->default_domain && decoded->default_domain->isEmpty()) decoded->default_domain.reset();
    cache(*decoded);
    return *decoded;
}

void RavlinConfiguration::load(std::function<void(Loaded)> completion) {
    platform::dispatch::globalAsync([completion = std::move(completion)] {
        Loaded loaded = loadNow();
        platform::dispatch::mainAsync([completion, loaded = std::move(loaded)] {
            if (completion) completion(loaded);
        });
    });
}

RavlinConfiguration::Saved RavlinConfiguration::setTokenNow(const QString& token) {
    const auto ran =
        runRavlinClient({QStringLiteral("token"), QStringLiteral("--no-interaction")}, {{tokenVariable, token}});
    if (!ran) return std::unexpected(RavlinError{RavlinError::Kind::tokenSaveFailed, notStarted(ran.error())});
    const auto message = errorMessage(QString::fromUtf8(*ran));
    if (!message) return {};
    QString shown = *message;
    if (!token.isEmpty()) shown.replace(token, QString(token.size(), u'*'));
    return std::unexpected(RavlinError{RavlinError::Kind::tokenSaveFailed, shown});
}

void RavlinConfiguration::clearTokenNow() {
    runRavlinClient({QStringLiteral("token"), QStringLiteral("--clear"), QStringLiteral("--no-interaction")});
}

void RavlinConfiguration::setToken(const QString& token, std::function<void(Saved)> completion) {
    platform::dispatch::globalAsync([token, completion = std::move(completion)] {
        Saved saved = setTokenNow(token);
        if (completion) completion(saved);
    });
}

void RavlinConfiguration::setDefaultServer(const QString& server, std::function<void(Saved)> completion) {
    runSetter({QStringLiteral("default-server"), server}, std::move(completion));
}

void RavlinConfiguration::setDefaultDomain(const QString& domain, const QString& server,
                                           std::function<void(Saved)> completion) {
    runSetter({QStringLiteral("default-domain"), domain, QStringLiteral("--server=") + server}, std::move(completion));
}

void RavlinConfiguration::clearDefaultDomain(std::function<void(Saved)> completion) {
    runSetter({QStringLiteral("default-domain:clear")}, std::move(completion));
}

void RavlinConfiguration::cached(std::function<void(std::optional<RavlinConfiguration>)> done) {
    const auto bytes = platform::UserDefaults::standard().data(cacheKey);
    if (!bytes) return done(std::nullopt);
    auto decoded = decode(*bytes);
    if (!decoded) return done(std::nullopt);
    // A copy written before tokens moved to the keyring keeps its own until the next cache moves it.
    if (!decoded->token.isEmpty()) return done(*decoded);
    CredentialStore::shared().read(
        cacheTokenKey, [configuration = *decoded, done = std::move(done)](std::optional<QString> token) mutable {
            configuration.token = token.value_or(QString());
            done(configuration);
        });
}

void RavlinConfiguration::cache(const RavlinConfiguration& configuration) {
    CredentialStore& store = CredentialStore::shared();
    if (configuration.token.isEmpty())
        store.remove(cacheTokenKey);
    else
        store.write(cacheTokenKey, configuration.token);
    platform::UserDefaults::standard().set(cacheKey, configuration.encode());
}

void RavlinConfiguration::removeCached() {
    CredentialStore::shared().remove(cacheTokenKey);
    platform::UserDefaults::standard().set(cacheKey, QVariant());
}

}  // namespace plix
