// Conversations inside one session with a recorded sidecar: the list and the current conversation, creations once
// per widget request, switches and deletions, history entries, and what each kind of widget receives of a
// conversation's messages, questions and attention marks, also when it attaches while agents run.
#include <gtest/gtest.h>

#include "app/studio/session/tests/RecordedSession.h"
#include "app/studio/session/tests/PartProbes.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;

// Drives one session from both of its ends. event() feeds it what the sidecar would send and
// browser() what a widget would send. The outcome is then read from toSidecar, from each socket's
// received list and, through StudioConversationsProbe, from the conversation state itself. Changes
// to the session run inside onQueue, and the tests read the result on the next line, so they count
// on that work being finished when onQueue returns. Inboxes only grow, so a test calls forget()
// before a step whose messages it compares as a whole list or by index.
class Conversations : public RecordedSession {
protected:
    // The base set-up has to come first, because the lambda already uses session. "wt" is the
    // worktree id that the events below carry, and the branch is a precondition for the replay on
    // "session.hello", as the last test shows by resetting it.
    void SetUp() override {
        RecordedSession::SetUp();
        onQueue([&] {
            session->worktreeId = "wt";
            session->branch = "main";
        });
    }
    // The lambda holds e by reference, and callers pass temporaries, so it must have run before
    // this call returns.
    void event(const Json& e) {
        onQueue([&] { session->handleSidecarEvent(e); });
    }
    void browser(const Json& m, const std::shared_ptr<RecordingSocket>& socket = nullptr) {
        onQueue([&] { session->handleBrowserMessage(m, socket); });
    }
    // A per-session widget and a legacy one, the sidecar running conversations on their own or not.
    std::pair<std::shared_ptr<RecordingSocket>, std::shared_ptr<RecordingSocket>> twoWidgets(bool sessionRuns = true) {
        // Both sockets attach in the same way. What makes one of them per-session is solely its
        // entry in helloSessionRuns, added below.
        auto perSession = attach(), legacy = attach();
        onQueue([&] {
            session->setSessionRuns(sessionRuns);
            // The set is keyed by raw pointer, so the returned shared_ptr has to stay alive as
            // long as the entry is used. Adding the entry by hand instead of sending
            // "session.hello" skips the greeting and its replay, so the first test can compare a
            // whole inbox without clearing it.
            session->helloSessionRuns.insert(perSession.get());
        });
        return {perSession, legacy};
    }
    // Plays the sidecar's answer with its conversations. When nothing is current, the first record
    // becomes the current conversation and its history is requested, so many tests use this call
    // to get c1 on screen.
    void list(const Json& records) {
        event(Json{{"type", "session.list"}, {"worktreeId", "wt"}, {"sessions", records}});
    }
    // Shortens each message to "type@id", or to the bare type when the id is absent or null. So
    // {"type": "history.replay", "sessionId": null} becomes "history.replay", and a test that
    // cares about the null has to check that field itself. contains() goes first because reading a
    // missing key of a const Json is not allowed.
    static QStringList typesWithIds(const RecordingSocket& socket) {
        QStringList out;
        for (const Json& m : socket.received)
            out.append(QString::fromStdString(m.value("type", "")) +
                       (m.contains("sessionId") && m["sessionId"].is_string()
                            ? "@" + QString::fromStdString(m["sessionId"].get<std::string>())
                            : QString()));
        return out;
    }
    // The list copies the pointers, not the sockets, so it is the callers' own inboxes that are
    // emptied.
    static void forget(std::initializer_list<std::shared_ptr<RecordingSocket>> sockets) {
        for (const auto& s : sockets) s->received.clear();
    }
};

