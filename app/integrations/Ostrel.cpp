#include "app/integrations/Ostrel.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <cstdio>

#include "app/integrations/OstrelRecords.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/json/BoundedParse.h"
#include "platform/dispatch/Dispatch.h"
#include "app/integrations/Logging.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

namespace plix {

namespace {

const QString ostrelType = QStringLiteral("ostrel");

using ostrel_json::integer;
const auto& member = ostrel_json::at;

// A text member; one of another type reads as the empty text.
QString text(const OstrelDocument& value) { return ostrel_json::optionalText(value).value_or(QString()); }

QString defaultsText(const QString& key, const QString& builtIn) {
    const auto stored = platform::UserDefaults::standard().string(key);
    return stored && !stored->trimmed().isEmpty() ? stored->trimmed() : builtIn;
}

// The origin a bearer token may go to.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QStringLiteral("https") ? 443 : 80) ==
               b.port(b.scheme() == QStringLiteral("https") ? 443 : 80);
}

}  // namespace

OstrelOrganization::OstrelOrganization(const OstrelDocument& json)
    : id(text(member(json, {"attributes", "slug"}))), name(text(member(json, {"attributes", "name"}))) {}

OstrelServer::OstrelServer(const OstrelDocument& json)
    : id(integer(member(json, {"id"}))),
      name(text(member(json, {"attributes", "name"}))),
      ipAddress(text(member(json, {"attributes", "ip_address"}))) {}

Ostrel::Settings Ostrel::defaultSettings() {
    return {defaultsText(QStringLiteral("ostrelWebURL"), QStringLiteral("https://ostrel.tarvimox.de")),
            defaultsText(QStringLiteral("productWebsiteURL"), QStringLiteral("https://plix.tarvimox.de")),
            defaultsText(QStringLiteral("ostrelClientId"), QStringLiteral("6"))};
}

Ostrel& Ostrel::shared() {
    static auto* ostrel = new Ostrel(IntegrationViewModel::shared(), defaultSettings());
    return *ostrel;
}

