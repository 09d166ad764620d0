#pragma once
// What the Insights window asks of the internal API server, each operation one call: the counts and the token it
// reads, the commands it sends to the page. The application's link forwards to its server; a window in a child
// process holds a remote link that sends each call as one message and answers from a mirror of the server's
// state. Both ends of that wire, the call messages and the state, are here.
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace plix {

class InternalAPIServer;
class PersistenceController;

class InsightsServerLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // "All" or a kind's label as the kind picker shows it; what is visible and passes the query threshold.
    virtual int payloadCount(const QString& kindLabel) const = 0;
    virtual bool hasVisiblePayloads() const = 0;
    // The token the page needs for "/dumps" and "/ws".
    virtual QString dumpsToken() const = 0;

    // A kind's colour, by its lower-cased label, and the colour's name.
    virtual void sendColor(const QString& kind, const QString& color) = 0;
    virtual void sendPayloadFilter(const QString& text) = 0;
    virtual void sendReverse() = 0;
    virtual void preserveLogs() = 0;
    // The clear button: the pages, the kept payloads and the stored dump records.
    virtual void clearAll() = 0;
    // The slider moved: the counts follow at once.
    virtual void setMinimumQueryDuration(double seconds) = 0;
    // The slider rested: the configuration keeps the value and the page gets it.
    virtual void sendMinQueryDuration(double seconds) = 0;

signals:
    void storedPayloadsChanged();
};

// The application's link: its server, and the store whose dump records the clear deletes.
class ServerInsightsLink : public InsightsServerLink {
    Q_OBJECT
public:
    // Main thread.
    ServerInsightsLink(InternalAPIServer& server, PersistenceController& store, QObject* parent = nullptr);

    int payloadCount(const QString& kindLabel) const override;
    bool hasVisiblePayloads() const override;
    QString dumpsToken() const override;
    void sendColor(const QString& kind, const QString& color) override;
    void sendPayloadFilter(const QString& text) override;
    void sendReverse() override;
    void preserveLogs() override;
    void clearAll() override;
    void setMinimumQueryDuration(double seconds) override;
    void sendMinQueryDuration(double seconds) override;

private:
    InternalAPIServer& server_;
    PersistenceController& store_;
};

// A call message: {"type":"insights","call":<name>, ...its arguments}.
inline const QString insightsMessageType = QStringLiteral("insights");

// The child's link: each operation sent as one call message; the queries answered from the last state applied.
class RemoteInsightsLink : public InsightsServerLink {
    Q_OBJECT
public:
    explicit RemoteInsightsLink(std::function<void(const QJsonObject&)> send, QObject* parent = nullptr);

    // The whole state as insightsLinkState makes it; what it lacks reads as none. Announces a change only.
    void applyState(const QJsonObject& state);

    int payloadCount(const QString& kindLabel) const override;
    bool hasVisiblePayloads() const override;
    QString dumpsToken() const override;
    void sendColor(const QString& kind, const QString& color) override;
    void sendPayloadFilter(const QString& text) override;
    void sendReverse() override;
    void preserveLogs() override;
    void clearAll() override;
    void setMinimumQueryDuration(double seconds) override;
    void sendMinQueryDuration(double seconds) override;

private:
    void call(const QString& name, QJsonObject arguments = {});

    std::function<void(const QJsonObject&)> send_;
    QHash<QString, int> counts_;
    bool hasVisible_ = false;
    QString token_;
};

// What the window reads of the server: the count of "All" and of every kind's label, whether anything is visible,
// the token. Main thread.
QJsonObject insightsLinkState(const InternalAPIServer& server);
// Runs one call message on the link; false, and nothing run, for another type, an unknown call, an argument
// missing, extra or of the wrong type, or a value the window never sends. Main thread.
bool applyInsightsLinkCall(const QJsonObject& message, InsightsServerLink& target);

}  // namespace plix
