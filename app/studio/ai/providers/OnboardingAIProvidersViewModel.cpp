/*
 * Keeps the state of the AI provider pages in step with a sidecar reached over a message link.
 * Page actions update the fields, emit a signal and send a typed JSON message; replies come back
 * through handleMessage(), which picks a handler by type. Each opened link starts with a nonce
 * challenge and a request for the provider list. API keys and pasted codes go through
 * sendSecret(), which holds them until handleServerInfo() has checked the answer to that nonce.
 * savingProvider_ marks the provider whose action is under way, and the handlers clear it.
 */
#include "app/studio/ai/providers/OnboardingAIProvidersViewModel.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>

#include "app/foundation/Analytics.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/ai/ProviderConnectionNotice.h"
#include "app/studio/host/DevtoolsClient.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/dispatch/Dispatch.h"

namespace plix::ai {

namespace {

using Json = platform::json::Value;

// A string as it is, a number or flag as text, anything else empty.
QString stringValue(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    if (value.is_number()) return QString::fromStdString(value.dump());
    return {};
}

// Returns a shared default value when the object lacks the key or isn't an object at all, so
// lookups can be nested without checks. Otherwise the result refers into the given object, which
// must outlive it.
const Json& member(const Json& object, const char* key) {
    static const Json missing;
    if (!object.is_object()) return missing;
    auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

std::optional<QString> optionalString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

std::string utf8(const QString& text) { return text.toStdString(); }

OpenCodeAuthPrompt decodePrompt(const Json& object) {
    OpenCodeAuthPrompt prompt;
    prompt.type = optionalString(member(object, "type")).value_or(QStringLiteral("text"));
    prompt.key = stringValue(member(object, "key"));
    prompt.message = stringValue(member(object, "message"));
    prompt.placeholder = optionalString(member(object, "placeholder"));
    if (const Json& options = member(object, "options"); options.is_array())
        for (const Json& option : options)
            prompt.options.append({stringValue(member(option, "label")), stringValue(member(option, "value"))});
    // Without a "when" object all three fields stay empty, since looking up a member of a
    // non-object finds nothing.
    const Json& when = member(object, "when");
    prompt.whenKey = optionalString(member(when, "key"));
    prompt.whenOp = optionalString(member(when, "op"));
    prompt.whenValue = optionalString(member(when, "value"));
    return prompt;
}

QList<OpenCodeAuthMethod> decodeMethods(const Json& list) {
    QList<OpenCodeAuthMethod> methods;
    if (!list.is_array()) return methods;
    for (const Json& object : list) {
        OpenCodeAuthMethod method;
        // The index is the position in the sidecar's list, and authorize() callers send it back as
        // the method number. Malformed entries are therefore kept with default values; skipping
        // one would shift every index after it.
        method.index = int(methods.size());
        method.type = optionalString(member(object, "type")).value_or(QStringLiteral("api"));
        method.label = optionalString(member(object, "label")).value_or(QStringLiteral("API key"));
        if (const Json& prompts = member(object, "prompts"); prompts.is_array())
            for (const Json& prompt : prompts) method.prompts.append(decodePrompt(prompt));
        methods.append(method);
    }
    return methods;
}

// Only a web page: https anywhere, plain http only on this machine.
bool isWebAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

QString trimmed(const QString& text) { return text.trimmed(); }

}  // namespace

QString OpenCodeAuthorization::confirmationCode() const {
    const qsizetype colon = instructions.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? instructions : instructions.mid(colon + 1).trimmed();
}

// The order matters: handleProviders() walks this table to build the shown list and leaves out ids
// the sidecar doesn't report.
const QList<std::pair<QString, QString>>& featuredProviders() {
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("anthropic"), QStringLiteral("Access Claude models via the Anthropic API")},
        {QStringLiteral("openai"), QStringLiteral("GPT models for fast coding, reasoning, and multimodal work")},
        {QStringLiteral("opencode"), QStringLiteral("Curated models including Claude, GPT, Gemini and more")},
        {QStringLiteral("github-copilot"), QStringLiteral("AI models for coding assistance via GitHub Copilot")},
        {QStringLiteral("google"), QStringLiteral("Gemini models for fast, structured responses")},
        {QStringLiteral("openrouter"), QStringLiteral("Route requests across many model providers")},
    };
    return table;
}

