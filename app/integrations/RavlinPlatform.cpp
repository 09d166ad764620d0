#include "app/integrations/RavlinPlatform.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>

#include <cstdio>

#include "app/integrations/RavlinConfiguration.h"
#include "app/base/ResourceFiles.h"
#include "app/integrations/RavlinShare.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/integrations/Logging.h"

namespace plix {

namespace {

const QString ravlinType = QStringLiteral("ravlin");

QString defaultsAddress(const QString& key, const QString& builtIn) {
    const auto stored = platform::UserDefaults::standard().string(key);
    return stored && !stored->trimmed().isEmpty() ? stored->trimmed() : builtIn;
}

QString jsonText(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::shared_ptr<Integration> newRecord(const QString& name) {
    auto record = std::make_shared<Integration>();
    record->type = ravlinType;
    record->name = name;
    return record;
}

}  // namespace

QString RavlinPlatform::serviceAddress() {
    return defaultsAddress(QStringLiteral("ravlinServiceURL"), QStringLiteral("https://ravlin.tarvimox.de"));
}

QString RavlinPlatform::productWebsiteAddress() {
    return defaultsAddress(QStringLiteral("productWebsiteURL"), QStringLiteral("https://plix.tarvimox.de"));
}

QString RavlinPlatform::redirectUri() { return productWebsiteAddress() + QStringLiteral("/integrations/ravlin"); }

QString RavlinPlatform::legacyConfigurationPath() { return QDir::homePath() + QStringLiteral("/.ravlin/config.php"); }

QString RavlinPlatform::clearedLegacyConfiguration(const QString& text) {
    static const QRegularExpression entry(QStringLiteral(R"('auth_token'\s*=>\s*'[^']*')"));
    QString cleared = text;
    return cleared.replace(entry, QStringLiteral("'auth_token' => ''"));
}

RavlinPlatform& RavlinPlatform::shared() {
    static auto* platform = new RavlinPlatform(IntegrationViewModel::shared());
    return *platform;
}

RavlinPlatform::RavlinPlatform(IntegrationViewModel& integrations, QObject* parent)
    : QObject(parent),
      integrations_(integrations),
      oauthClient_(std::make_unique<platform::oauth::OAuthClient>(platform::oauth::Configuration{
          QStringLiteral("plix"), QString(), serviceAddress() + QStringLiteral("/oauth/authorize"),
          serviceAddress() + QStringLiteral("/oauth/token")})) {}

void RavlinPlatform::setStatus(Status status) {
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged(status_);
}

void RavlinPlatform::setStatusLater(Status status) {
    QPointer self(this);
    platform::dispatch::mainAsync([self, status] {
        if (self) self->setStatus(status);
    });
}

void RavlinPlatform::connect() {
    const auto pkce = platform::oauth::OAuthClient::makePkce();
    const QString state = platform::oauth::OAuthClient::makeState();
    if (!pkce || state.isEmpty()) return;
    setStatusLater({Status::Kind::waitingForBrowser});
    QPointer self(this);
    oauthClient_->authorize(redirectUri(), QString(), state, *pkce, [self](auto credential, auto error) {
        if (self) self->handleAuthorization(std::move(credential), std::move(error));
    });
}

void RavlinPlatform::cancel() { setStatusLater({Status::Kind::idle}); }

void RavlinPlatform::handleAuthorization(std::optional<platform::oauth::Credential> credential,
                                         std::optional<platform::oauth::Error> error) {
    if (error || !credential) {
        const platform::oauth::Error failure =
            error.value_or(platform::oauth::Error{platform::oauth::Error::Kind::invalidResponse, {}});
        qCInfo(lcIntegrations, "Ravlin OAuth failed: %s", qPrintable(failure.description()));
        setStatusLater(Status::error(failure.carriesMessage() ? failure.message : failure.description()));
        return;
    }
    const auto& members = credential->members;
    const nlohmann::ordered_json user =
        members.is_object() && members.contains("user") ? members["user"] : nlohmann::ordered_json();
    const QString name = jsonText(user, "name"), email = jsonText(user, "email");
    std::optional<QString> team;
    if (members.is_object() && members.contains("team")) {
        const auto& object = members["team"];
        if (object.is_object() && object.contains("name") && object["name"].is_string())
            team = jsonText(object, "name");
    }
    setStatusLater({Status::Kind::savingToken});
    const QString token = credential->accessToken;
    QPointer self(this);
    RavlinConfiguration::setToken(token, [self, name, email, token, team](RavlinConfiguration::Saved saved) {
        platform::dispatch::mainAsync([self, saved, name, email, token, team] {
            if (!self) return;
            if (saved) return self->storeAccount(name, email, token, team);
            if (saved.error().kind == RavlinError::Kind::tokenSaveFailed)
                return self->setStatus(Status::error(saved.error().text));
            self->setStatus(Status::error(QStringLiteral("Failed to store the Ravlin token.")));
        });
    });
}

void RavlinPlatform::storeAccount(const QString& name, const QString& email, const QString& token,
                                  const std::optional<QString>& team) {
    const IntegrationList existing = integrations_.ofType(ravlinType);
    // A copy, so that the list keeps its record until the save takes its place.
    auto record = existing.isEmpty() ? newRecord(QString()) : std::make_shared<Integration>(*existing.first());
    record->name = name.isEmpty() ? QStringLiteral("Ravlin") : name;
    record->email = email;
    record->accessToken = token;
    if (team) record->organizationName = *team;
    integrations_.save(record);
    setStatus({Status::Kind::connected});
}

std::optional<QString> RavlinPlatform::clearClientToken() {
    const QString path = legacyConfigurationPath();
    std::optional<QString> failed;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        const QString cleared = clearedLegacyConfiguration(text);
        // An unchanged file is left as it is; a failed write leaves the old one whole.
        if (cleared != text) {
            QString error;
            if (!replaceFile(path, cleared.toUtf8(), &error)) {
                failed = QStringLiteral("The token could not be removed from %1: %2").arg(path, error);
                qCInfo(lcIntegrations).noquote() << *failed;
            }
        }
    }
    // The client's current configuration keeps its token otherwise, and the next load would bring the account back.
    RavlinConfiguration::clearTokenNow();
    RavlinConfiguration::removeCached();
    return failed;
}

void RavlinPlatform::disconnect(const std::shared_ptr<Integration>& record) {
    platform::dispatch::mainAsync([] { RavlinManager::shared().stopAll(); });
    QPointer self(this);
    platform::dispatch::globalAsync([self, record] {
        const std::optional<QString> failed = clearClientToken();
        platform::dispatch::mainAsync([self, record, failed] {
            if (!self) return;
            if (record) self->integrations_.remove(record);
            self->setStatus(failed ? Status::error(*failed) : Status{Status::Kind::idle});
        });
    });
}

void RavlinPlatform::sync(const RavlinConfiguration& configuration) {
    const IntegrationList existing = integrations_.ofType(ravlinType);
    if (configuration.token.isEmpty()) {
        if (!existing.isEmpty()) integrations_.remove(existing.first());
        return;
    }
    auto record =
        existing.isEmpty() ? newRecord(QStringLiteral("Ravlin")) : std::make_shared<Integration>(*existing.first());
    record->accessToken = configuration.token;
    if (!record->organizationName && !configuration.plan.isEmpty())
        record->organizationName =
            configuration.plan.left(1).toUpper() + configuration.plan.mid(1) + QStringLiteral(" plan");
    integrations_.save(record);
}

}  // namespace plix
