// The widget's messages: one table in dispatch order. Rows handled here answer with their fixed texts; rows whose
// feature lives elsewhere reach it through the session's handler table and, until it is there, answer that the
// feature is not built yet. A type that no row takes gets "host.unsupported".
#include "app/studio/session/BrowserDispatch.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QClipboard>
#include <QDateTime>
#include <QJsonDocument>
#include <QGuiApplication>

#include <algorithm>

#include "app/foundation/StudioQuestions.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

using Json = platform::json::Value;
using Socket = DevtoolsSession::Socket;

namespace browserread {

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

std::optional<QString> string(const Json& message, const char* key) {
    if (!message.is_object()) return std::nullopt;
    const auto found = message.find(key);
    if (found == message.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<QString> nonEmptyString(const Json& message, const char* key) {
    auto value = string(message, key);
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

bool flag(const Json& message, const char* key) {
    if (!message.is_object()) return false;
    const auto found = message.find(key);
    if (found == message.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) {
        static const QStringList yes{"true", "y", "t", "yes", "1"};
        return yes.contains(QString::fromStdString(found->get<std::string>()).toLower());
    }
    return false;
}

bool strictFlag(const Json& message, const char* key) {
    if (!message.is_object()) return false;
    const auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace browserread

namespace {

using namespace browserread;

std::string toStd(const std::optional<QString>& value) { return value ? value->toStdString() : std::string(); }

void capture(const char* event, const QMap<QString, QString>& properties = {}) {
    sendStudioEvent(QString::fromLatin1(event), properties);
}

using Row = std::function<void(DevtoolsSession&, const Json&, const Socket&)>;

// A row of a feature built elsewhere: its handler, or the not-built answer.
Row elsewhere(const char* type) {
    return [type](DevtoolsSession& session, const Json& message, const Socket& socket) {
        session.forwardToHandler(QString::fromLatin1(type), message, socket);
    };
}

void hello(DevtoolsSession& session, const Json& message, const Socket& socket) {
    if (!socket) return;
    if (strictFlag(message, "sessionRuns")) {
        session.helloSessionRuns.insert(socket.get());
        if (session.runs.sessionRuns) session.replayRunsToBrowser(socket);
    }
    if (strictFlag(message, "studio")) {
        session.studioBrowsers.insert(socket.get());
        // A workspace just made from another widget may have a terminal agent waiting for its Studio page.
        if (auto host = session.orchestrator.lock())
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

void stop(DevtoolsSession& session, const Json& message, const Socket&) {
    const std::optional<QString> conversation =
        nonEmptyString(message, "sessionId") ? nonEmptyString(message, "sessionId") : session.currentSessionId;
    session.runs.requestStop(conversation);
    if (!session.worktreeId) return;
    Json request{{"type", "agent.stop"}, {"worktreeId", toStd(session.worktreeId)}};
    if (conversation) request["sessionId"] = conversation->toStdString();
    session.sendToSidecarIfThere(request);
}

void clear(DevtoolsSession& session, const Json& message, const Socket&) {
    if (!session.worktreeId) return;
    const std::optional<QString> conversation =
        nonEmptyString(message, "sessionId") ? nonEmptyString(message, "sessionId") : session.currentSessionId;
    Json request{{"type", "agent.clear"}, {"worktreeId", toStd(session.worktreeId)}};
    if (conversation) request["sessionId"] = conversation->toStdString();
    session.sendToSidecarIfThere(request);
}

void newConversation(DevtoolsSession& session, const Json& message, const Socket& socket) {
    if (std::holds_alternative<DevtoolsSessionCreateLedger::NotFound>(
            session.createLedger.lookup(nonEmptyString(message, "requestId"))))
        capture("devtools_session_new");
    session.requestNewConversation(nonEmptyString(message, "requestId"), socket);
}

void deleteConversation(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString id = text(message, "sessionId");
    if (!id.isEmpty()) session.sendToSidecarIfThere(Json{{"type", "session.delete"}, {"sessionId", id.toStdString()}});
}

void createWorkspace(DevtoolsSession& session, const Json& message, const Socket&) {
    const bool hasPrompt = message.is_object() && message.contains("prompt") && message["prompt"].is_object();
    const std::optional<QString> database = string(message, "database");
    trackWorkspaceCreate(hasPrompt, database);
    const Json enter = message.is_object() ? message.value("enterAgent", Json(nullptr)) : Json(nullptr);
    session.createWorkspace({hasPrompt ? message["prompt"] : Json(nullptr), false, std::nullopt, database,
                             WorkspaceEnterAgent::validated(string(enter, "tool"), string(enter, "prompt"))});
}

void deleteWorkspace(DevtoolsSession& session, const Json& message, const Socket&) {
    capture("devtools_workspace_delete");
    session.requestWorkspaceDelete(text(message, "host"));
}

void mergeWorkspace(DevtoolsSession& session, const Json& message, const Socket&) {
    capture("devtools_workspace_merge");
    session.mergeWorkspace(string(message, "model"));
}

void pullWorkspaceBase(DevtoolsSession& session, const Json& message, const Socket&) {
    capture("devtools_workspace_pull_base");
    session.pullWorkspaceBase(string(message, "model"),
                              session.runs.sessionRuns ? session.currentSessionId : std::nullopt);
}

void changesRefresh(DevtoolsSession& session, const Json& message, const Socket& socket) {
    if (!session.worktreeId) {
        session.pendingChangesRefresh = true;
        session.resolveRepository();
        return;
    }
    if (session.handlers.contains(QStringLiteral("changes.refresh")))
        return session.forwardToHandler(QStringLiteral("changes.refresh"), message, socket);
    session.sendToSidecarIfThere(Json{{"type", "diff.get"}, {"worktreeId", toStd(session.worktreeId)}});
}

void previewResponse(DevtoolsSession& session, const Json& message, const Socket&) {
    Json request{{"type", "preview.response"},
                 {"requestId", text(message, "requestId").toStdString()},
                 {"success", flag(message, "success")}};
    if (auto data = string(message, "data")) request["data"] = data->toStdString();
    if (auto error = string(message, "error")) request["error"] = error->toStdString();
    session.sendToSidecarIfThere(request);
}

void hostToolResponse(DevtoolsSession& session, const Json& message, const Socket&) {
    Json request{{"type", "host.tool.response"},
                 {"callId", text(message, "callId").toStdString()},
                 {"success", flag(message, "success")}};
    if (message.is_object() && message.contains("content") && message["content"].is_array())
        request["content"] = message["content"];
    if (auto error = string(message, "error")) request["error"] = error->toStdString();
    session.sendToSidecarIfThere(request);
}

// An answer names its conversation and its question: the session clears that question alone, and the sidecar hands
// the answer to that conversation's run only while it still waits for it. A widget of the form without
// conversations answers what it shows, the current conversation's question.
bool answerReachesItsQuestion(DevtoolsSession& session, const Json& message, const char* key, Json request) {
    const QString id = text(message, key);
    const std::optional<QString> conversation =
        nonEmptyString(message, "sessionId") ? nonEmptyString(message, "sessionId") : session.currentSessionId;
    if (session.pendingInteractions.sessionRuns && (!conversation || id.isEmpty())) {
        session.sendJSON(Json{{"type", "error"}, {"message", "The answer names no conversation or question."}});
        return true;
    }
    session.broadcastAttentionCleared(session.pendingInteractions.sessionRuns
                                          ? session.pendingInteractions.takeAnswered(*conversation, key, id)
                                          : session.pendingInteractions.take(std::nullopt));
    if (session.worktreeId) request["worktreeId"] = toStd(session.worktreeId);
    if (conversation) request["sessionId"] = conversation->toStdString();
    request[key] = id.toStdString();
    return session.sendToSidecarIfThere(request);
}

void askUserAnswer(DevtoolsSession& session, const Json& message, const Socket&) {
    if (answerReachesItsQuestion(session, message, "questionId",
                                 Json{{"type", "ask_user.answer"}, {"answer", text(message, "answer").toStdString()}}))
        return;
    session.sendJSON(Json{{"type", "error"},
                          {"message", "Your answer could not reach the agent \u2014 the AI service is offline."}});
}

void planRespond(DevtoolsSession& session, const Json& message, const Socket&) {
    Json request{{"type", "plan.respond"}, {"approved", flag(message, "approved")}};
    if (auto feedback = nonEmptyString(message, "feedback")) request["feedback"] = feedback->toStdString();
    if (answerReachesItsQuestion(session, message, "approvalId", request)) return;
    session.sendJSON(
        Json{{"type", "error"},
             {"message", "Your plan response could not reach the agent \u2014 the AI service is offline."}});
}

void gitInit(DevtoolsSession& session, const Json&, const Socket&) {
    if (session.repoId)
        session.sendToSidecarIfThere(Json{{"type", "repo.git_init"}, {"repoId", toStd(session.repoId)}});
}

void commit(DevtoolsSession& session, const Json& message, const Socket&) {
    session.commitChanges(text(message, "action") == QLatin1String("commit-push") ? QStringLiteral("commit-push")
                                                                                  : QStringLiteral("commit"),
                          text(message, "prompt"), string(message, "model"), nonEmptyString(message, "sessionId"),
                          text(message, "message"));
}

void discard(DevtoolsSession& session, const Json& message, const Socket&) {
    const auto refuse = [&] {
        session.sendJSON(
            Json{{"type", "error"},
                 {"message", "The discard request named something other than file paths; nothing was discarded."}});
    };
    const auto texts = [&](const char* key) {
        const auto found = message.is_object() ? message.find(key) : message.end();
        if (found == message.end() || !found->is_array()) return false;
        return std::all_of(found->begin(), found->end(), [](const Json& entry) { return entry.is_string(); });
    };
    // An absent list means every change: a list that is not all texts must not turn into that.
    const bool listed = message.is_object() && message.contains("paths") && message["paths"].is_array();
    if ((listed && !texts("paths")) || (!listed && message.is_object() && message.contains("pathBytes")))
        return refuse();
    std::optional<QList<ChangedPath>> paths;
    if (listed) {
        paths.emplace();
        for (const Json& path : message["paths"]) {
            const QString shown = QString::fromStdString(path.get<std::string>());
            paths->append({shown.toUtf8(), shown});
        }
        // Each name's exact bytes beside its text, base64, as the sidecar listed them: a name that is no UTF-8
        // reached the page with its bad bytes replaced.
        if (message.contains("pathBytes")) {
            if (!texts("pathBytes") || message["pathBytes"].size() != std::size_t(paths->size())) return refuse();
            for (qsizetype i = 0; i < paths->size(); ++i) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(message["pathBytes"][i].get<std::string>()),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) return refuse();
                (*paths)[i].name = *decoded;
            }
        }
    }
    session.discardChanges(paths);
}

void autoStartSet(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString raw = text(message, "mode");
    const auto mode = devServerAutoStartModeFromRaw(raw);
    if (!mode || (raw != QLatin1String("default") && raw != QLatin1String("on") && raw != QLatin1String("off"))) return;
    const DevServerAutoStartMode stored =
        storedDevServerAutoStartMode(session.site, platform::UserDefaults::standard());
    if (auto host = session.orchestrator.lock()) host->setDevServerAutoStart(*mode, session.site);
    if (stored != *mode && !flag(message, "migrated")) trackAutostartSiteSet(*mode);
}

Row featureAutoStart(const char* feature) {
    return [feature](DevtoolsSession& session, const Json& message, const Socket&) {
        if (!setLegacyAutoStartKind(QString::fromLatin1(feature), flag(message, "enabled"), session.site,
                                    platform::UserDefaults::standard()))
            return;
        if (auto host = session.orchestrator.lock()) host->announceDevServerAutoStartChange(session.site);
    };
}

void sitePanel(DevtoolsSession& session, const Json& message, const Socket&) {
    session.panel().handleBrowserMessage(message);
}

void cloudShipCancel(DevtoolsSession& session, const Json&, const Socket&) {
    if (session.cloudShipRunning) session.finishDeployShip(-1, std::nullopt);
}

void clipboardCopy(DevtoolsSession&, const Json& message, const Socket&) {
    const QString copied = text(message, "text");
    if (copied.isEmpty()) return;
    platform::dispatch::mainAsync([copied] {
        if (auto* clipboard =
                qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr) {
            clipboard->clear();
            clipboard->setText(copied);
        }
    });
}

void settingsOpen(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString pane = text(message, "pane");
    if (pane != QLatin1String("ai") && pane != QLatin1String("ravlin")) return;
    if (auto host = session.orchestrator.lock()) host->showSettings(pane);
}

Row desktopWindow(void (DevtoolsOrchestrator::*window)() const) {
    return [window](DevtoolsSession& session, const Json&, const Socket&) {
        if (auto host = session.orchestrator.lock()) (*host.*window)();
    };
}

void modelSet(DevtoolsSession&, const Json& message, const Socket&) {
    DevtoolsSession::storeDefaultModel(text(message, "model"));
}

void modelsRefresh(DevtoolsSession& session, const Json&, const Socket&) {
    if (auto host = session.orchestrator.lock()) host->requestModels(true);
}

void providersList(DevtoolsSession& session, const Json&, const Socket&) {
    if (auto host = session.orchestrator.lock()) host->requestOpenCodeProviders(session.shared_from_this());
}

void opencodeForward(DevtoolsSession& session, const Json& message, const Socket&) {
    if (message.is_object()) session.sendToSidecarIfThere(message);
}

void notReadyError(DevtoolsSession& session, const QString& path) {
    session.sendJSON(Json{{"type", "file.save_error"},
                          {"path", path.toStdString()},
                          {"error", "Worktree not ready yet \u2014 try again in a moment."}});
}

void fileRead(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString path = text(message, "path");
    if (path.isEmpty()) return;
    if (!session.worktreeId) return notReadyError(session, path);
    session.sendToSidecarIfThere(
        Json{{"type", "file.get"}, {"worktreeId", toStd(session.worktreeId)}, {"path", path.toStdString()}});
}

void fileSave(DevtoolsSession& session, const Json& message, const Socket&) {
    const QString path = text(message, "path");
    if (path.isEmpty()) return;
    // Saving a missing content would empty the file.
    if (!string(message, "content")) {
        session.sendJSON(Json{{"type", "file.save_error"},
                              {"path", path.toStdString()},
                              {"error", "The save carried no file content; the file was left as it was."}});
        return;
    }
    if (!session.worktreeId) return notReadyError(session, path);
    session.sendToSidecarIfThere(Json{{"type", "file.save"},
                                      {"worktreeId", toStd(session.worktreeId)},
                                      {"path", path.toStdString()},
                                      {"content", text(message, "content").toStdString()}});
}

struct TableRow {
    const char* type;
    bool prefix;
    Row run;
};

const std::vector<TableRow>& table() {
    static const std::vector<TableRow> rows = {
        {"devtools.update.apply", false,
         [](DevtoolsSession& s, const Json&, const Socket&) {
             if (auto host = s.orchestrator.lock()) host->applyToolUpdates();
         }},
        {"session.hello", false, hello},
        {"prompt", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.handlePrompt(m); }},
        {"stop", false, stop},
        {"clear", false, clear},
        {"session.new", false, newConversation},
        {"session.switch", false,
         [](DevtoolsSession& s, const Json& m, const Socket& socket) {
             s.switchConversation(text(m, "sessionId"), socket);
         }},
        {"session.delete", false, deleteConversation},
        {"session.list", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.requestSessionList(); }},
        {"workspace.create", false, createWorkspace},
        {"workspace.list", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.sendWorkspaceList(); }},
        {"workspace.delete", false, deleteWorkspace},
        {"workspace.merge", false, mergeWorkspace},
        {"workspace.pull_base", false, pullWorkspaceBase},
        {"term.spawn", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.spawnTerminal(m); }},
        {"term.write", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.writeTerminal(m); }},
        {"term.resize", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.resizeTerminal(m); }},
        {"term.detach", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.detachTerminal(m); }},
        {"term.kill", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.killTerminal(m); }},
        {"accept", false,
         [](DevtoolsSession& s, const Json&, const Socket&) {
             s.sendJSON(Json{{"type", "system"}, {"message", "Accept/Decline not implemented yet (Phase 2)."}});
         }},
        {"decline", false,
         [](DevtoolsSession& s, const Json&, const Socket&) {
             s.sendJSON(Json{{"type", "system"}, {"message", "Accept/Decline not implemented yet (Phase 2)."}});
         }},
        {"changes.refresh", false, changesRefresh},
        {"files.refresh", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.sendProjectFiles(); }},
        {"preview.response", false, previewResponse},
        {"ask_user.answer", false, askUserAnswer},
        {"plan.respond", false, planRespond},
        {"host.tool.response", false, hostToolResponse},
        {"repo.git_init", false, gitInit},
        {"repo.commit", false, commit},
        {"repo.discard", false, discard},
        {"vite.start", false,
         [](DevtoolsSession& s, const Json& m, const Socket&) { s.startVite(strictFlag(m, "auto")); }},
        {"vite.stop", false,
         [](DevtoolsSession& s, const Json& m, const Socket&) { s.stopVite(strictFlag(m, "auto")); }},
        {"dev.start", false, elsewhere("dev.start")},
        {"dev.stop", false, elsewhere("dev.stop")},
        {"dev.restart", false, elsewhere("dev.restart")},
        {"dev.status.request", false, elsewhere("dev.status.request")},
        {"autostart.set", false, autoStartSet},
        {"dev.autostart.set", false, featureAutoStart("dev")},
        {"vite.autostart.set", false, featureAutoStart("vite")},
        {"logs.start", false, elsewhere("logs.start")},
        {"logs.stop", false, elsewhere("logs.stop")},
        {"queue.start", false, elsewhere("queue.start")},
        {"queue.stop", false, elsewhere("queue.stop")},
        {"site.info.request", false, sitePanel},
        {"site.action", false, sitePanel},
        {"site.service.set", false, sitePanel},
        {"site.service.install", false, sitePanel},
        {"site.databases.request", false, sitePanel},
        {"site.database.set", false, sitePanel},
        {"gondal.status.request", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.sendGondalStatus(); }},
        {"gondal.run", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.runGondal(text(m, "code")); }},
        {"gondal.stop", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.stopGondalRun(); }},
        {"lsp.start", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.startLanguageServer(); }},
        {"lsp.stop", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.stopLanguageServer(); }},
        {"lsp.tx", false,
         [](DevtoolsSession& s, const Json& m, const Socket&) {
             s.sendToLanguageServer(m.is_object() ? m.value("payload", Json(nullptr)) : Json(nullptr));
         }},
        {"ravlin.status.request", false,
         [](DevtoolsSession& s, const Json&, const Socket&) {
             s.startRavlinObservation();
             s.refreshRavlinAccount();
         }},
        {"ravlin.token.set", false,
         [](DevtoolsSession& s, const Json& m, const Socket&) { s.setRavlinToken(text(m, "token")); }},
        {"ravlin.start", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.startRavlinShare(); }},
        {"ravlin.stop", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.stopRavlinShare(); }},
        {"cloud.status.request", false, elsewhere("cloud.status.request")},
        {"cloud.connect", false, elsewhere("cloud.connect")},
        {"cloud.ship", false, elsewhere("cloud.ship")},
        {"cloud.ship.cancel", false, cloudShipCancel},
        {"prompt.response", false, elsewhere("prompt.response")},
        {"clipboard.copy", false, clipboardCopy},
        {"settings.open", false, settingsOpen},
        {"dictation.", true,
         [](DevtoolsSession& s, const Json& message, const Socket&) {
             handleDictationMessage(message, s.weak_from_this(), s.orchestrator);
         }},
        {"dumps.open", false, desktopWindow(&DevtoolsOrchestrator::showDumpsWindow)},
        {"dumps.subscribe", false,
         [](DevtoolsSession& s, const Json&, const Socket& socket) { s.subscribeDumps(socket); }},
        {"dumps.unsubscribe", false,
         [](DevtoolsSession& s, const Json&, const Socket& socket) { s.unsubscribeDumps(socket); }},
        {"dumps.clear", false, [](DevtoolsSession& s, const Json&, const Socket&) { s.clearDumps(); }},
        {"dumps.status.request", false,
         [](DevtoolsSession& s, const Json&, const Socket& socket) { s.sendDumpsStatus(socket); }},
        {"dumps.preserve.set", false,
         [](DevtoolsSession& s, const Json& m, const Socket&) { s.setPreserveLogs(flag(m, "value")); }},
        {"mail.open", false, desktopWindow(&DevtoolsOrchestrator::showMailWindow)},
        {"settings.model.set", false, modelSet},
        {"models.refresh", false, modelsRefresh},
        {"opencode.providers.list", false, providersList},
        {"opencode.", true, opencodeForward},
        {"file.read", false, fileRead},
        {"file.save", false, fileSave},
        {"file.search", false, [](DevtoolsSession& s, const Json& m, const Socket&) { s.handleFileSearch(m); }},
    };
    return rows;
}