QString normalizeAgentModelId(const QString& id) {
    static const QString legacy = QStringLiteral("opencode:claude-code/");
    if (!id.startsWith(legacy)) return id;
    // "[" becomes "-" so that a suffix can't hide the family name: "sonnet[1m]" splits into
    // "sonnet" and "1m]". The family must match a whole part, and an id without a known family
    // falls through unchanged.
    const QStringList parts = id.mid(legacy.size())
                                  .toLower()
                                  .replace(QLatin1Char('['), QLatin1Char('-'))
                                  .split(QLatin1Char('-'), Qt::SkipEmptyParts);
    for (const char* family : {"opus", "sonnet", "haiku", "fable"})
        if (parts.contains(QLatin1String(family)))
            return QStringLiteral("opencode:claude-agent/") + QLatin1String(family);
    return id;
}

OnboardingAIProvidersViewModel::OnboardingAIProvidersViewModel(RefreshStudioModels refreshStudioModels, QObject* parent)
    : OnboardingAIProvidersViewModel(
          DevtoolsSettings::current().host,
          [] {
              bool valid = false;
              const int port = DevtoolsSettings::current().port.toInt(&valid);
              // A port setting that isn't a number, or lies outside 1 to 65535, such as "70000",
              // gives 4421.
              return valid && port > 0 && port <= 65535 ? port : 4421;
          }(),
          PlixDevtools::accessToken(), std::move(refreshStudioModels), parent) {}

OnboardingAIProvidersViewModel::OnboardingAIProvidersViewModel(const QString& host, int port,
                                                               const std::optional<QString>& token,
                                                               RefreshStudioModels refreshStudioModels, QObject* parent)
    : QObject(parent),
      refreshStudioModels(std::move(refreshStudioModels)),
      client_(DevtoolsClient::create(host, port, token)),
      token_(token) {
    // Defaults for the replaceable hooks; they are set here, so a page or test replaces them after
    // construction.
    recordEvent = [](const QString& name, const QMap<QString, QString>& properties) {
        AnalyticsClient::shared().capture(name, properties);
    };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    readiness_.setSingleShot(true);
    // Without any provider list received since construction, the end of the wait marks the sidecar
    // unreachable.
    connect(&readiness_, &QTimer::timeout, this, [this] {
        if (receivedProviders_) return;
        state_ = ConnectionState::unreachable;
        emit changed();
    });
    // The client's callbacks run on its own thread; the model is touched only on the main thread, if it still exists.
    QPointer<OnboardingAIProvidersViewModel> self(this);
    // Any status other than open counts as the end of the link, so the proof is forgotten on each
    // of them.
    client_->onStatusChange = [self](const DevtoolsClient::ConnectionStatus& status) {
        const bool open = status.kind == DevtoolsClient::ConnectionStatus::Kind::open;
        platform::dispatch::mainAsync([self, open] {
            if (!self) return;
            if (open)
                self->handleOpened();
            else
                self->endLink();
        });
    };
    // The message is captured by value because the block runs later, when the callback's reference
    // may be gone.
    client_->onMessage = [self](const Json& message) {
        platform::dispatch::mainAsync([self, message] {
            if (self) self->handleMessage(message);
        });
    };
}

// Blocks already queued for the main thread may still run after this; their QPointer is null by
// then and they do nothing.
OnboardingAIProvidersViewModel::~OnboardingAIProvidersViewModel() { client_->disconnect(); }

void OnboardingAIProvidersViewModel::setApiKey(const QString& providerId, const QString& key) {
    // Kept exactly as typed, so the field doesn't change under the user; saveApiKey() trims it
    // when it is sent.
    apiKeys_[providerId] = key;
    emit answersChanged();
}

void OnboardingAIProvidersViewModel::setOAuthCode(const QString& providerId, const QString& code) {
    oauthCodes_[providerId] = code;
    emit answersChanged();
}