// A request id goes through two stages in the ledger. While in flight, a repeat is swallowed; once
// resolved to a conversation, a repeat is answered with that conversation.
TEST_F(Conversations, ARequestIdCreatesOneConversationAndIsAnsweredFromTheLedgerAfterwards) {
    auto [perSession, legacy] = twoWidgets();
    toSidecar.clear();
    browser(Json{{"type", "session.new"}, {"requestId", "r1"}}, perSession);
    browser(Json{{"type", "session.new"}, {"requestId", "r1"}}, perSession);
    EXPECT_EQ(sidecarTypes(), QStringList{"session.create"}) << "the second is in flight";
    // The sidecar's event carries no request id. The session itself has to connect c1 with the
    // waiting r1, which then shows up in the focus message.
    event(Json{{"type", "session.created"}, {"worktreeId", "wt"}, {"session", {{"id", "c1"}}}});
    // The order matters to the indexes used below: 1 is the history and 2 the focus. The focus
    // goes only to the widget that asked, while the list and the empty history go to both.
    EXPECT_EQ(typesWithIds(*perSession), (QStringList{"session.list", "history.replay@c1", "session.focus@c1"}));
    EXPECT_EQ(perSession->received[2]["requestId"], "r1");
    EXPECT_EQ(typesWithIds(*legacy), (QStringList{"session.list", "history.replay@c1"}));
    EXPECT_EQ(perSession->received[1]["messages"], Json::array());
    // Once resolved the same id is answered to the asking socket alone, and nothing is created.
    forget({perSession, legacy});
    toSidecar.clear();
    // The other widget repeats r1 here, which shows that the ledger belongs to the session and not
    // to a socket. The answer is a bare focus on c1, without a list or a history.
    browser(Json{{"type", "session.new"}, {"requestId", "r1"}}, legacy);
    EXPECT_TRUE(toSidecar.isEmpty());
    EXPECT_TRUE(perSession->received.isEmpty());
    EXPECT_EQ(unordered(legacy->received),
              unordered((QList<Json>{{{"type", "session.focus"}, {"sessionId", "c1"}, {"requestId", "r1"}}})));
    // Without a request id every "session.new" creates; a failed send leaves nothing in flight, so it can be asked again.
    sidecarUp = false;
    browser(Json{{"type", "session.new"}, {"requestId", "r2"}}, perSession);
    // An entry left behind would make the retry below look like a repeat in flight, and r2 could
    // then never create anything.
    EXPECT_TRUE(StudioConversationsProbe::createLedger(session->conversations()).inFlight.isEmpty());
    sidecarUp = true;
    toSidecar.clear();
    browser(Json{{"type", "session.new"}, {"requestId", "r2"}}, perSession);
    // An empty request id counts as none, so this is a second creation beside r2 and not a repeat
    // of anything.
    browser(Json{{"type", "session.new"}, {"requestId", ""}}, perSession);
    EXPECT_EQ(sidecarTypes(), (QStringList{"session.create", "session.create"}));
    // A creation nobody asked for (an id-less event) changes nothing; one without request id focuses nobody.
    forget({perSession, legacy});
    event(Json{{"type", "session.created"}, {"session", {{"name", "no id"}}}});
    EXPECT_TRUE(perSession->received.isEmpty());
    event(Json{{"type", "session.created"}, {"session", {{"id", "c2"}}}});
    event(Json{{"type", "session.created"}, {"session", {{"id", "c3"}}}});
    // Two creations were waiting, r2 first and then the one without an id. c2 therefore settles r2
    // and brings a focus, while c3 settles the other and brings only the list and its history.
    EXPECT_EQ(typesWithIds(*perSession), (QStringList{"session.list", "history.replay@c2", "session.focus@c2",
                                                      "session.list", "history.replay@c3"}));
    EXPECT_EQ(session->currentSessionId, "c3") << "a new conversation is always the current one";
}

