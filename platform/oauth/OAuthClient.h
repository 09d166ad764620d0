#pragma once
// The OAuth 2 client flow of the browser sign-ins: an authorization code with a PKCE S256 challenge, opened in the
// default browser and completed when the application's URL scheme brings the browser back ("plix://oauth?…"), and
// the refresh-token grant. The client authenticates at the token endpoint with HTTP Basic credentials. Each state
// completes at most one pending authorisation, whichever client started it; a state that matches none is refused.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace platform::oauth {

struct Credential {
    QString accessToken;
    QString refreshToken;
    std::optional<QDateTime> expiresAt;
    // The whole token answer, for the members a service adds.
    nlohmann::ordered_json members;
};

struct Error {
    enum class Kind {
        configuration,  // the client cannot build a request (an address that does not parse)
        server,  // the authorisation or token endpoint answered with an error
        requestCreation,  // the token request could not be made
        stateMismatch,  // the browser came back with a state no authorisation waits for
        network,  // no answer, a time-out, an answer too large
        invalidResponse,  // an answer that is not a token
    };
    Kind kind;
    QString message;
    QString description() const;
    // Whether the kind carries a message of its own, rather than the description standing for it.
    bool carriesMessage() const {
        return kind == Kind::configuration || kind == Kind::server || kind == Kind::requestCreation;
    }
};

struct Pkce {
    QString verifier;
    QString challenge;
};

struct Configuration {
    QString clientId;
    QString clientSecret;
    QString authorizeUrl;
    QString tokenUrl;
};

using Completion = std::function<void(std::optional<Credential>, std::optional<Error>)>;

class OAuthClient : public QObject {
    Q_OBJECT
public:
    explicit OAuthClient(Configuration configuration, QObject* parent = nullptr);
    ~OAuthClient() override;

    // A verifier of 64 unreserved characters and its S256 challenge; none when no random bytes could be had.
    static std::optional<Pkce> makePkce();
    // 20 random letters and digits.
    static QString makeState();
    // The challenge of a verifier (RFC 7636: base64url of its SHA-256, no padding).
    static QString s256(const QString& verifier);

    // Opens the authorize URL and waits for the browser's return; the completion runs on the main thread.
    void authorize(const QString& redirectUri, const QString& scope, const QString& state, const Pkce& pkce,
                   Completion completion);
    void refresh(const QString& refreshToken, Completion completion);
    // The authorize URL that authorize opens.
    QUrl authorizeUrl(const QString& redirectUri, const QString& scope, const QString& state,
                      const QString& challenge) const;

    const Configuration& configuration() const { return configuration_; }

    // The URL scheme's "oauth" callback: completes the authorisation its state belongs to. False (and logged)
    // when no pending authorisation has that state.
    static bool handleCallback(const QUrl& url);
    // How URLs open in the browser; tests put a stand-in browser here.
    static std::function<void(const QUrl&)>& urlOpener();

    static constexpr qsizetype answerLimit = 1024 * 1024;
    static constexpr int timeoutMs = 30000;

private:
    struct Pending;
    void exchange(const QList<std::pair<QString, QString>>& form, Completion completion);
    void completeCallback(const QUrl& url, Pending pending);
    Configuration configuration_;
    QNetworkAccessManager* network_;
};

}  // namespace platform::oauth
