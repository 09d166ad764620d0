#pragma once
// The one client of the Ostrel server-management service: the browser sign-in that stores an "ostrel" account,
// authorised requests to its JSON:API (single or paged), one token renewal after a 401, and the accounts that
// need a new sign-in. The bearer token goes only to the API's own scheme, host and port; a paging link elsewhere
// is refused. Renewals of one account are shared: requests that meet a 401 meanwhile wait for the one in flight
// and retry with its token, so a rotating refresh token is used once. Main thread only; completions run there.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/integrations/Integrations.h"
#include "platform/oauth/OAuthClient.h"

class QNetworkAccessManager;

namespace plix {

using OstrelDocument = nlohmann::ordered_json;

struct OstrelError {
    enum class Kind { invalidIntegration, invalidSite, apiError, unauthorized, scopeRejected, unknown };
    Kind kind;
    QString message;  // the first three kinds only
    bool operator==(const OstrelError&) const = default;
    static OstrelError api(QString message) { return {Kind::apiError, std::move(message)}; }
};

template <class T>
using OstrelResult = std::expected<T, OstrelError>;

struct OstrelOrganization {
    QString id;  // the slug
    QString name;
    explicit OstrelOrganization(const OstrelDocument& json);
    OstrelOrganization(QString id, QString name) : id(std::move(id)), name(std::move(name)) {}
    bool operator==(const OstrelOrganization&) const = default;
};

struct OstrelServer {
    qint64 id = 0;
    QString name;
    QString ipAddress;
    explicit OstrelServer(const OstrelDocument& json);
};

class Ostrel : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString webAddress;  // the service's web application; the API lies under "/api/"
        QString productWebsite;  // the redirect page's site
        QString clientId;
    };
    static Settings defaultSettings();
    static Ostrel& shared();
    Ostrel(IntegrationViewModel& integrations, Settings settings, QObject* parent = nullptr);
    ~Ostrel() override;

    using DocumentCompletion = std::function<void(OstrelResult<std::optional<OstrelDocument>>)>;
    using ListCompletion = std::function<void(OstrelResult<QList<OstrelDocument>>)>;

    void connect(const std::shared_ptr<Integration>& reconnecting = nullptr);
    void performTokenRefresh(const std::shared_ptr<Integration>& integration, std::function<void(bool)> completion);
    void request(const QString& path, const std::shared_ptr<Integration>& integration, DocumentCompletion completion,
                 const QByteArray& method = "GET");
    void fetchAll(const QString& path, const std::shared_ptr<Integration>& integration, ListCompletion completion);
    void validateConnections();
    void markReconnectRequired(const Integration& integration);
    const QSet<QUuid>& reconnectRequired() const { return reconnectRequired_; }

    QString apiBase() const { return settings_.webAddress + QStringLiteral("/api/"); }
    const Settings& settings() const { return settings_; }
    // "orgs/" and the slug as one percent-encoded path segment.
    static QString organizationPath(const QString& slug);

    static inline const QString scopes =
        QStringLiteral("user:view organization:view server:view site:meta site:manage-deploys site:manage-commands");
    static constexpr int pageLimit = 1000;
    static constexpr qsizetype answerLimit = 16 * 1024 * 1024;
    static constexpr int timeoutMs = 30000;

signals:
    void reconnectRequiredChanged(const QSet<QUuid>& ids);
    // A sign-in that connect() began ended without an account, for the reason given; one that succeeds saves its
    // account instead.
    void connectFailed(const QString& reason);

private:
    struct User {
        qint64 id = 0;
        QString name;
        QString email;
    };
    void finishConnect(std::optional<platform::oauth::Credential> credential,
                       std::optional<platform::oauth::Error> error, std::shared_ptr<Integration> reconnecting);
    void fetchUser(const QString& accessToken, std::function<void(std::optional<User>)> completion);
    void fetchOrganizations(const QString& accessToken, std::function<void(QList<OstrelOrganization>)> completion);
    void clearReconnectRequired(const Integration& integration);
    void performRequest(const QString& accessToken, const QString& path, const QByteArray& method,
                        DocumentCompletion completion);
    void renew(const std::shared_ptr<Integration>& integration, std::function<void(bool)> completion);
    void fetchPage(QString address, std::shared_ptr<Integration> integration,
                   std::shared_ptr<QList<OstrelDocument>> items, std::shared_ptr<QSet<QString>> visited,
                   ListCompletion completion);

    IntegrationViewModel& integrations_;
    Settings settings_;
    std::unique_ptr<platform::oauth::OAuthClient> oauthClient_;
    QNetworkAccessManager* network_;
    QSet<QUuid> reconnectRequired_;
    // The renewal in flight of each account, with the requests waiting for it.
    QHash<QUuid, QList<std::function<void(bool)>>> renewing_;
    // Each account's tokens as last renewed, for a request that met a 401 with the tokens it had before.
    QHash<QUuid, Integration> renewed_;
};

}  // namespace plix