TEST_F(Conversations, TheListSummarisesEachRecordWithItsRunAndAttention) {
    auto [perSession, legacy] = twoWidgets();
    onQueue([&] {
        // The run and the question are recorded before the list names c2 or c3. State is kept by
        // conversation id, so it has to show once the records arrive.
        StudioConversationsProbe::runs(session->conversations()).markStarted(QString("c2"));
        StudioConversationsProbe::pendingInteractions(session->conversations())
            .put(QJsonObject{{"type", "ask_user.question"}}, QString("c3"), std::nullopt);
    });
    // The records are uneven on purpose. c1 has only its id and gets the defaults; in c3 a status
    // that is no string becomes "idle" and an empty name is left out; the entry that is no object
    // is dropped. Attention on c3 comes from the pending question, not from the record.
    list(Json::array({{{"id", "c1"}},
                      {{"id", "c2"}, {"status", "running"}, {"created_at", "2026-12-01T10:00:00Z"}, {"name", "Cart"}},
                      {{"id", "c3"}, {"status", 4}, {"name", ""}},
                      "not a record"}));
    ASSERT_EQ(perSession->received.size(), 1) << "a current conversation gets its history, not an empty one";
    const Json sent = perSession->received[0];
    EXPECT_EQ(sent["currentSessionId"], "c1");
    EXPECT_EQ(sent["sessions"], Json::parse(R"([
        {"id": "c1", "status": "idle", "createdAt": "", "busy": false, "attention": false},
        {"id": "c2", "status": "running", "createdAt": "2026-12-01T10:00:00Z", "busy": true, "attention": false, "name": "Cart"},
        {"id": "c3", "status": "idle", "createdAt": "", "busy": false, "attention": true}])"));
    // The sidecar is asked for the history of c1, which became current as the first record. The
    // widgets get their replay only when that answer arrives.
    EXPECT_EQ(toSidecar.last(), (Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c1"}}));
    // Without per-session runs only the owner of the one run is busy.
    onQueue([&] {
        session->setSessionRuns(false);
        StudioConversationsProbe::runs(session->conversations()).markStarted(QString("c3"));
        // A null socket addresses no single widget, so the legacy one receives this list as well.
        // c2 was started earlier, but c3 now owns the one run, so index 2 is busy and index 1 is
        // not.
        session->conversations().sendSessionList(nullptr);
    });
    EXPECT_EQ(legacy->received.last()["sessions"][2]["busy"], true);
    EXPECT_EQ(legacy->received.last()["sessions"][1]["busy"], false);
    // An empty list leaves nothing current and says so with an empty history.
    onQueue([&] { session->currentSessionId.reset(); });
    forget({perSession, legacy});
    list(Json::array());
    EXPECT_EQ(legacy->types(), (QStringList{"session.list", "history.replay"}));
    EXPECT_EQ(unordered(legacy->received[1]),
              unordered((Json{{"type", "history.replay"}, {"messages", Json::array()}, {"sessionId", nullptr}})));
}

TEST_F(Conversations, DeletingTheCurrentConversationMovesOnOrLeavesNoneAndForgetsItsState) {
    auto [perSession, legacy] = twoWidgets();
    // Makes c1 current and leaves c2 as the conversation to move on to.
    list(Json::array({{{"id", "c1"}}, {{"id", "c2"}}}));
    onQueue([&] {
        // From here on c1 gets an entry in each store that is keyed by conversation: its run,
        // prompt echo, pending question, commit run and history requesters. The checks after the
        // deletion look for leftovers in them, since a stale run would keep the worktree busy and
        // a stale requester would hold a raw socket pointer.
        StudioConversationsProbe::runs(session->conversations()).markStarted(QString("c1"));
        StudioConversationsProbe::runs(session->conversations()).setPromptEcho("fix it", QString("c1"));
        session->agentRunning = true;
        StudioConversationsProbe::pendingInteractions(session->conversations())
            .put(QJsonObject{{"type", "ask_user.question"}, {"questionId", "q"}}, QString("c1"), std::nullopt);
        StudioConversationsProbe::commitRuns(session->conversations()).runs.insert("c1", {"commit", "/p", false});
        StudioConversationsProbe::historyRequesters(session->conversations())["c1"].insert(perSession.get());
    });
    forget({perSession, legacy});
    toSidecar.clear();
    event(Json{{"type", "session.deleted"}, {"worktreeId", "wt"}, {"sessionId", "c1"}});
    EXPECT_EQ(session->currentSessionId, "c2");
    EXPECT_EQ(unordered(toSidecar),
              unordered((QList<Json>{{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c2"}}})));
    // The marks and the busy state are cleared before the deletion is announced, and the list
    // comes last. No history is replayed yet, because that of c2 has only just been requested.
    EXPECT_EQ(typesWithIds(*legacy), (QStringList{"session.attention.cleared@c1", "worktree.busy",
                                                  "interaction.cleared@c1", "session.deleted@c1", "session.list"}));
    // c1 owned the only run, so deleting it also ends the session's overall running state.
    EXPECT_FALSE(session->agentRunning);
    EXPECT_TRUE(StudioConversationsProbe::runs(session->conversations()).runOrder.isEmpty());
    EXPECT_FALSE(StudioConversationsProbe::runs(session->conversations()).promptEcho(QString("c1")));
    EXPECT_TRUE(StudioConversationsProbe::commitRuns(session->conversations()).runs.isEmpty());
    EXPECT_FALSE(StudioConversationsProbe::historyRequesters(session->conversations()).contains("c1"));
    // The last one: nothing is current, an empty history with a null id follows the list.
    forget({perSession, legacy});
    event(Json{{"type", "session.deleted"}, {"worktreeId", "wt"}, {"sessionId", "c2"}});
    EXPECT_FALSE(session->currentSessionId);
    // c2 had neither a run nor a question, so there is no attention or busy message this time, yet
    // "interaction.cleared" is still sent. The history can follow at once because there is no
    // conversation left to ask the sidecar about.
    EXPECT_EQ(legacy->types(),
              (QStringList{"interaction.cleared", "session.deleted", "session.list", "history.replay"}));
    EXPECT_EQ(legacy->received[3]["sessionId"], nullptr);
    EXPECT_EQ(legacy->received[2]["sessions"], Json::array());
}

TEST_F(Conversations, HistoryEntriesInTheWidgetsFormat) {
    // A closed context block in front of the prompt is cut off together with the blank line after
    // it. The second message below never closes its block and so keeps its whole text.
    const std::string block = "<plix-context>\n[Page context]\nURL: http://shop.test/\n</plix-context>\n\n";
    // Metadata comes both as an object and as a string of JSON, and both forms have to be read.
    // The systemPrompt flag also varies: "YES" and 1 count as set, 0 does not. A set flag gives a
    // system entry only with a label that is not empty; otherwise the message stays a user entry
    // with its own text.
    const Json messages = Json::array({
        {{"role", "user"},
         {"content", block + "Make it blue"},
         {"metadata", {{"images", Json::array({{{"data", "x"}}, "no"})}}}},
        {{"role", "user"}, {"content", "<plix-context>\nunclosed\nFix"}},
        {{"role", "user"},
         {"content", "Commit all"},
         {"metadata", R"({"systemPrompt": "YES", "label": "Committing changes"})"}},
        {{"role", "user"}, {"content", "label missing"}, {"metadata", {{"systemPrompt", 1}, {"label", ""}}}},
        {{"role", "user"}, {"content", "not a system prompt"}, {"metadata", {{"systemPrompt", 0}, {"label", "x"}}}},
        {{"role", "assistant"}, {"content", "Done."}},
        {{"role", "assistant"}, {"content", ""}},
        {{"role", "tool_use"}, {"content", R"({"tool": "Edit", "input": {"path": "a.css"}})"}},
        {{"role", "tool_use"}, {"content", "Edit a.css"}, {"metadata", {{"tool", "Edit"}}}},
        {{"role", "tool_use"}, {"content", R"({"input": [1]})"}, {"metadata", "not json"}},
        {{"role", "thinking"}, {"content", "hmm"}},
        {{"role", "thinking"}, {"content", ""}},
        {{"role", "system"}, {"content", "ignored"}},
    });
    // Thirteen messages give ten entries: the empty assistant and thinking texts and the system
    // role are dropped. A tool call takes name and arguments from its JSON content, falls back to
    // the name in the metadata when the content is plain text, and to "tool" when neither has one.
    // Arguments that are no object, such as [1], become {}.
    EXPECT_EQ(conversationHistoryEntries(messages), Json::parse(R"([
        {"kind": "user", "text": "Make it blue", "images": [{"data": "x"}]},
        {"kind": "user", "text": "<plix-context>\nunclosed\nFix"},
        {"kind": "system", "text": "Committing changes"},
        {"kind": "user", "text": "label missing"},
        {"kind": "user", "text": "not a system prompt"},
        {"kind": "agent", "text": "Done."},
        {"kind": "tool", "name": "Edit", "args": {"path": "a.css"}},
        {"kind": "tool", "name": "Edit", "args": {}},
        {"kind": "tool", "name": "tool", "args": {}},
        {"kind": "thinking", "text": "hmm"}])"));
}

TEST_F(Conversations, AHistoryReachesItsRequestersTheBroadcastsAndTheLegacyWidgetsOfTheCurrentOne) {
    auto [perSession, legacy] = twoWidgets();
    auto other = attach();
    // A second per-session widget that never asks for anything, to tell an answer for one
    // requester from a broadcast.
    onQueue([&] { session->helloSessionRuns.insert(other.get()); });
    list(Json::array({{{"id", "c1"}}, {{"id", "c2"}}}));
    const Json messages = Json::array({{{"role", "assistant"}, {"content", "hi"}}});
    // The list's own request for c1 goes to every per-session widget, and to the legacy one since c1 is current.
    forget({perSession, legacy, other});
    event(Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c1"}, {"messages", messages}});
    for (const auto& w : {perSession, legacy, other}) EXPECT_EQ(typesWithIds(*w), QStringList{"history.replay@c1"});
    // A per-session switch to c2 asks for c2 for that widget; the legacy widgets follow the new current one.
    forget({perSession, legacy, other});
    toSidecar.clear();
    // This records perSession as the requester of c2 and also makes c2 current. The legacy widget
    // therefore gets the answer without having asked, and the third widget gets nothing.
    browser(Json{{"type", "session.switch"}, {"sessionId", "c2"}}, perSession);
    EXPECT_EQ(unordered(toSidecar),
              unordered((QList<Json>{{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c2"}}})));
    forget({perSession, legacy, other});
    event(Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c2"}, {"messages", messages}});
    EXPECT_EQ(typesWithIds(*perSession), QStringList{"history.replay@c2"});
    EXPECT_EQ(typesWithIds(*legacy), QStringList{"history.replay@c2"});
    EXPECT_TRUE(other->received.isEmpty()) << "it asked for nothing";
    // One answer serves every request; a second answer finds none waiting.
    forget({perSession, legacy, other});
    // The first answer used up the request, so the same message again has no per-session widget to
    // go to.
    event(Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c2"}, {"messages", messages}});
    EXPECT_TRUE(perSession->received.isEmpty());
    // "messages" that is no array gives nothing; an answer without any id while none is current is the legacy widgets'.
    event(Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"sessionId", "c1"}, {"messages", "x"}});
    onQueue([&] { session->currentSessionId.reset(); });
    forget({perSession, legacy, other});
    // With no id in the answer and nothing current, the legacy widgets get the entries under a
    // null sessionId. Per-session widgets cannot place a history without an id and are left out.
    event(Json{{"type", "messages.list"}, {"worktreeId", "wt"}, {"messages", messages}});
    EXPECT_TRUE(perSession->received.isEmpty());
    EXPECT_EQ(unordered(legacy->received),
              unordered((QList<Json>{{{"type", "history.replay"},
                                      {"messages", Json::array({{{"kind", "agent"}, {"text", "hi"}}})},
                                      {"sessionId", nullptr}}})));
}

TEST_F(Conversations, SwitchingShowsAWaitingQuestionInEachWidgetsForm) {
    auto [perSession, legacy] = twoWidgets();
    list(Json::array({{{"id", "c1"}}, {{"id", "c2"}}}));
    event(Json{{"type", "ask_user.question"},
               {"worktreeId", "wt"},
               {"sessionId", "c2"},
               {"questionId", "q1"},
               {"toolUseId", "t"},
               {"questions", Json::array({"Which?"})}});
    // The form a legacy widget gets: the worktree id is gone, and so is the conversation id, which
    // it would not know what to do with. The per-session form below is the same with "sessionId"
    // added.
    const Json question{{"type", "ask_user.question"},
                        {"questionId", "q1"},
                        {"toolUseId", "t"},
                        {"questions", Json::array({"Which?"})}};
    // Legacy switch to c2: the list and the plain question for the legacy widgets.
    forget({perSession, legacy});
    browser(Json{{"type", "session.switch"}, {"sessionId", "c2"}}, legacy);
    // The switch by the legacy widget moves the session's current conversation, which per-session
    // widgets learn from the list alone. The question is not repeated to them.
    EXPECT_EQ(typesWithIds(*perSession), QStringList{"session.list"});
    EXPECT_EQ(typesWithIds(*legacy), (QStringList{"session.list", "ask_user.question"}));
    EXPECT_EQ(unordered(legacy->received[1]), unordered(question));
    // Index 1 is c2. Showing the question does not settle it, so the mark stays until the answer
    // further down.
    EXPECT_EQ(perSession->received[0]["sessions"][1]["attention"], true);
    // Again: nothing changes, nothing is sent.
    forget({perSession, legacy});
    toSidecar.clear();
    browser(Json{{"type", "session.switch"}, {"sessionId", "c2"}}, legacy);
    browser(Json{{"type", "session.switch"}, {"sessionId", ""}}, perSession);
    EXPECT_TRUE(perSession->received.isEmpty() && legacy->received.isEmpty() && toSidecar.isEmpty());
    // A per-session widget switching to the current one asks for its history again and alone gets the question.
    browser(Json{{"type", "session.switch"}, {"sessionId", "c2"}}, perSession);
    EXPECT_EQ(sidecarTypes(), QStringList{"messages.list"});
    EXPECT_TRUE(legacy->received.isEmpty());
    Json scoped = question;
    scoped["sessionId"] = "c2";
    EXPECT_EQ(unordered(perSession->received), unordered(QList<Json>{scoped}));
    // The answer clears the mark for everyone, and the list shows no attention any more.
    forget({perSession, legacy});
    // The answer names only the question. That it belongs to c2 has to be found through q1 among
    // the pending interactions.
    browser(Json{{"type", "ask_user.answer"}, {"questionId", "q1"}, {"answer", "navy"}}, perSession);
    EXPECT_EQ(typesWithIds(*legacy), QStringList{"session.attention.cleared@c2"});
    onQueue([&] { session->conversations().sendSessionList(perSession); });
    EXPECT_EQ(perSession->received.last()["sessions"][1]["attention"], false);
}

TEST_F(Conversations, ConversationScopedMessagesReachEachWidgetInItsForm) {
    auto [perSession, legacy] = twoWidgets();
    onQueue([&] { session->currentSessionId = "c1"; });
    const Json message{{"type", "agent.message"}, {"text", "hi"}};
    Json scoped = message;
    scoped["sessionId"] = "c2";
    // Each row gives the current conversation, the id of the message, the force flag and what
    // either widget should receive. A per-session widget gets every message, with the id added
    // unless it is empty or missing. A legacy widget gets the plain form, and only if the message
    // is forced, has no id, belongs to the current conversation or nothing is current. The first
    // row, c2 while c1 is current, is the one case it misses.
    const struct Case {
        std::optional<QString> current, id;
        bool force;
        QList<Json> perSession, legacy;
    } cases[] = {
        {"c1", "c2", false, {scoped}, {}},
        {"c1", "c2", true, {scoped}, {message}},
        {std::nullopt, "c2", false, {scoped}, {message}},
        {"c2", "c2", false, {scoped}, {message}},
        {"c1", QString(""), false, {message}, {message}},
        {"c1", std::nullopt, false, {message}, {message}},
    };
    for (const Case& c : cases) {
        forget({perSession, legacy});
        onQueue([&] {
            session->currentSessionId = c.current;
            session->conversations().sendSessionScoped(message, c.id, c.force);
        });
        EXPECT_EQ(unordered(perSession->received), unordered(c.perSession))
            << c.id.value_or("none").toStdString() << c.force;
        EXPECT_EQ(unordered(legacy->received), unordered(c.legacy)) << c.id.value_or("none").toStdString() << c.force;
    }
    // A question of a conversation that is not on screen: the legacy widget gets only the mark.
    onQueue([&] { session->currentSessionId = "c1"; });
    forget({perSession, legacy});
    // c2 is not the current conversation, so this is the first row of the table again. The mark is
    // sent to both widgets on top, as the legacy one would otherwise not learn that c2 is waiting.
    event(Json{{"type", "agent.plan_approval"},
               {"worktreeId", "wt"},
               {"sessionId", "c2"},
               {"approvalId", "p1"},
               {"plan", "1."}});
    EXPECT_EQ(typesWithIds(*perSession), (QStringList{"agent.plan_approval@c2", "session.attention@c2"}));
    EXPECT_EQ(typesWithIds(*legacy), QStringList{"session.attention@c2"});
    // Without a conversation or a run owner the interaction is everyone's, plainly, without a mark.
    onQueue([&] { session->setSessionRuns(false); });
    forget({perSession, legacy});
    event(Json{{"type", "ask_user.question"}, {"worktreeId", "wt"}, {"questionId", "q"}});
    EXPECT_EQ(typesWithIds(*perSession), QStringList{"ask_user.question"});
    EXPECT_EQ(typesWithIds(*legacy), QStringList{"ask_user.question"});
}

TEST_F(Conversations, AWidgetAttachingWhileTwoConversationsRunGetsTheRunsInStartOrder) {
    auto [perSession, legacy] = twoWidgets();
    list(Json::array({{{"id", "c1"}}, {{"id", "c2"}}}));
    // The runs start in the opposite order to the list, so the replay below can tell start order
    // from list order.
    for (const char* id : {"c2", "c1"}) {
        // The prompt comes before the start event so that its text is on record as the run's echo.
        // A widget that attaches later gets it back as "chat.user_message".
        browser(Json{{"type", "prompt"}, {"text", std::string("work on ") + id}, {"sessionId", id}}, perSession);
        event(Json{{"type", "agent.started"}, {"worktreeId", "wt"}, {"sessionId", id}});
    }
    event(Json{{"type", "ask_user.question"}, {"worktreeId", "wt"}, {"sessionId", "c2"}, {"questionId", "q2"}});
    event(Json{{"type", "agent.plan_approval"},
               {"worktreeId", "wt"},
               {"sessionId", "c1"},
               {"approvalId", "p1"},
               {"plan", "1."}});
    auto late = attach();
    browser(Json{{"type", "session.hello"}, {"sessionRuns", true}}, late);
    // The general state comes first, then each run with its prompt, c2 before c1 as they were
    // started, and the open interactions last. The approval of c1 precedes the question of c2
    // although it arrived after it, so interactions do not follow arrival order. The indexes below
    // rely on this sequence: 2 is the busy state and 4 the prompt of c2.
    EXPECT_EQ(typesWithIds(*late), (QStringList{"session.ready", "session.list", "worktree.busy", "agent.started@c2",
                                                "chat.user_message@c2", "agent.started@c1", "chat.user_message@c1",
                                                "agent.plan_approval@c1", "ask_user.question@c2"}));
    EXPECT_EQ(late->received[0]["sessionRuns"], true);
    EXPECT_EQ(late->received[2]["busy"], true);
    EXPECT_EQ(late->received[4]["text"], "work on c2");
    EXPECT_TRUE(perSession->received.size() > 0 && perSession->received.last().value("type", "") != "session.ready")
        << "only the new widget hears it";
    // Without the worktree's branch nothing is replayed.
    onQueue([&] { session->branch.reset(); });
    late->received.clear();
    // The same greeting as before now brings nothing at all, not even "session.ready".
    browser(Json{{"type", "session.hello"}, {"sessionRuns", true}}, late);
    EXPECT_TRUE(late->received.isEmpty());
}

}  // namespace