void OnboardingAIProvidersViewModel::setOAuthInput(const QString& providerId, const QString& key,
                                                   const QString& answer) {
    // The answer is stored before either signal, so a page that redraws on it already reads the
    // new value.
    oauthInputs_[providerId][key] = answer;
    // An answer that shows or hides other prompts changes what the page holds.
    for (const OpenCodeAuthMethod& method : authMethods_.value(providerId))
        for (const OpenCodeAuthPrompt& prompt : method.prompts)
            if (prompt.whenKey == key) {
                emit changed();
                return;
            }
    emit answersChanged();
}

void OnboardingAIProvidersViewModel::armReadinessTimeout() { readiness_.start(readinessTimeout); }

// Repeated calls do nothing until stop() clears the flag. The provider list isn't requested here
// but in handleOpened(), once the link is up.
void OnboardingAIProvidersViewModel::start() {
    if (started_) return;
    started_ = true;
    client_->connect();
    armReadinessTimeout();
}

void OnboardingAIProvidersViewModel::stop() {
    readiness_.stop();
    started_ = false;
    // Forgets the outstanding request together with the link it was sent on.
    providersRequest_ = {};
    client_->disconnect();
}

void OnboardingAIProvidersViewModel::retry() {
    state_ = ConnectionState::connecting;
    errorMessage_.reset();
    armReadinessTimeout();
    client_->connect();
    // A fresh gate keeps an earlier unanswered request from holding back the new one. The request
    // below covers a link that is already open; if it can't be sent yet, handleOpened() asks
    // again.
    providersRequest_ = {};
    emit changed();
    requestProviders();
}

bool OnboardingAIProvidersViewModel::send(const Json& message) { return client_->send(message); }

void OnboardingAIProvidersViewModel::requestProviders() {
    // The gate gives no id when it doesn't want a request sent now, and then nothing goes out.
    const std::optional<QString> id = providersRequest_.begin(clock());
    if (!id) return;
    // A failed send must not leave the gate waiting for an answer. The id is compared first so
    // that only this request is cleared, not one begun in the meantime.
    if (!send({{"type", "opencode.providers.list"}, {"requestId", utf8(*id)}}) && providersRequest_.requestId == id)
        providersRequest_ = {};
}

void OnboardingAIProvidersViewModel::handleOpened() {
    // A fresh nonce on every link: the proof of an earlier socket says nothing about this one.
    proven_ = false;
    // Two 64-bit random numbers in hexadecimal, up to 32 digits together. They aren't padded, so
    // the length can vary; the proof is computed over this exact text.
    nonce_ = QString::number(QRandomGenerator::system()->generate64(), 16) +
             QString::number(QRandomGenerator::system()->generate64(), 16);
    send({{"type", "server.info"}, {"nonce", utf8(nonce_)}});
    // A request from an earlier link would get no answer on this one. Listing providers carries no
    // secret, so it doesn't wait for the proof.
    providersRequest_ = {};
    requestProviders();
}

// A held secret stays where it is: it goes out only after a later link has proved itself.
void OnboardingAIProvidersViewModel::endLink() {
    proven_ = false;
    nonce_.clear();
}

void OnboardingAIProvidersViewModel::sendSecret(Json message) {
    if (proven_) {
        send(message);
        return;
    }
    // There is one slot, so saving two keys before the proof arrives sends only the second.
    heldSecret_ = std::move(message);
}

