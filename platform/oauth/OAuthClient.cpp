/*
 * Signs a user in with the OAuth authorization code flow and PKCE, and renews tokens. authorize()
 * files a Pending record under its state in a process-wide table and opens the browser.
 * handleCallback() takes the returning address, finds and removes the record by state, and passes
 * it to the client that started it. completeCallback() then trades the code for tokens through
 * exchange(), which refresh() shares. Results reach the caller through a Completion given either a
 * Credential or an Error. The table has no lock, so sign-ins and callbacks belong on the main
 * thread.
 */
#include "platform/oauth/OAuthClient.h"

#include <QDesktopServices>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>

#include "platform/json/BoundedParse.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

namespace platform::oauth {

namespace {

constexpr char alphanumerics[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char unreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// Characters drawn evenly from the alphabet: bytes beyond the last whole multiple of its size are drawn again.
std::optional<QString> randomText(int length, const char* alphabet, int size) {
    // For 62 characters the limit is 256 - 8 = 248, for 66 it is 256 - 58 = 198. Without it, byte
    // % 62 would give the first 8 characters five byte values each and the others four.
    const int limit = 256 - 256 % size;
    QString text;
    while (text.size() < length) {
        unsigned char bytes[64];
        // A failing generator ends the whole draw; no shorter or weaker text is returned.
        if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
        for (unsigned char byte : bytes)
            if (byte < limit && text.size() < length) text += QLatin1Char(alphabet[byte % size]);
    }
    return text;
}

// Names and values are encoded separately, so a '&', '=' or '+' inside a value cannot be read as a
// separator: scope "a b&c" becomes scope=a%20b%26c. The result is plain ASCII, which lets callers
// convert it with Latin-1 without loss. It serves both the authorize query and the token request's
// body.
QString percentForm(const QList<std::pair<QString, QString>>& pairs) {
    QByteArray body;
    for (const auto& [name, value] : pairs) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return QString::fromLatin1(body);
}

Error failure(Error::Kind kind, QString message) { return {kind, std::move(message)}; }

}  // namespace

QString Error::description() const {
    switch (kind) {
    case Kind::configuration: return QStringLiteral("OAuth configuration error: ") + message;
    case Kind::server: return QStringLiteral("OAuth server error: ") + message;
    case Kind::requestCreation: return QStringLiteral("OAuth request creation failed: ") + message;
    case Kind::stateMismatch: return QStringLiteral("OAuth state mismatch: ") + message;
    case Kind::network: return QStringLiteral("OAuth network error: ") + message;
    case Kind::invalidResponse: return QStringLiteral("OAuth invalid response: ") + message;
    }
    // Reached just for a value outside the enumeration, which gives the bare message without a
    // prefix.
    return message;
}

// What one sign-in needs once the browser returns. The client is a QPointer because the record
// sits in the process-wide table and may outlive it. The redirect address and the verifier are
// kept since the token request has to repeat the first and reveal the second.
struct OAuthClient::Pending {
    QPointer<OAuthClient> client;
    QString redirectUri;
    QString verifier;
    Completion completion;
};

namespace {
// States waiting for the browser, read and written on the main thread only.
QHash<QString, std::shared_ptr<void>>& pendingStates() {
    // The values are type-erased, yet each shared_ptr<void> keeps the deleter of the Pending it
    // was made from. handleCallback() casts back unchecked, so nothing but a Pending may be stored
    // here.
    static QHash<QString, std::shared_ptr<void>> states;
    return states;
}
}  // namespace

OAuthClient::OAuthClient(Configuration configuration, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      network_(new platform::netaccess::CheckedNetworkAccess(this)) {
    // A redirect is reported, not followed, so the form and the client's credentials are not
    // resent to another address. A 302 from the token endpoint ends as a server error in
    // exchange().
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

OAuthClient::~OAuthClient() = default;

// Returns a reference to one function shared by the process; assigning to it replaces how all
// clients open the browser.
std::function<void(const QUrl&)>& OAuthClient::urlOpener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

std::optional<Pkce> OAuthClient::makePkce() {
    // The - 1 leaves out the array's terminating zero, giving an alphabet of 66. The 64 characters
    // lie within the 43 to 128 that PKCE allows.
    auto verifier = randomText(64, unreserved, int(sizeof unreserved - 1));
    if (!verifier) return std::nullopt;
    return Pkce{*verifier, s256(*verifier)};
}

// An empty result means the random generator failed; authorize() turns an empty state down.
QString OAuthClient::makeState() {
    return randomText(20, alphanumerics, int(sizeof alphanumerics - 1)).value_or(QString());
}

// The 32 bytes of SHA-256 make 44 base64 characters with one '=' of padding, so the challenge has
// 43. PKCE wants the URL alphabet without padding.
QString OAuthClient::s256(const QString& verifier) {
    const QByteArray bytes = verifier.toLatin1();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl OAuthClient::authorizeUrl(const QString& redirectUri, const QString& scope, const QString& state,
                               const QString& challenge) const {
    QList<std::pair<QString, QString>> query{{QStringLiteral("client_id"), configuration_.clientId},
                                             {QStringLiteral("redirect_uri"), redirectUri},
                                             {QStringLiteral("response_type"), QStringLiteral("code")}};
    if (!scope.isEmpty()) query.append({QStringLiteral("scope"), scope});
    query.append({{QStringLiteral("state"), state},
                  {QStringLiteral("code_challenge"), challenge},
                  {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}});
    QUrl url(configuration_.authorizeUrl, QUrl::StrictMode);
    // The query is already percent-encoded, so it is set as it stands.
    url.setQuery(percentForm(query), QUrl::StrictMode);
    return url;
}

void OAuthClient::authorize(const QString& redirectUri, const QString& scope, const QString& state, const Pkce& pkce,
                            Completion completion) {
    const QUrl url = authorizeUrl(redirectUri, scope, state, pkce.challenge);
    // An address without a scheme, such as "login.test/authorize", still parses as a relative URL,
    // hence the separate scheme check.
    if (!url.isValid() || url.scheme().isEmpty() || state.isEmpty()) {
        // Queued so that the completion does not run inside the caller's own call to authorize().
        // If the client is destroyed first, the queued call is dropped.
        QMetaObject::invokeMethod(
            this,
            [completion, address = configuration_.authorizeUrl] {
                completion(std::nullopt, failure(Error::Kind::configuration,
                                                 QStringLiteral("The authorize address is not valid: ") + address));
            },
            Qt::QueuedConnection);
        return;
    }
    // Stored before the browser opens, because an opener may deliver the callback before it
    // returns. Inserting a state that is already waiting replaces the earlier record.
    pendingStates().insert(state,
                           std::make_shared<Pending>(Pending{this, redirectUri, pkce.verifier, std::move(completion)}));
    urlOpener()(url);
}

bool OAuthClient::handleCallback(const QUrl& url) {
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    auto& states = pendingStates();
    const auto found = states.find(state);
    if (state.isEmpty() || found == states.end()) {
        std::printf("[OAuth] Refused a callback whose state matches no sign-in in progress\n");
        std::fflush(stdout);
        return false;
    }
    // A state completes one authorisation only; a replayed callback finds nothing.
    Pending pending = *std::static_pointer_cast<Pending>(found.value());
    // The record is copied out first, as erasing releases the table's hold on it. Erasing before
    // the completion runs also lets that completion start another sign-in, which changes this
    // table.
    states.erase(found);
    // The client was destroyed while the browser was open; the state is spent and its completion
    // is not called.
    if (!pending.client) return false;
    // The client pointer is read before the argument is moved from, an order C++17 guarantees.
    pending.client->completeCallback(url, std::move(pending));
    return true;
}

void OAuthClient::completeCallback(const QUrl& url, Pending pending) {
    const QUrlQuery query(url);
    // A refusal by the server is looked for before the code. This and the missing code below
    // complete synchronously, within handleCallback().
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString code = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        const QString detail = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        pending.completion(std::nullopt, failure(Error::Kind::server, detail.isEmpty() ? code : detail));
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        pending.completion(std::nullopt, failure(Error::Kind::invalidResponse,
                                                 QStringLiteral("The callback carries no authorization code.")));
        return;
    }
    // The server compares redirect_uri with the one the code was issued for, and hashes
    // code_verifier to compare it with the challenge sent earlier.
    exchange({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
              {QStringLiteral("code"), code},
              {QStringLiteral("redirect_uri"), pending.redirectUri},
              {QStringLiteral("code_verifier"), pending.verifier}},
             std::move(pending.completion));
}

void OAuthClient::refresh(const QString& refreshToken, Completion completion) {
    exchange({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
              {QStringLiteral("refresh_token"), refreshToken}},
             std::move(completion));
}

void OAuthClient::exchange(const QList<std::pair<QString, QString>>& form, Completion completion) {
    const QUrl url(configuration_.tokenUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [completion, address = configuration_.tokenUrl] {
                completion(std::nullopt, failure(Error::Kind::requestCreation,
                                                 QStringLiteral("The token address is not valid: ") + address));
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // Encoding both parts first keeps the separating colon unambiguous: id "a:b" with secret "c"
    // gives "a%3Ab:c" before base64.
    const QByteArray basic =
        QUrl::toPercentEncoding(configuration_.clientId) + ':' + QUrl::toPercentEncoding(configuration_.clientSecret);
    request.setRawHeader("Authorization", "Basic " + basic.toBase64());
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network_->post(request, percentForm(form).toLatin1());
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        // Reads at most one byte beyond the limit: enough to tell an oversized answer from one of
        // exactly answerLimit bytes, without buffering the rest.
        body->append(reply->read(answerLimit + 1 - body->size()));
        if (body->size() > answerLimit) {
            *tooLarge = true;
            // abort() emits finished before it returns, so the flag is set first for the handler
            // below to see.
            reply->abort();
        }
    });
    // Tied to the client's lifetime: once it is destroyed, the answer is dropped and the
    // completion is not called.
    connect(reply, &QNetworkReply::finished, this, [reply, body, tooLarge, completion] {
        reply->deleteLater();
        // Collects bytes that no readyRead has taken yet.
        if (!*tooLarge) body->append(reply->read(answerLimit + 1 - body->size()));
        if (*tooLarge || body->size() > answerLimit)
            return completion(std::nullopt,
                              failure(Error::Kind::network, QStringLiteral("The token answer is larger than 1 MiB.")));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An unparsable body becomes a null value, so the checks below can still report the HTTP
        // status.
        auto json = platform::json::parseBounded(std::string_view(body->constData(), std::size_t(body->size())))
                        .value_or(nlohmann::ordered_json());
        // Checked before the status, since OAuth errors usually come with HTTP 400 and their text
        // says more than the number.
        if (json.is_object() && json.contains("error")) {
            const auto text = [&](const char* key) {
                auto it = json.find(key);
                return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
            };
            const QString detail = text("error_description");
            return completion(std::nullopt, failure(Error::Kind::server, detail.isEmpty() ? text("error") : detail));
        }
        // No status means that no HTTP answer arrived, for instance after a refused connection.
        if (status == 0) return completion(std::nullopt, failure(Error::Kind::network, reply->errorString()));
        if (status < 200 || status > 299)
            return completion(
                std::nullopt,
                failure(Error::Kind::server, QStringLiteral("The token endpoint answered with HTTP %1.").arg(status)));
        if (!json.is_object())
            return completion(std::nullopt, failure(Error::Kind::invalidResponse,
                                                    QStringLiteral("The token answer is not a JSON object.")));
        const auto access = json.find("access_token");
        if (access == json.end() || !access->is_string() || access->get<std::string>().empty())
            return completion(std::nullopt, failure(Error::Kind::invalidResponse,
                                                    QStringLiteral("The token answer has no access token.")));
        Credential credential;
        credential.accessToken = QString::fromStdString(access->get<std::string>());
        // Servers may omit this member when refreshing. The token passed to refresh() is not
        // carried over, so the caller has to keep it.
        if (auto refresh = json.find("refresh_token"); refresh != json.end() && refresh->is_string())
            credential.refreshToken = QString::fromStdString(refresh->get<std::string>());
        // Counted from the moment the answer is handled: 3600 at 12:00 UTC gives 13:00 UTC.
        // Without a numeric value, expiresAt is left as it was constructed.
        if (auto expires = json.find("expires_in"); expires != json.end() && expires->is_number())
            credential.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expires->get<qint64>());
        // Moved last, because the iterators above point into json. The whole answer is kept,
        // including members not read here.
        credential.members = std::move(json);
        completion(std::move(credential), std::nullopt);
    });
}

}  // namespace platform::oauth
