/*
 * Carries the Insights window's commands and queries to the internal API server, either directly
 * or as JSON messages between processes. ServerInsightsLink calls the server and the store itself.
 * RemoteInsightsLink wraps each command into a message for its send function and answers queries
 * from the state last applied. At the server's end, insightsLinkState builds that state, and
 * applyInsightsLinkCall runs a message only after it has passed the table in callForms. Call names
 * and argument keys are written out at both ends, so a change to one must be made in the other.
 */
#include "app/dumps/views/InsightsServerLink.h"

#include <QJsonValue>
#include <QList>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/kinds/DumpDisplayKind.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/PersistenceController.h"
#include "platform/ui/NamedColor.h"

namespace plix {

namespace {

const QString allLabel = QStringLiteral("All");
const QString typeKey = QStringLiteral("type");
const QString callKey = QStringLiteral("call");
const QString countsKey = QStringLiteral("counts");
const QString hasVisibleKey = QStringLiteral("hasVisiblePayloads");
const QString tokenKey = QStringLiteral("dumpsToken");

// The labels the kind picker can ask the count of.
QStringList countedLabels() {
    // Both ends of the wire walk this list, so the state that is built and the state that is read
    // cover the same labels.
    QStringList labels{allLabel};
    for (DumpDisplayKind kind : allDumpDisplayKinds()) labels.append(label(kind));
    return labels;
}

// The values the window's views send: a window in another process gets nothing else to the page.
bool isColoredKind(const QString& kind) {
    // Only the label is lowered, so for a kind labelled "Queries" the value "queries" passes and
    // "Queries" is refused.
    for (DumpDisplayKind each : allDumpDisplayKinds())
        if (label(each).toLower() == kind) return true;
    return false;
}
bool isPickerColor(const QString& color) {
    return platform::ui::systemColor(color) || color == platform::ui::clearColor().name;
}
bool isFilter(const QString& text) { return text == allLabel || dumpDisplayKindFromLabel(text); }
bool isSliderDuration(double seconds) {
    // Both ends of the range are allowed. Dividing by 10.0 rather than 10 keeps the tenths of the
    // maximum.
    return seconds >= 0 && seconds <= DumpSettingsPopover::maximumDurationTenths / 10.0;
}

struct Argument {
    QString key;
    QJsonValue::Type type;
};

// One call of the wire: its arguments, the values it takes, and what it runs on the application's link.
struct CallForm {
    QString name;
    QList<Argument> arguments;
    // Called only once the argument count, keys and types have matched, so it has just the values
    // left to judge.
    bool (*accepts)(const QJsonObject& message);
    void (*run)(const QJsonObject& message, InsightsServerLink& target);
};

// A missing or non-string value would read as an empty string here; formOf has already ruled that
// out for the table's functions.
QString text(const QJsonObject& message, const char* key) { return message.value(QLatin1String(key)).toString(); }
double number(const QJsonObject& message, const char* key) { return message.value(QLatin1String(key)).toDouble(); }
bool anything(const QJsonObject&) { return true; }

const QList<CallForm>& callForms() {
    // Built on the first call and kept for the rest of the run, because formOf hands out pointers
    // to its elements.
    static const QList<CallForm> forms{
        {QStringLiteral("sendColor"),
         {{QStringLiteral("kind"), QJsonValue::String}, {QStringLiteral("color"), QJsonValue::String}},
         [](const QJsonObject& m) { return isColoredKind(text(m, "kind")) && isPickerColor(text(m, "color")); },
         [](const QJsonObject& m, InsightsServerLink& link) { link.sendColor(text(m, "kind"), text(m, "color")); }},
        {QStringLiteral("sendPayloadFilter"),
         {{QStringLiteral("text"), QJsonValue::String}},
         [](const QJsonObject& m) { return isFilter(text(m, "text")); },
         [](const QJsonObject& m, InsightsServerLink& link) { link.sendPayloadFilter(text(m, "text")); }},
        {QStringLiteral("sendReverse"),
         {},
         anything,
         [](const QJsonObject&, InsightsServerLink& link) { link.sendReverse(); }},
        {QStringLiteral("preserveLogs"),
         {},
         anything,
         [](const QJsonObject&, InsightsServerLink& link) { link.preserveLogs(); }},
        {QStringLiteral("clearAll"),
         {},
         anything,
         [](const QJsonObject&, InsightsServerLink& link) { link.clearAll(); }},
        {QStringLiteral("setMinimumQueryDuration"),
         {{QStringLiteral("seconds"), QJsonValue::Double}},
         [](const QJsonObject& m) { return isSliderDuration(number(m, "seconds")); },
         [](const QJsonObject& m, InsightsServerLink& link) { link.setMinimumQueryDuration(number(m, "seconds")); }},
        {QStringLiteral("sendMinQueryDuration"),
         {{QStringLiteral("seconds"), QJsonValue::Double}},
         [](const QJsonObject& m) { return isSliderDuration(number(m, "seconds")); },
         [](const QJsonObject& m, InsightsServerLink& link) { link.sendMinQueryDuration(number(m, "seconds")); }},
    };
    return forms;
}

const CallForm* formOf(const QJsonObject& message) {
    // A message without a type yields an undefined value, which differs from the string and is
    // refused too.
    if (message.value(typeKey) != insightsMessageType) return nullptr;
    const QJsonValue name = message.value(callKey);
    for (const CallForm& form : callForms()) {
        if (name != form.name) continue;
        // The two extra keys are the type and the call: sendColor must have exactly 4, sendReverse
        // exactly 2. With the count right and each argument found below, no unknown key can be
        // left over.
        if (message.size() != form.arguments.size() + 2) return nullptr;
        for (const Argument& argument : form.arguments)
            if (message.value(argument.key).type() != argument.type) return nullptr;
        return form.accepts(message) ? &form : nullptr;
    }
    return nullptr;
}

}  // namespace

ServerInsightsLink::ServerInsightsLink(InternalAPIServer& server, PersistenceController& store, QObject* parent)
    : InsightsServerLink(parent), server_(server), store_(store) {
    // Passes the server's signal on as the link's own, so the window listens to either kind of
    // link in the same way.
    connect(&server_, &InternalAPIServer::storedPayloadsChanged, this, &InsightsServerLink::storedPayloadsChanged);
}

int ServerInsightsLink::payloadCount(const QString& kindLabel) const {
    return server_.payloads().payloadCount(kindLabel);
}
bool ServerInsightsLink::hasVisiblePayloads() const { return server_.payloads().hasVisiblePayloads(); }
QString ServerInsightsLink::dumpsToken() const { return server_.dumpsToken(); }
void ServerInsightsLink::sendColor(const QString& kind, const QString& color) { server_.sendColor(kind, color); }
void ServerInsightsLink::sendPayloadFilter(const QString& text) { server_.sendPayloadFilter(text); }
void ServerInsightsLink::sendReverse() { server_.sendReverse(); }
void ServerInsightsLink::preserveLogs() { server_.preserveLogs(); }

void ServerInsightsLink::clearAll() {
    store_.deleteAllEntities(CDDump::entityName());
    server_.clearAll();
    server_.payloads().setStoredPayloads({});
}

void ServerInsightsLink::setMinimumQueryDuration(double seconds) {
    // A plain field assignment announces nothing, so the server's signal is emitted by hand. It
    // comes back through the connection made in the constructor.
    server_.payloads().minimumQueryDuration = seconds;
    emit server_.storedPayloadsChanged();
}

void ServerInsightsLink::sendMinQueryDuration(double seconds) {
    // Saves the value and tells the page, but leaves the threshold of the kept payloads alone;
    // setMinimumQueryDuration sets that one.
    PlixConfig::update([seconds](PlixConfig& config) { config.minimumQueryDuration = seconds; });
    server_.sendMinQueryDuration(seconds);
}

RemoteInsightsLink::RemoteInsightsLink(std::function<void(const QJsonObject&)> send, QObject* parent)
    : InsightsServerLink(parent), send_(std::move(send)) {}

void RemoteInsightsLink::applyState(const QJsonObject& state) {
    // A missing or malformed counts value becomes an empty object, so every count then reads as 0.
    const QJsonObject counts = state.value(countsKey).toObject();
    QHash<QString, int> taken;
    // Only known labels are taken, and only whole numbers above zero: from All 3, Queries 0 and
    // Jobs 2.5, just All is kept. Leaving zeros out makes a state that sends them equal to one
    // that omits them.
    for (const QString& label : countedLabels())
        if (const QJsonValue count = counts.value(label); count.isDouble() && count.toInt() > 0)
            taken.insert(label, count.toInt());
    const bool hasVisible = state.value(hasVisibleKey).toBool();
    const QString token = state.value(tokenKey).toString();
    if (taken == counts_ && hasVisible == hasVisible_ && token == token_) return;
    counts_ = std::move(taken);
    hasVisible_ = hasVisible;
    token_ = token;
    // Emitted after all three fields are set, so a listener that queries the link at once gets the
    // new state.
    emit storedPayloadsChanged();
}

int RemoteInsightsLink::payloadCount(const QString& kindLabel) const { return counts_.value(kindLabel, 0); }
bool RemoteInsightsLink::hasVisiblePayloads() const { return hasVisible_; }
QString RemoteInsightsLink::dumpsToken() const { return token_; }

void RemoteInsightsLink::call(const QString& name, QJsonObject arguments) {
    // Inserted after the arguments, so these two keys win over an argument of the same name.
    arguments.insert(typeKey, insightsMessageType);
    arguments.insert(callKey, name);
    // Nothing in the mirror changes here; the counts move only when a later state is applied.
    send_(arguments);
}

void RemoteInsightsLink::sendColor(const QString& kind, const QString& color) {
    call(QStringLiteral("sendColor"), {{QStringLiteral("kind"), kind}, {QStringLiteral("color"), color}});
}
void RemoteInsightsLink::sendPayloadFilter(const QString& text) {
    call(QStringLiteral("sendPayloadFilter"), {{QStringLiteral("text"), text}});
}
void RemoteInsightsLink::sendReverse() { call(QStringLiteral("sendReverse")); }
void RemoteInsightsLink::preserveLogs() { call(QStringLiteral("preserveLogs")); }
void RemoteInsightsLink::clearAll() { call(QStringLiteral("clearAll")); }
void RemoteInsightsLink::setMinimumQueryDuration(double seconds) {
    // A whole number such as 3 still has the JSON type Double, so it passes the type check at the
    // other end.
    call(QStringLiteral("setMinimumQueryDuration"), {{QStringLiteral("seconds"), seconds}});
}
void RemoteInsightsLink::sendMinQueryDuration(double seconds) {
    call(QStringLiteral("sendMinQueryDuration"), {{QStringLiteral("seconds"), seconds}});
}

QJsonObject insightsLinkState(const InternalAPIServer& server) {
    QJsonObject counts;
    // Zero counts are sent as well; the receiver drops them.
    for (const QString& label : countedLabels()) counts.insert(label, server.payloads().payloadCount(label));
    return {
        {countsKey, counts}, {hasVisibleKey, server.payloads().hasVisiblePayloads()}, {tokenKey, server.dumpsToken()}};
}

bool applyInsightsLinkCall(const QJsonObject& message, InsightsServerLink& target) {
    const CallForm* form = formOf(message);
    if (!form) return false;
    form->run(message, target);
    // Means the call was run, not that it had an effect, since the link's commands return nothing.
    return true;
}

}  // namespace plix
