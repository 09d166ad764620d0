#pragma once
// The AI models offered for building from a prompt, shared by every view that offers one. The store learns them
// from the coding-agent sidecar over its own WebSocket: it asks for the connected providers whenever the link
// opens or the user's provider accounts or the agent's configuration change, keeps the models of the answer
// sorted, and makes a provider the user has just connected give the configured default model.
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/studio/ai/OpenCodeProviderRequestGate.h"

namespace plix {

struct ModelPickerEntry {
    QString id;
    QString label;
    QString providerId;
    QString providerName;
    bool free = false;
    bool operator==(const ModelPickerEntry&) const = default;
};

// The id the picker falls back to: the first paid model, else the first model; empty for none.
QString defaultModelID(const QList<ModelPickerEntry>& entries);

class ModelPickerClient;

class ModelPickerStore : public QObject {
    Q_OBJECT
public:
    // The shared store, talking to the sidecar where the devtools settings place it; created and started on first
    // use. Main thread only, like every operation of the store.
    static ModelPickerStore& shared();

    // Starts at once: the first list comes as soon as the sidecar takes the socket.
    // The token is the one the sidecar's clients send (PlixDevtools::accessToken); none for a fake that asks none.
    ModelPickerStore(const QString& host, quint16 port, QObject* parent = nullptr,
                     const std::optional<QString>& token = std::nullopt);
    ~ModelPickerStore() override;

    const QList<ModelPickerEntry>& entries() const { return entries_; }
    // Tests and stand-ins: the list as it is shown, without asking the sidecar.
    void setEntries(const QList<ModelPickerEntry>& entries);
    int defaultModelSwitches() const { return defaultModelSwitches_; }
    const QSet<QString>& connected() const { return connected_; }
    const QJsonArray& catalog() const { return catalog_; }
    const QSet<QString>& justConnected() const { return justConnected_; }
    const ai::OpenCodeProviderRequestGate& providersRequest() const { return providersRequest_; }

    // The time the providers request gate reads; tests put a clock of their own in place.
    std::function<ai::OpenCodeProviderRequestGate::Time()> clock = [] { return std::chrono::steady_clock::now(); };

    // Installs the client's handlers and connects; once.
    void start();
    // Held by each view that offers the models: once the last holder lets go, the link and its thread end (the list
    // stays as it was), and the next hold opens it again, which asks for the list afresh.
    std::shared_ptr<void> watch();
    bool isLinked() const { return client_ != nullptr; }
    // Asks the sidecar for the connected providers, unless a request started less than 75 s ago is outstanding.
    void requestProviders();
    // After the user connected a provider: its first paid model becomes the default once a list reports it.
    void noteProviderConnected(const QString& providerId);
    // Rebuilds the list from provider objects of the sidecar's catalogue and the connected providers.
    void applyCatalog(const QJsonArray& providers, const QSet<QString>& connectedIds);

    QStringList modelIds() const;
    QStringList providerIds() const;
    QString providerName(const QString& providerId) const;
    QStringList modelIds(const QString& providerId) const;
    QString label(const QString& modelId) const;

    // The order the store keeps: by provider name, then by label, each compared by the code points of its
    // canonically composed form (no case folding, no locale); equal pairs keep their order.
    static void sortModels(QList<ModelPickerEntry>& entries);
    // The model that becomes the default once the provider is connected: its first paid one, unless the
    // configured default is a paid model of the list.
    static std::optional<QString> defaultModelForProvider(const QList<ModelPickerEntry>& entries,
                                                          const QString& configuredDefault, const QString& providerId);

    // "opencode.providers.list" with a request id; the one message the store sends.
    static QJsonObject providersRequestMessage(const QString& requestId);

signals:
    void entriesChanged();
    void defaultModelSwitchesChanged(int);
    // Anything observers read may have changed (the free-models setting, the developer-tools switch).
    void changed();

private:
    void openLink();
    void handleOpened();
    void handleMessage(const QJsonValue& message);
    void clearRequest();
    bool endRequest(const QJsonValue& requestId);
    void applyJustConnected();

    QList<ModelPickerEntry> entries_;
    int defaultModelSwitches_ = 0;
    QSet<QString> connected_;
    QJsonArray catalog_;
    QSet<QString> justConnected_;
    QString host_;
    quint16 port_;
    std::optional<QString> token_;
    std::unique_ptr<ModelPickerClient> client_;
    bool started_ = false;
    int watchers_ = 0;
    ai::OpenCodeProviderRequestGate providersRequest_;
};

}  // namespace plix