// What the widget is told of a feature that is not in this build, by the row's type.
QString featureName(const QString& type) {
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
    return type;
}

}  // namespace

QStringList browserMessageTypes() {
    QStringList types;
    for (const TableRow& row : table()) types.append(QString::fromLatin1(row.type));
    return types;
}

void DevtoolsSession::handleBrowserMessage(const Json& message, const Socket& socket) {
    const QString type = text(message, "type");
    for (const TableRow& row : table()) {
        const QLatin1String name(row.type);
        if (row.prefix ? type.startsWith(name) : type == name) return row.run(*this, message, socket);
    }
    replyUnsupported(type, socket);
}

void DevtoolsSession::forwardToHandler(const QString& type, const Json& message, const Socket& socket) {
    if (auto handler = handlers.value(type)) return handler(*this, message, socket);
    replyNotBuilt(type, socket);
}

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
    const auto text = platform::json::encode(Json{{"type", "host.unsupported"}, {"request", type.toStdString()}});
    if (!text) return;
    if (socket)
        (void)socket->writeText(*text);
    else
        sendToBrowsers(QString::fromStdString(*text));
}

void DevtoolsSession::broadcastAttentionCleared(const QStringList& conversations) {
    for (const QString& id : conversations)
        sendJSON(Json{{"type", "session.attention.cleared"}, {"sessionId", id.toStdString()}});
    if (!conversations.isEmpty())
        platform::dispatch::mainAsync(
            [site = site, conversations] { StudioQuestions::shared().cleared(site, conversations); });
}

bool DevtoolsSession::sendToSidecarIfThere(const Json& message) { return sendToSidecar(message); }

}  // namespace plix
