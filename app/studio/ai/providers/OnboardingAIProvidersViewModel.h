#pragma once
// The model behind every page that connects AI providers to the coding agent: its own link to the devtools
// sidecar, the provider list and each provider's sign-in methods, API keys and OAuth sign-ins handed to the
// sidecar (and only after it proved it holds the link token), removals, and what a provider list draws. Main
// thread only; the link's callbacks are handed over to it.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/ai/OpenCodeProviderRequestGate.h"
#include "platform/json/JsonEncoder.h"
#include "app/base/RequiredFunction.h"

namespace plix {
class DevtoolsClient;
}

namespace plix::ai {

struct OpenCodeProvider {
    QString id;
    QString name;
    QString description;
    bool operator==(const OpenCodeProvider&) const = default;
};

struct OpenCodeAuthPrompt {
    QString type;  // "select" or a text field
    QString key;
    QString message;
    std::optional<QString> placeholder;
    QList<std::pair<QString, QString>> options;  // label, value
    std::optional<QString> whenKey, whenOp, whenValue;
    bool operator==(const OpenCodeAuthPrompt&) const = default;
};

struct OpenCodeAuthMethod {
    int index = 0;
    QString type;  // "api", "oauth"; anything else is shown as "api"
    QString label;
    QList<OpenCodeAuthPrompt> prompts;
    bool operator==(const OpenCodeAuthMethod&) const = default;
};

struct OpenCodeAuthorization {
    int methodIndex = 0;
    QString url;
    QString method;  // "auto": nothing asked of the user; "code": a pasted code
    QString instructions;
    // The text after the last ":" of the instructions, trimmed; all of them without a ":".
    QString confirmationCode() const;
    bool operator==(const OpenCodeAuthorization&) const = default;
};

struct ProviderModels {
    QString name;
    QStringList models;  // display names, by character codes
    bool operator==(const ProviderModels&) const = default;
};

// The provider ids under which the sidecar lists the installed Claude Code CLI.
inline const QSet<QString> claudeCodeProviderIds{QStringLiteral("claude-agent"), QStringLiteral("claude-code")};

// The featured providers, in the order the pages show them, with the line under each name.
const QList<std::pair<QString, QString>>& featuredProviders();

// Legacy Claude Code model ids become the agent's family ids ("opencode:claude-code/claude-sonnet-4-5[1m]" gives
// "opencode:claude-agent/sonnet"); any other id is returned as it is.
QString normalizeAgentModelId(const QString& id);

class OnboardingAIProvidersViewModel : public QObject {
    Q_OBJECT
public:
    using Json = platform::json::Value;
    using Clock = OpenCodeProviderRequestGate::Time;
    enum class ConnectionState { connecting, ready, unreachable };

    // Asks the Studio host for its models again, after a provider was connected or removed.
    using RefreshStudioModels = plix::RequiredFunction<void()>;
    // The sidecar where the devtools settings place it, with the link token.
    explicit OnboardingAIProvidersViewModel(RefreshStudioModels refreshStudioModels, QObject* parent = nullptr);
    OnboardingAIProvidersViewModel(const QString& host, int port, const std::optional<QString>& token,
                                   RefreshStudioModels refreshStudioModels, QObject* parent = nullptr);
    ~OnboardingAIProvidersViewModel() override;

    // Published state.
    ConnectionState state() const { return state_; }
    const QList<OpenCodeProvider>& providers() const { return providers_; }
    const QSet<QString>& connected() const { return connected_; }
    const QMap<QString, ProviderModels>& providerModels() const { return providerModels_; }
    const std::optional<QString>& expandedProvider() const { return expandedProvider_; }
    const QMap<QString, QString>& apiKeys() const { return apiKeys_; }
    const QMap<QString, QList<OpenCodeAuthMethod>>& authMethods() const { return authMethods_; }
    const QMap<QString, OpenCodeAuthorization>& authorizations() const { return authorizations_; }
    const QMap<QString, QString>& oauthCodes() const { return oauthCodes_; }
    const QMap<QString, QMap<QString, QString>>& oauthInputs() const { return oauthInputs_; }
    const std::optional<QString>& savingProvider() const { return savingProvider_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // The text bindings of the pages.
    void setApiKey(const QString& providerId, const QString& key);
    void setOAuthCode(const QString& providerId, const QString& code);
    void setOAuthInput(const QString& providerId, const QString& key, const QString& answer);

    void start();
    void stop();
    void retry();
    void requestProviders();
    void toggleExpanded(const QString& providerId);
    QList<OpenCodeAuthMethod> methods(const QString& providerId) const;
    void saveApiKey(const QString& providerId);
    void disconnect(const QString& providerId);
    void authorize(const QString& providerId, int methodIndex);
    void submitOAuthCode(const QString& providerId);

    // What the pages and tests may replace: the gate's clock, the readiness wait, where usage events go, how the
    // Studio is asked for its models again, and how a sign-in page is opened.
    std::function<Clock()> clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds readinessTimeout{30000};
    std::function<void(const QString&, const QMap<QString, QString>&)> recordEvent;
    RefreshStudioModels refreshStudioModels;
    std::function<bool(const QUrl&)> openUrl;

    const OpenCodeProviderRequestGate& providersRequest() const { return providersRequest_; }
    bool sidecarProven() const { return proven_; }

    static inline const QString genericErrorText = QStringLiteral("Something went wrong. Please try again.");
    static inline const QString emptyCodeText = QStringLiteral("Enter the authorization code before continuing.");
    static inline const QString unsafeAddressText =
        QStringLiteral("The sign-in page has an address Plix doesn't open. Please try again.");
    static inline const QString unprovenText = QStringLiteral(
        "Plix's AI engine couldn't prove it is Plix's own, so nothing was sent. Restart Plix Studio and try again.");

signals:
    // Any published field may have changed.
    void changed();
    // Only a typed text changed (a key, a code, a prompt answer no other prompt depends on): the pages keep
    // their fields, and with them the focus, and refresh only the buttons.
    void answersChanged();

private:
    void armReadinessTimeout();
    void handleOpened();
    void handleMessage(const Json& message);
    void handleProviders(const Json& message);
    void handleAuthMethods(const Json& message);
    void handleAuthorized(const Json& message);
    void handleAuthUpdated(const Json& message);
    void handleError(const Json& message);
    void handleServerInfo(const Json& message);
    void fillSelectDefaults(const QString& providerId);
    bool send(const Json& message);
    // Sent only to a sidecar that proved it holds the link token; until then the latest one waits.
    void sendSecret(Json message);
    void endLink();

    std::shared_ptr<DevtoolsClient> client_;
    std::optional<QString> token_;
    QTimer readiness_;
    OpenCodeProviderRequestGate providersRequest_;
    bool receivedProviders_ = false;
    bool started_ = false;
    QMap<QString, int> pendingOAuthMethodIndexes_;
    QString nonce_;
    bool proven_ = false;
    std::optional<Json> heldSecret_;

    ConnectionState state_ = ConnectionState::connecting;
    QList<OpenCodeProvider> providers_;
    QSet<QString> connected_;
    QMap<QString, ProviderModels> providerModels_;
    std::optional<QString> expandedProvider_;
    QMap<QString, QString> apiKeys_;
    QMap<QString, QList<OpenCodeAuthMethod>> authMethods_;
    QMap<QString, OpenCodeAuthorization> authorizations_;
    QMap<QString, QString> oauthCodes_;
    QMap<QString, QMap<QString, QString>> oauthInputs_;
    std::optional<QString> savingProvider_;
    std::optional<QString> errorMessage_;
};

}  // namespace plix::ai