Ostrel::Ostrel(IntegrationViewModel& integrations, Settings settings, QObject* parent)
    : QObject(parent),
      integrations_(integrations),
      settings_(std::move(settings)),
      oauthClient_(std::make_unique<platform::oauth::OAuthClient>(platform::oauth::Configuration{
          settings_.clientId, QString(), settings_.webAddress + QStringLiteral("/oauth/authorize"),
          settings_.webAddress + QStringLiteral("/oauth/token")})),
      network_(new platform::netaccess::CheckedNetworkAccess(this)) {
    // A redirect elsewhere would carry the bearer token with it.
    network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

Ostrel::~Ostrel() = default;

QString Ostrel::organizationPath(const QString& slug) {
    return QStringLiteral("orgs/") + QString::fromLatin1(QUrl::toPercentEncoding(slug));
}

// ---- sign-in ----

void Ostrel::connect(const std::shared_ptr<Integration>& reconnecting) {
    const auto pkce = platform::oauth::OAuthClient::makePkce();
    const QString state = platform::oauth::OAuthClient::makeState();
    QPointer self(this);
    if (!pkce || state.isEmpty()) {
        platform::dispatch::mainAsync([self] {
            if (self) emit self->connectFailed(QStringLiteral("The sign-in could not be started: no random bytes."));
        });
        return;
    }
    oauthClient_->authorize(settings_.productWebsite + QStringLiteral("/integrations/ostrel"), scopes, state, *pkce,
                            [self, reconnecting](auto credential, auto error) {
                                if (self) self->finishConnect(std::move(credential), std::move(error), reconnecting);
                            });
}

void Ostrel::finishConnect(std::optional<platform::oauth::Credential> credential,
                           std::optional<platform::oauth::Error> error, std::shared_ptr<Integration> reconnecting) {
    if (error || !credential) {
        const QString reason =
            error ? error->description() : QStringLiteral("The Ostrel sign-in ended without a token.");
        qCInfo(lcIntegrations).noquote() << reason;
        emit connectFailed(reason);
        return;
    }
    QPointer self(this);
    const platform::oauth::Credential token = *credential;
    fetchUser(token.accessToken, [self, token, reconnecting](std::optional<User> user) {
        if (!self) return;
        if (!user) {
            emit self->connectFailed(QStringLiteral("Ostrel did not tell who signed in."));
            return;
        }
        std::shared_ptr<Integration> record = reconnecting;
        if (!record) {
            record = std::make_shared<Integration>();
            record->type = ostrelType;
        }
        record->name = user->name;
        record->email = user->email;
        record->userId = user->id;
        record->accessToken = token.accessToken;
        record->refreshToken = token.refreshToken;
        record->expiresAt = token.expiresAt;
        self->fetchOrganizations(token.accessToken, [self, record](QList<OstrelOrganization> organizations) {
            if (!self) return;
            const bool kept = record->organizationSlug && std::any_of(organizations.cbegin(), organizations.cend(),
                                                                      [&](const OstrelOrganization& o) {
                                                                          return o.id == *record->organizationSlug;
                                                                      });
            if (!kept && !organizations.isEmpty()) {
                record->organizationSlug = organizations.first().id;
                record->organizationName = organizations.first().name;
            }
            self->integrations_.save(record);
            self->clearReconnectRequired(*record);
        });
    });
}

void Ostrel::fetchUser(const QString& accessToken, std::function<void(std::optional<User>)> completion) {
    performRequest(
        accessToken, QStringLiteral("me"), "GET", [completion](OstrelResult<std::optional<OstrelDocument>> result) {
            if (!result || !*result) return completion(std::nullopt);
            const OstrelDocument& json = **result;
            completion(User{integer(member(json, {"data", "id"})), text(member(json, {"data", "attributes", "name"})),
                            text(member(json, {"data", "attributes", "email"}))});
        });
}

void Ostrel::fetchOrganizations(const QString& accessToken, std::function<void(QList<OstrelOrganization>)> completion) {
    performRequest(accessToken, QStringLiteral("orgs?page[size]=100"), "GET",
                   [completion](OstrelResult<std::optional<OstrelDocument>> result) {
                       QList<OstrelOrganization> organizations;
                       if (result && *result)
                           if (const OstrelDocument& data = member(**result, {"data"}); data.is_array())
                               for (const OstrelDocument& item : data) organizations << OstrelOrganization(item);
                       completion(organizations);
                   });
}

// ---- reconnect flags ----

void Ostrel::markReconnectRequired(const Integration& integration) {
    if (integration.type != ostrelType) return;
    QPointer self(this);
    platform::dispatch::mainAsync([self, id = integration.id] {
        if (!self || self->reconnectRequired_.contains(id)) return;
        self->reconnectRequired_.insert(id);
        emit self->reconnectRequiredChanged(self->reconnectRequired_);
    });
}

void Ostrel::clearReconnectRequired(const Integration& integration) {
    if (reconnectRequired_.remove(integration.id)) emit reconnectRequiredChanged(reconnectRequired_);
}

void Ostrel::validateConnections() {
    for (const auto& record : integrations_.ofType(ostrelType)) {
        QPointer self(this);
        request(QStringLiteral("orgs?page[size]=1"), record,
                [self, record](OstrelResult<std::optional<OstrelDocument>> result) {
                    if (self && result) self->clearReconnectRequired(*record);
                });
    }
}

// ---- requests ----

void Ostrel::performTokenRefresh(const std::shared_ptr<Integration>& integration,
                                 std::function<void(bool)> completion) {
    renew(integration, std::move(completion));
}

void Ostrel::renew(const std::shared_ptr<Integration>& integration, std::function<void(bool)> completion) {
    if (integration->refreshToken.isEmpty()) return completion(false);
    const QUuid id = integration->id;
    // Another request's renewal: wait for it and take its tokens.
    if (auto waiting = renewing_.find(id); waiting != renewing_.end()) {
        waiting->append([this, integration, completion](bool renewed) {
            if (renewed && renewed_.contains(integration->id)) {
                const Integration& fresh = renewed_[integration->id];
                integration->accessToken = fresh.accessToken;
                integration->refreshToken = fresh.refreshToken;
                integration->expiresAt = fresh.expiresAt;
            }
            completion(renewed);
        });
        return;
    }
    renewing_.insert(id, {std::move(completion)});
    QPointer self(this);
    oauthClient_->refresh(integration->refreshToken, [self, integration, id](auto credential, auto error) {
        if (!self) return;
        const bool renewed = credential && !error;
        if (renewed) {
            integration->accessToken = credential->accessToken;
            integration->refreshToken = credential->refreshToken;
            integration->expiresAt = credential->expiresAt;
            self->renewed_.insert(id, *integration);
            self->integrations_.save(integration);
        }
        for (const auto& waiter : self->renewing_.take(id)) waiter(renewed);
    });
}

void Ostrel::request(const QString& path, const std::shared_ptr<Integration>& integration,
                     DocumentCompletion completion, const QByteArray& method) {
    if (path.startsWith(QStringLiteral("orgs//"))) {
        QMetaObject::invokeMethod(
            this,
            [completion] {
                completion(std::unexpected(OstrelError{OstrelError::Kind::invalidIntegration,
                                                       QStringLiteral("No Ostrel organization is selected yet.")}));
            },
            Qt::QueuedConnection);
        return;
    }
    QPointer self(this);
    const QString used = integration->accessToken;
    auto retry = [self, path, integration, completion, method] {
        if (!self) return;
        self->performRequest(integration->accessToken, path, method, [self, integration, completion](auto second) {
            if (self && !second &&
                (second.error().kind == OstrelError::Kind::unauthorized ||
                 second.error().kind == OstrelError::Kind::scopeRejected))
                self->markReconnectRequired(*integration);
            completion(second);
        });
    };
    performRequest(used, path, method,
                   [self, integration, completion, used, retry](OstrelResult<std::optional<OstrelDocument>> first) {
                       if (!self) return;
                       if (first) return completion(first);
                       if (first.error().kind == OstrelError::Kind::scopeRejected) {
                           self->markReconnectRequired(*integration);
                           return completion(first);
                       }
                       if (first.error().kind != OstrelError::Kind::unauthorized) return completion(first);
                       // Renewed by another request since this one was sent: its tokens, no second renewal.
                       if (auto fresh = self->renewed_.constFind(integration->id);
                           fresh != self->renewed_.cend() && fresh->accessToken != used) {
                           integration->accessToken = fresh->accessToken;
                           integration->refreshToken = fresh->refreshToken;
                           integration->expiresAt = fresh->expiresAt;
                           return retry();
                       }
                       self->renew(integration, [self, integration, completion, retry](bool renewed) {
                           if (!self) return;
                           if (renewed) return retry();
                           self->markReconnectRequired(*integration);
                           completion(std::unexpected(OstrelError{OstrelError::Kind::unauthorized, {}}));
                       });
                   });
}

void Ostrel::fetchAll(const QString& path, const std::shared_ptr<Integration>& integration, ListCompletion completion) {
    const QString first = path + (path.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
                          QStringLiteral("page[size]=100");
    fetchPage(first, integration, std::make_shared<QList<OstrelDocument>>(), std::make_shared<QSet<QString>>(),
              std::move(completion));
}

namespace {
// A page's address as it is sent, so that a link and a path naming the same page compare equal.
QString sentAddress(const QString& base, const QString& path) {
    QString address = path.startsWith(QStringLiteral("http")) ? path : base + path;
    return address.replace(QLatin1Char('['), QStringLiteral("%5B")).replace(QLatin1Char(']'), QStringLiteral("%5D"));
}
}  // namespace

void Ostrel::fetchPage(QString address, std::shared_ptr<Integration> integration,
                       std::shared_ptr<QList<OstrelDocument>> items, std::shared_ptr<QSet<QString>> visited,
                       ListCompletion completion) {
    visited->insert(sentAddress(apiBase(), address));
    QPointer self(this);
    request(address, integration,
            [self, integration, items, visited, completion](OstrelResult<std::optional<OstrelDocument>> page) {
                if (!self) return;
                if (!page) return completion(std::unexpected(page.error()));
                if (!*page) return completion(*items);
                if (const OstrelDocument& data = member(**page, {"data"}); data.is_array())
                    for (const OstrelDocument& item : data) items->append(item);
                const OstrelDocument& next = member(**page, {"links", "next"});
                if (!next.is_string()) return completion(*items);
                const QString nextAddress = text(next);
                // A link back to a page already read, or more pages than any list has, ends the listing.
                if (visited->contains(sentAddress(self->apiBase(), nextAddress)) || visited->size() >= pageLimit) {
                    qCInfo(lcIntegrations).noquote() << QStringLiteral("[Ostrel] Paging stopped at ") + nextAddress;
                    return completion(*items);
                }
                self->fetchPage(nextAddress, integration, items, visited, completion);
            });
}

void Ostrel::performRequest(const QString& accessToken, const QString& path, const QByteArray& method,
                            DocumentCompletion completion) {
    const QString address = sentAddress(apiBase(), path);
    const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::TolerantMode);
    auto fail = [this, completion](OstrelError error) {
        QMetaObject::invokeMethod(
            this, [completion, error] { completion(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    const QString communication = QStringLiteral("There was an error communicating with the Ostrel API.");
    if (!url.isValid() || url.host().isEmpty()) return fail(OstrelError::api(communication));
    // The token goes to the API's own origin only, whatever address a page links to.
    if (!sameOrigin(url, QUrl(apiBase()))) {
        qCInfo(lcIntegrations).noquote() << QStringLiteral("[Ostrel] Refused to send the token to ") +
                                                url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        return fail(OstrelError::api(communication));
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network_->sendCustomRequest(request, method);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        body->append(reply->read(answerLimit + 1 - body->size()));
        if (body->size() > answerLimit) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, body, tooLarge, completion, communication] {
        reply->deleteLater();
        if (!*tooLarge) body->append(reply->read(answerLimit + 1 - body->size()));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge || body->size() > answerLimit)
            return completion(std::unexpected(OstrelError::api(communication)));
        if (status == 401) return completion(std::unexpected(OstrelError{OstrelError::Kind::unauthorized, {}}));
        if (status == 403) {
            const auto json = platform::json::parseBounded<OstrelDocument>(
                                  std::string_view(body->constData(), std::size_t(body->size())))
                                  .value_or(OstrelDocument());
            if (text(member(json, {"message"})).toLower().contains(QStringLiteral("scope")))
                return completion(std::unexpected(OstrelError{OstrelError::Kind::scopeRejected, {}}));
            return completion(std::unexpected(
                OstrelError::api(QStringLiteral("You don't have permission to access this Ostrel resource."))));
        }
        if (status >= 200 && status <= 299) {
            if (status == 204 || status == 205) return completion(std::optional<OstrelDocument>(OstrelDocument()));
            auto json = platform::json::parseBounded<OstrelDocument>(
                std::string_view(body->constData(), std::size_t(body->size())));
            if (!json) return completion(std::optional<OstrelDocument>());
            return completion(std::optional<OstrelDocument>(std::move(*json)));
        }
        if (status == 404)
            return completion(std::unexpected(OstrelError::api(QStringLiteral("The resource was not found."))));
        if (status == 0 && reply->error() == QNetworkReply::NoError)
            return completion(std::unexpected(OstrelError{OstrelError::Kind::unknown, {}}));
        completion(std::unexpected(OstrelError::api(communication)));
    });
}

}  // namespace plix
