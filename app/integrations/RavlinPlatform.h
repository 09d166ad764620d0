#pragma once
// The tunnel-service account: the browser sign-in (authorization code with PKCE) whose token goes to the tunnel
// client through its `token` command and into the "ravlin" record, the disconnect, and keeping that record in
// step with the token the client reports.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "app/integrations/Integrations.h"
#include "platform/oauth/OAuthClient.h"

namespace plix {

struct RavlinConfiguration;

class RavlinPlatform : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { error, idle, waitingForBrowser, savingToken, connected };
        Kind kind = Kind::idle;
        QString message;  // error only
        bool operator==(const Status& other) const {
            return kind == other.kind && (kind != Kind::error || message == other.message);
        }
        static Status error(QString message) { return {Kind::error, std::move(message)}; }
    };

    static RavlinPlatform& shared();
    explicit RavlinPlatform(IntegrationViewModel& integrations, QObject* parent = nullptr);

    const Status& status() const { return status_; }
    void connect();
    void cancel();
    void disconnect(const std::shared_ptr<Integration>& record);
    void sync(const RavlinConfiguration& configuration);

    platform::oauth::OAuthClient& oauthClient() { return *oauthClient_; }

    // The settings of the two base addresses (user defaults), with their built-in values.
    static QString serviceAddress();
    static QString productWebsiteAddress();
    static QString redirectUri();
    // The client's legacy configuration file, "~/.ravlin/config.php".
    static QString legacyConfigurationPath();
    // The file's text with every token entry's value emptied.
    static QString clearedLegacyConfiguration(const QString& text);

signals:
    void statusChanged(const plix::RavlinPlatform::Status& status);

private:
    void setStatus(Status status);
    void setStatusLater(Status status);
    void handleAuthorization(std::optional<platform::oauth::Credential> credential,
                             std::optional<platform::oauth::Error> error);
    void storeAccount(const QString& name, const QString& email, const QString& token,
                      const std::optional<QString>& team);
    // The error when the old client's file still holds the token: the next start would bring the account back.
    static std::optional<QString> clearClientToken();

    IntegrationViewModel& integrations_;
    std::unique_ptr<platform::oauth::OAuthClient> oauthClient_;
    Status status_;
};

}  // namespace plix
