// The widget's messages: one table in dispatch order. Rows handled here answer with their fixed texts; rows whose
// feature lives elsewhere reach it through the session's handler table and, until it is there, answer that the
// feature is not built yet. A type that no row takes gets "host.unsupported".
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QClipboard>
#include <QDateTime>
#include <QJsonDocument>
#include <QGuiApplication>

#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/StudioPowerRefusal.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

using Json = platform::json::Value;
using Socket = DevtoolsSession::Socket;

namespace browserread {

// Reads a scalar leniently as text: true becomes "true" and 42 becomes "42". A missing key, null,
// an array, an object or a message that is no object gives an empty string, so callers that must
// tell absent from empty use string instead.
QString text(const Json& message, const char* key) {
    if (!message.is_object()) return {};
    const auto found = message.find(key);
    if (found == message.end()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_boolean()) return found->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    if (found->is_number_unsigned()) return QString::number(found->get<quint64>());
    if (found->is_number_float()) return QString::fromStdString(found->dump());
    return {};
}

// Takes only a real JSON string: a number or a boolean counts as absent, while an empty string is
// returned as a present value.
std::optional<QString> string(const Json& message, const char* key) {
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Folds an empty string into absent, for fields where a page may send "" to say that it has no
// value.
std::optional<QString> nonEmptyString(const Json& message, const char* key) {
    auto value = string(message, key);
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

// The lenient reading of a switch: a boolean as it is, a number when it is not zero, and a string
// when it is one of a few words for yes. Anything else, a missing key included, is false.
bool flag(const Json& message, const char* key) {
    if (!message.is_object()) return false;
    const auto found = message.find(key);
    if (found == message.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) {
        static const QStringList yes{"true", "y", "t", "yes", "1"};
        // Lowering the text first makes "YES" and "True" count as yes, while "on" and "2" as
        // strings do not, although the number 2 does.
        return yes.contains(QString::fromStdString(found->get<std::string>()).toLower());
    }
    return false;
}

// Only a JSON true passes; 1 and "true", which flag accepts, are false here. The hello message
// uses it, so a capability has to be declared exactly.
bool strictFlag(const Json& message, const char* key) {
    if (!message.is_object()) return false;
    const auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace browserread

namespace {

using namespace browserread;

using Row = std::function<void(DevtoolsSession&, const Json&, const Socket&)>;

// Records what the page behind this socket can show and sends it what it missed. Everything here
// is kept or answered per socket, so a message without one has no effect.
void hello(DevtoolsSession& session, const Json& message, const Socket& socket) {
    if (!socket) return;
    if (strictFlag(message, "sessionRuns")) {
        // The socket is entered before the replay, so it is already known as one that takes
        // session runs while the replay is sent to it.
        session.helloSessionRuns.insert(socket.get());
        if (session.conversations().sessionRuns()) session.conversations().replayRunsToBrowser(socket);
    }
    // In the check below, the power test comes first and gives a null host for an ordinary page.
    // That keeps such a page from calling take, so the waiting agent stays there for the window.
    // The agent's Qt JSON is then written out and parsed again to become the session's own JSON
    // type.
    if (strictFlag(message, "studio")) {
        session.studioBrowsers.insert(socket.get());
        // A workspace just made from another widget may have a terminal agent waiting for its Studio page: the
        // window the user opened takes it, never a page's panel that says hello first (it waits for the window).
        if (auto host = session.poweredBrowsers.contains(socket.get()) ? session.orchestrator.lock() : nullptr)
            if (auto agent = host->workspaceEnterAgents.take(session.site, QDateTime::currentDateTimeUtc()))
                if (auto text = platform::json::parse(
                        QJsonDocument(agent->message()).toJson(QJsonDocument::Compact).toStdString()))
                    session.sendJSON(*text, socket);
    }
    // A page that runs an older widget than the installed one learns of it.
    if (const std::optional<QString> running = string(message, "bundleVersion"))
        if (auto host = session.orchestrator.lock())
            if (const std::optional<QString> installed = host->newerWidgetVersion(*running))
                session.sendJSON(Json{{"type", "devtools.bundle"}, {"version", installed->toStdString()}}, socket);
}

void autoStartSet(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString raw = text(message, "mode");
    const auto mode = devServerAutoStartModeFromRaw(raw);
    // The spelling is checked besides the parsed mode, so nothing but these three exact words can
    // change the setting, whatever else the parser would accept.
    if (!mode || (raw != QLatin1String("default") && raw != QLatin1String("on") && raw != QLatin1String("off"))) return;
    // Has to be read before the host stores the new mode, or the comparison below would find the
    // two equal and no change would be tracked.
    const DevServerAutoStartMode stored =
        storedDevServerAutoStartMode(session.site, platform::UserDefaults::standard());
    if (auto host = session.orchestrator.lock()) host->setDevServerAutoStart(*mode, session.site);
    // Tracked only when the mode really changes, and not when the page marks the message as
    // carried over from an older setting.
    if (stored != *mode && !flag(message, "migrated")) trackAutostartSiteSet(*mode);
}

// Makes the handler for one of the older per-feature switches, with the feature's name bound in.
// The pointer is kept for as long as the table lives, so it must be a string literal, as both uses
// pass.
Row featureAutoStart(const char* feature) {
    return [feature](DevtoolsSession& session, const Json& message, const Socket&) {
        // The call stores the switch itself, so the host is only told to announce it. When it
        // returns false, nothing is announced.
        if (!setLegacyAutoStartKind(QString::fromLatin1(feature), flag(message, "enabled"), session.site,
                                    platform::UserDefaults::standard()))
            return;
        if (auto host = session.orchestrator.lock()) host->announceDevServerAutoStartChange(session.site);
    };
}

// Shared by all the site rows of the table. The panel gets the whole message, type included, but
// not the socket, so it is not told which page asked.
void sitePanel(DevtoolsSession& session, const Json& message, const Socket&) {
    session.panel().handleBrowserMessage(message);
}

void clipboardCopy(DevtoolsSession&, const Json& message, const Socket&) {
    const QString copied = text(message, "text");
    if (copied.isEmpty()) return;
    // Qt's clipboard may be used only from the main thread, so the text is copied into the block
    // and set there. Without a QGuiApplication there is no clipboard and the block does nothing.
    platform::dispatch::mainAsync([copied] {
        if (auto* clipboard =
                qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr) {
            clipboard->clear();
            clipboard->setText(copied);
        }
    });
}

// A page may open just these two panes; any other name, or none, is ignored without a reply.
void settingsOpen(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString pane = text(message, "pane");
    if (pane != QLatin1String("ai") && pane != QLatin1String("ravlin")) return;
    if (auto host = session.orchestrator.lock()) host->showSettings(pane);
}

// Turns a window-opening method of the orchestrator into a handler. The host is looked up at each
// message rather than when the table is built, so the handler does nothing once the host is gone.
Row desktopWindow(void (DevtoolsOrchestrator::*window)() const) {
    return [window](DevtoolsSession& session, const Json&, const Socket&) {
        if (auto host = session.orchestrator.lock()) (*host.*window)();
    };
}

// The model is stored by a static function, so the choice is not tied to the session that received
// the message.
void modelSet(DevtoolsSession&, const Json& message, const Socket&) {
    DevtoolsSession::storeDefaultModel(text(message, "model"));
}

void modelsRefresh(DevtoolsSession& session, const Json&, const Socket&) {
    if (auto host = session.orchestrator.lock()) host->requestModels(true);
}

void providersList(DevtoolsSession& session, const Json&, const Socket&) {
    if (auto host = session.orchestrator.lock()) host->requestOpenCodeProviders(session.shared_from_this());
}

// Passes the message on unchanged. The result of sending is dropped, so the page gets no answer
// from here when the message could not be delivered.
void opencodeForward(DevtoolsSession& session, const Json& message, const Socket&) {
    if (message.is_object()) session.sendToSidecarIfThere(message);
}

using Power = StudioPower;
using Part = StudioPart;

// A row: its type (a type ending in "." takes every type it begins), what the message needs of its socket, the part
// that owns it, and what it does. A row without a run here is run by what its part registered (PartRows::browser).
struct TableRow {
    const char* type;
    Power power;
    Part owner;
    // Left empty, it sends the message through forwardToHandler to the handler that the owning
    // part registered.
    Row run = nullptr;
    bool takes(const QString& given) const { return studioTypeTakes(QLatin1StringView(type), given); }
};

// Order matters, because the first row that takes a type decides its power and handler.
// "opencode.providers.list" must stay above "opencode.": below it, the list request would need a
// powered window and go to the sidecar instead of the host. A plain "prompt" does not end in a
// dot, so it leaves "prompt.response" to its own row.
const std::vector<TableRow>& table() {
    static const std::vector<TableRow> rows = {
        {"devtools.update.apply", Power::window, Part::session,
         [](DevtoolsSession& s, const Json&, const Socket&) {
             if (auto host = s.orchestrator.lock()) host->applyToolUpdates();
         }},
        {"session.hello", Power::none, Part::session, hello},
        {"prompt", Power::none, Part::conversations},
        {"stop", Power::none, Part::conversations},
        {"clear", Power::none, Part::conversations},
        {"session.new", Power::none, Part::conversations},
        {"session.switch", Power::none, Part::conversations},
        {"session.delete", Power::none, Part::conversations},
        {"studio.show", Power::none, Part::session,
         [](DevtoolsSession& s, const Json& m, const Socket& socket) {
             // An empty sessionId is treated like a missing one, so the call gets either a usable
             // id or none.
             s.showInStudioWindows(nonEmptyString(m, "sessionId"), socket);
         }},
        {"session.list", Power::none, Part::conversations},
        {"workspace.create", Power::none, Part::workspaces},
        {"workspace.list", Power::none, Part::workspaces},
        {"workspace.delete", Power::window, Part::workspaces},
        {"workspace.merge", Power::window, Part::workspaces},
        {"workspace.pull_base", Power::window, Part::workspaces},
        {"term.spawn", Power::window, Part::terminals},
        {"term.write", Power::window, Part::terminals},
        {"term.resize", Power::window, Part::terminals},
        {"term.detach", Power::window, Part::terminals},
        {"term.kill", Power::window, Part::terminals},
        {"accept", Power::none, Part::conversations},
        {"decline", Power::none, Part::conversations},
        {"changes.refresh", Power::none, Part::workspaces},
        {"files.refresh", Power::none, Part::editor},
        {"preview.response", Power::none, Part::conversations},
        {"ask_user.answer", Power::window, Part::conversations},
        {"plan.respond", Power::window, Part::conversations},
        {"host.tool.response", Power::none, Part::conversations},
        {"repo.git_init", Power::none, Part::workspaces},
        {"repo.commit", Power::none, Part::workspaces},
        {"repo.discard", Power::window, Part::workspaces},
        {"vite.start", Power::none, Part::devStack},
        {"vite.stop", Power::none, Part::devStack},
        {"dev.start", Power::none, Part::devStack},
        {"dev.stop", Power::none, Part::devStack},
        {"dev.restart", Power::none, Part::devStack},
        {"dev.status.request", Power::none, Part::devStack},
        {"autostart.set", Power::window, Part::devStack, autoStartSet},
        {"dev.autostart.set", Power::window, Part::devStack, featureAutoStart("dev")},
        {"vite.autostart.set", Power::window, Part::devStack, featureAutoStart("vite")},
        {"logs.start", Power::none, Part::devStack},
        {"logs.stop", Power::none, Part::devStack},
        {"queue.start", Power::none, Part::devStack},
        {"queue.stop", Power::none, Part::devStack},
        {"site.info.request", Power::none, Part::session, sitePanel},
        {"site.action", Power::window, Part::session, sitePanel},
        {"site.service.set", Power::window, Part::session, sitePanel},
        {"site.service.install", Power::window, Part::session, sitePanel},
        {"site.databases.request", Power::none, Part::session, sitePanel},
        {"site.database.set", Power::window, Part::session, sitePanel},
        {"gondal.status.request", Power::none, Part::phpShell},
        {"gondal.run", Power::window, Part::phpShell},
        {"gondal.stop", Power::window, Part::phpShell},
        {"lsp.start", Power::none, Part::editor},
        {"lsp.stop", Power::none, Part::editor},
        {"lsp.tx", Power::none, Part::editor},
        {"ravlin.status.request", Power::none, Part::sharing},
        {"ravlin.token.set", Power::window, Part::sharing},
        {"ravlin.start", Power::window, Part::sharing},
        {"ravlin.stop", Power::window, Part::sharing},
        {"cloud.status.request", Power::none, Part::cloudShip},
        {"cloud.connect", Power::window, Part::cloudShip},
        {"cloud.ship", Power::window, Part::cloudShip},
        {"cloud.ship.cancel", Power::window, Part::cloudShip},
        {"prompt.response", Power::window, Part::cloudShip},
        {"clipboard.copy", Power::none, Part::session, clipboardCopy},
        {"settings.open", Power::none, Part::session, settingsOpen},
        {"dictation.", Power::none, Part::session,
         [](DevtoolsSession& s, const Json& message, const Socket&) {
             // The session is passed as a weak pointer, so a dictation that goes on for a while
             // doesn't keep a closed session alive.
             handleDictationMessage(message, s.weak_from_this(), s.orchestrator);
         }},
        {"dumps.open", Power::none, Part::session, desktopWindow(&DevtoolsOrchestrator::showDumpsWindow)},
        {"dumps.subscribe", Power::none, Part::dumps},
        {"dumps.unsubscribe", Power::none, Part::dumps},
        {"dumps.clear", Power::none, Part::dumps},
        {"dumps.status.request", Power::none, Part::dumps},
        {"dumps.preserve.set", Power::none, Part::dumps},
        {"mail.open", Power::none, Part::session, desktopWindow(&DevtoolsOrchestrator::showMailWindow)},
        // The conversations' picker stores the model a prompt is sent with as the one chosen last; prompts need no
        // power, and the dashboard's own row agrees.
        {"settings.model.set", Power::none, Part::session, modelSet},
        {"models.refresh", Power::none, Part::session, modelsRefresh},
        {"opencode.providers.list", Power::none, Part::session, providersList},
        {"opencode.", Power::window, Part::session, opencodeForward},
        {"file.read", Power::none, Part::editor},
        {"file.save", Power::window, Part::editor},
        {"file.search", Power::none, Part::editor},
    };
    return rows;
}

// What the widget is told of a feature that is not in this build, by the row's type.
QString featureName(const QString& type) {
    // An entry ending in a dot names every type it begins, and the others name just one type.
    // "repo.commit" becomes "Commits and discards", while "prompt" is not matched by
    // "prompt.response".
    static const QList<QPair<QString, QString>> names = {
        {"session.", "Agent conversations"},
        {"workspace.", "Workspaces"},
        {"changes.refresh", "The changes view"},
        {"repo.", "Commits and discards"},
        {"vite.", "The Vite dev server"},
        {"dev.", "The dev stack"},
        {"logs.", "The log tail"},
        {"queue.", "The queue worker"},
        {"gondal.", "The PHP shell"},
        {"cloud.", "Cloud deploys"},
        {"prompt.response", "Cloud deploy questions"},
        {"dumps.", "The dumps stream"},
    };
    for (const auto& [prefix, name] : names)
        if (type == prefix || (prefix.endsWith(QLatin1Char('.')) && type.startsWith(prefix))) return name;
    // A type without an entry stands for itself, so "lsp.start" is named "lsp.start" in the
    // message to the page.
    return type;
}

}  // namespace

// Lists the rows in dispatch order as they are written, so a prefix row appears as "dictation."
// and not as the types it takes.
QStringList browserMessageTypes() {
    QStringList types;
    for (const TableRow& row : table()) types.append(QString::fromLatin1(row.type));
    return types;
}

QStringList browserMessageTypes(StudioPower power) {
    QStringList types;
    for (const TableRow& row : table())
        if (row.power == power) types.append(QString::fromLatin1(row.type));
    return types;
}

// Uses the same first-match rule as handleBrowserMessage, so both agree on what a type needs. An
// unknown type gives none as well, which doesn't mean that it is handled.
StudioPower browserMessagePower(const QString& type) {
    for (const TableRow& row : table())
        if (row.takes(type)) return row.power;
    return StudioPower::none;
}

// Asks for the owner of a message as a page sends it, so prefixes apply: "opencode.x" belongs to
// the session part. Empty means that no row takes the type.
std::optional<StudioPart> browserMessageOwner(const QString& type) {
    for (const TableRow& row : table())
        if (row.takes(type)) return row.owner;
    return std::nullopt;
}

// Asks for a row by its exact written type instead: "opencode." finds its row here, while
// "opencode.x" finds none.
std::optional<StudioPart> browserRowOwner(const QString& rowType) {
    for (const TableRow& row : table())
        if (QLatin1String(row.type) == rowType) return row.owner;
    return std::nullopt;
}

// False covers two cases, a row whose work is registered by its part and a type that is no row at
// all; browserRowOwner tells them apart.
bool browserRowRunsHere(const QString& rowType) {
    for (const TableRow& row : table())
        if (QLatin1String(row.type) == rowType) return bool(row.run);
    return false;
}

// Finds the first row that takes the type, checks its power, then runs it here or forwards it. A
// message without a type, or one that is no object, reads as an empty type and ends in the
// unsupported reply.
void DevtoolsSession::handleBrowserMessage(const Json& message, const Socket& socket) {
    const QString type = text(message, "type");
    for (const TableRow& row : table()) {
        if (!row.takes(type)) continue;
        // The host's own requests come without a socket; a page's frame and a window a page opened have no power.
        if (row.power == Power::window && socket && !poweredBrowsers.contains(socket.get()))
            return refusePower(type, socket);
        // Comes after the power check, so a page without power is refused even if the feature has
        // no handler yet, and a registered handler for such a row never sees its message.
        if (!row.run) return forwardToHandler(type, message, socket);
        return row.run(*this, message, socket);
    }
    replyUnsupported(type, socket);
}

// Reached only with a socket, since requests without one skip the power check; the refusal
// therefore goes to the page that asked and not to the others.
void DevtoolsSession::refusePower(const QString& type, const Socket& socket) {
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[Devtools] refused '") + type +
                                             QStringLiteral("' from a Studio without powers");
    sendJSON(studioPowerRefusal(type), socket);
}

void DevtoolsSession::forwardToHandler(const QString& type, const Json& message, const Socket& socket) {
    // The lookup uses the message's full type, not the row's, so a part must register its handler
    // under the exact type. A type that was never registered yields an empty function, which leads
    // to the reply below.
    if (auto handler = handlers.value(type)) return handler(*this, message, socket);
    replyNotBuilt(type, socket);
}

// The readable name comes first and the raw type follows, so "logs.start" gives: The log tail
// ("logs.start") is not built into this version of Plix yet.
void DevtoolsSession::replyNotBuilt(const QString& type, const Socket& socket) {
    sendJSON(Json{{"type", "error"},
                  {"message", (featureName(type) + QStringLiteral(" (\"") + type +
                               QStringLiteral("\") is not built into this version of Plix yet."))
                                  .toStdString()}},
             socket);
}

void DevtoolsSession::replyUnsupported(const QString& type, const Socket& socket) {
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[Devtools] unsupported widget message '") + type +
                                             QStringLiteral("' \u2014 no handler in this build");
    // The request field repeats the type, so the widget can tell which of its messages was not
    // taken. If the text can't be encoded, no reply is sent.
    const auto text = platform::json::encode(Json{{"type", "host.unsupported"}, {"request", type.toStdString()}});
    if (!text) return;
    // With a socket only the asking page is answered; a request that came without one has no page
    // of its own, so the reply goes to the session's browsers.
    if (socket)
        (void)socket->writeText(*text);
    else
        sendToBrowsers(QString::fromStdString(*text));
}

// Hands back whether the message was sent, and leaves it to the caller to act on a false.
bool DevtoolsSession::sendToSidecarIfThere(const Json& message) { return sendToSidecar(message); }

}  // namespace plix