void OnboardingAIProvidersViewModel::handleServerInfo(const Json& message) {
    const std::optional<QString> proof = optionalString(member(message, "proof"));
    // An empty nonce means that no challenge is open: an unasked or second answer on the same link
    // is ignored.
    if (nonce_.isEmpty()) return;
    // The proof is the HMAC-SHA256 of the nonce text under the link token, in lowercase
    // hexadecimal. Without a token the expected value is empty, and the test below then rejects
    // any answer, even an empty proof.
    const QByteArray expected =
        token_ ? QMessageAuthenticationCode::hash(nonce_.toUtf8(), token_->toUtf8(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
    // Each nonce is good for one answer, right or wrong.
    nonce_.clear();
    if (!expected.isEmpty() && proof && proof->toLatin1() == expected) {
        proven_ = true;
        // The slot is emptied before sending, so the secret can't go out a second time.
        if (heldSecret_) send(*std::exchange(heldSecret_, std::nullopt));
        return;
    }
    // Whatever answers on the sidecar's port does not hold the token: what waits for it is dropped, not sent.
    if (!heldSecret_) return;
    heldSecret_.reset();
    savingProvider_.reset();
    errorMessage_ = unprovenText;
    emit changed();
}

void OnboardingAIProvidersViewModel::toggleExpanded(const QString& providerId) {
    errorMessage_.reset();
    // At most one provider is expanded: opening another replaces it, and toggling the same one
    // closes it.
    if (expandedProvider_ == providerId) {
        expandedProvider_.reset();
        emit changed();
        return;
    }
    expandedProvider_ = providerId;
    if (!oauthInputs_.contains(providerId)) oauthInputs_.insert(providerId, {});
    emit changed();
    // Sign-in methods are fetched once per provider; even an empty list counts as known. Until
    // handleAuthMethods() stores the answer, methods() offers a plain API key.
    if (!authMethods_.contains(providerId))
        send({{"type", "opencode.provider.auth"}, {"providerId", utf8(providerId)}});
}

QList<OpenCodeAuthMethod> OnboardingAIProvidersViewModel::methods(const QString& providerId) const {
    const QList<OpenCodeAuthMethod> known = authMethods_.value(providerId);
    // Covers both a provider whose methods haven't arrived and one that listed none, so a page has
    // at least one method to show.
    if (!known.isEmpty()) return known;
    return {OpenCodeAuthMethod{0, QStringLiteral("api"), QStringLiteral("API key"), {}}};
}

void OnboardingAIProvidersViewModel::saveApiKey(const QString& providerId) {
    const QString key = trimmed(apiKeys_.value(providerId));
    // A blank key is ignored without a message. A real one stays in apiKeys_ until
    // handleAuthUpdated() removes it, so a failed save can be repeated without typing it again.
    if (key.isEmpty()) return;
    savingProvider_ = providerId;
    errorMessage_.reset();
    emit changed();
    sendSecret({{"type", "opencode.auth.set"}, {"providerId", utf8(providerId)}, {"key", utf8(key)}});
}

// Removes the provider's stored sign-in; it doesn't close the link. The name hides
// QObject::disconnect, so an unqualified call within this class ends up here. The message holds no
// secret and needs no proof.
void OnboardingAIProvidersViewModel::disconnect(const QString& providerId) {
    savingProvider_ = providerId;
    errorMessage_.reset();
    emit changed();
    send({{"type", "opencode.auth.remove"}, {"providerId", utf8(providerId)}});
}

void OnboardingAIProvidersViewModel::authorize(const QString& providerId, int methodIndex) {
    savingProvider_ = providerId;
    errorMessage_.reset();
    // handleAuthorized() reads the provider from the reply but no method number, so the chosen one
    // is remembered here.
    pendingOAuthMethodIndexes_[providerId] = methodIndex;
    emit changed();
    Json inputs = Json::object();
    const QMap<QString, QString> answers = oauthInputs_.value(providerId);
    // Every stored answer goes along, including the select defaults that fillSelectDefaults() put
    // in without the user touching them.
    for (auto answer = answers.cbegin(); answer != answers.cend(); ++answer)
        inputs[utf8(answer.key())] = utf8(answer.value());
    send({{"type", "opencode.oauth.authorize"},
          {"providerId", utf8(providerId)},
          {"method", methodIndex},
          {"inputs", inputs}});
}

void OnboardingAIProvidersViewModel::submitOAuthCode(const QString& providerId) {
    // Nothing can be submitted before handleAuthorized() has stored an authorization. The iterator
    // is last used before changed() is emitted, since a slot could alter the map; keep later code
    // from using it.
    const auto authorization = authorizations_.constFind(providerId);
    if (authorization == authorizations_.cend()) return;
    Json message{
        {"type", "opencode.oauth.callback"}, {"providerId", utf8(providerId)}, {"method", authorization->methodIndex}};
    const bool withCode = authorization->method == QLatin1String("code");
    if (withCode) {
        // A blank code stops here, before savingProvider_ is set, so the page isn't left waiting
        // for a reply.
        const QString code = trimmed(oauthCodes_.value(providerId));
        if (code.isEmpty()) {
            errorMessage_ = emptyCodeText;
            emit changed();
            return;
        }
        message["code"] = utf8(code);
    }
    savingProvider_ = providerId;
    errorMessage_.reset();
    emit changed();
    // A code stands for the user's account; an "auto" callback carries nothing secret.
    if (withCode)
        sendSecret(std::move(message));
    else
        send(message);
}

void OnboardingAIProvidersViewModel::handleMessage(const Json& message) {
    // A missing or non-string type becomes an empty string, which matches no branch; such messages
    // and unknown types are ignored.
    const std::string type =
        member(message, "type").is_string() ? member(message, "type").get<std::string>() : std::string();
    if (type == "opencode.providers")
        handleProviders(message);
    else if (type == "opencode.provider.auth")
        handleAuthMethods(message);
    else if (type == "opencode.oauth.authorized")
        handleAuthorized(message);
    else if (type == "opencode.auth.updated")
        handleAuthUpdated(message);
    else if (type == "opencode.error")
        handleError(message);
    else if (type == "server.info")
        handleServerInfo(message);
}

void OnboardingAIProvidersViewModel::handleProviders(const Json& message) {
    // While a request is outstanding, a list the gate doesn't accept is dropped before it touches
    // any state. With none outstanding, a list is taken as it comes.
    if (providersRequest_.requestId && !providersRequest_.finish(optionalString(member(message, "requestId")))) return;
    receivedProviders_ = true;
    readiness_.stop();
    const Json& all = member(message, "all");
    const Json list = all.is_array() ? all : Json::array();
    // Everything below is rebuilt from this message rather than merged, so providers and models
    // that are gone from the sidecar disappear here too.
    providers_.clear();
    for (const auto& [id, description] : featuredProviders()) {
        const auto found = std::find_if(list.begin(), list.end(),
                                        [&](const Json& entry) { return stringValue(member(entry, "id")) == id; });
        // A featured provider the sidecar doesn't list isn't shown. The name comes from the
        // sidecar, or is the id if it sends none; the description comes from the table.
        if (found == list.end()) continue;
        providers_.append({id, optionalString(member(*found, "name")).value_or(id), description});
    }
    connected_.clear();
    if (const Json& ids = member(message, "connected"); ids.is_array())
        for (const Json& id : ids) connected_.insert(stringValue(id));
    providerModels_.clear();
    // Unlike providers_, this covers every listed provider, featured or not. A model without a
    // name is shown by its key in the table, and of two entries with the same id the later one
    // wins.
    for (const Json& entry : list) {
        const QString id = stringValue(member(entry, "id"));
        ProviderModels models{optionalString(member(entry, "name")).value_or(id), {}};
        if (const Json& table = member(entry, "models"); table.is_object())
            for (auto model = table.begin(); model != table.end(); ++model)
                models.models
                    << optionalString(member(model.value(), "name")).value_or(QString::fromStdString(model.key()));
        std::sort(models.models.begin(), models.models.end());  // by UTF-16 code units, not the locale
        providerModels_.insert(id, models);
    }
    state_ = ConnectionState::ready;
    emit changed();
}

// authorize() sends only what is in oauthInputs_, so a select the user never touched would be
// missing from it. Its first option is stored instead: with the options ("Europe", "eu") and
// ("America", "us") the answer becomes "eu".
void OnboardingAIProvidersViewModel::fillSelectDefaults(const QString& providerId) {
    for (const OpenCodeAuthMethod& method : authMethods_.value(providerId))
        for (const OpenCodeAuthPrompt& prompt : method.prompts) {
            if (prompt.type != QLatin1String("select")) continue;
            // An answer already given is kept when the methods arrive again.
            if (oauthInputs_.value(providerId).contains(prompt.key) || prompt.options.isEmpty()) continue;
            oauthInputs_[providerId][prompt.key] = prompt.options.front().second;
        }
}

void OnboardingAIProvidersViewModel::handleAuthMethods(const Json& message) {
    const Json& methods = member(message, "methods");
    if (!methods.is_object()) return;
    for (auto entry = methods.begin(); entry != methods.end(); ++entry) {
        const QString providerId = QString::fromStdString(entry.key());
        // The methods are stored first because fillSelectDefaults() reads them from authMethods_.
        authMethods_.insert(providerId, decodeMethods(entry.value()));
        fillSelectDefaults(providerId);
    }
    emit changed();
}

void OnboardingAIProvidersViewModel::handleAuthorized(const Json& message) {
    // The wait ends with the reply, whatever it holds; for an "auto" sign-in submitOAuthCode()
    // sets it again below.
    savingProvider_.reset();
    const QString providerId = stringValue(member(message, "providerId"));
    const Json& object = member(message, "authorization");
    if (!object.is_object()) {
        emit changed();
        return;
    }
    // The method remembered by authorize() comes first, then the provider's first "oauth" method,
    // then 0. With the methods "api" and "oauth" and nothing remembered, the index is 1.
    int methodIndex = 0;
    if (pendingOAuthMethodIndexes_.contains(providerId)) {
        methodIndex = pendingOAuthMethodIndexes_.value(providerId);
    } else {
        for (const OpenCodeAuthMethod& method : authMethods_.value(providerId))
            if (method.type == QLatin1String("oauth")) {
                methodIndex = method.index;
                break;
            }
    }
    OpenCodeAuthorization authorization{methodIndex, stringValue(member(object, "url")),
                                        optionalString(member(object, "method")).value_or(QStringLiteral("auto")),
                                        stringValue(member(object, "instructions"))};
    // Strict parsing makes a malformed address invalid instead of repairing it, and the check
    // below then refuses it.
    const QUrl url(authorization.url, QUrl::StrictMode);
    // A file, a program's scheme or a page elsewhere over plain http is never handed to the desktop.
    if (!isWebAddress(url)) {
        errorMessage_ = unsafeAddressText;
        emit changed();
        return;
    }
    // Stored before the page opens and before submitOAuthCode(), which returns without sending
    // anything if it finds no authorization.
    authorizations_.insert(providerId, authorization);
    emit changed();
    openUrl(url);
    // An "auto" sign-in asks nothing of the user, so its callback goes out at once; for "code" the
    // model waits until the user submits one.
    if (authorization.method == QLatin1String("auto")) submitOAuthCode(providerId);
}

void OnboardingAIProvidersViewModel::handleAuthUpdated(const Json& message) {
    const QString providerId = stringValue(member(message, "providerId"));
    savingProvider_.reset();
    expandedProvider_.reset();
    // The sign-in is settled, so the typed secrets and the open authorization for this provider
    // are dropped.
    authorizations_.remove(providerId);
    oauthCodes_.remove(providerId);
    apiKeys_.remove(providerId);
    // Compared with the list from before this update, which is replaced only when the request
    // below is answered. A removed provider is normally still in it and so doesn't count as new.
    const bool newConnection = !providerId.isEmpty() && !connected_.contains(providerId);
    emit changed();
    if (newConnection)
        recordEvent(QStringLiteral("onboarding_ai_provider_connected"), {{QStringLiteral("provider"), providerId}});
    // This message doesn't carry the connected set, so the list is fetched again to bring
    // connected_ up to date.
    requestProviders();
    refreshStudioModels();
    emit ProviderConnectionNotice::shared().providerChanged(providerId, newConnection);
}

// An error about a list request that the gate doesn't accept is ignored. The gate is asked only
// for that action, so a failed save or sign-in doesn't end a list request still under way.
void OnboardingAIProvidersViewModel::handleError(const Json& message) {
    if (stringValue(member(message, "action")) == QLatin1String("opencode.providers.list") &&
        !providersRequest_.finish(optionalString(member(message, "requestId"))))
        return;
    savingProvider_.reset();
    errorMessage_ = optionalString(member(message, "error")).value_or(genericErrorText);
    // Only a model that is still connecting becomes unreachable; once ready it stays so, and the
    // error is shown beside the existing list.
    if (state_ == ConnectionState::connecting) state_ = ConnectionState::unreachable;
    emit changed();
}

}  // namespace plix::ai
