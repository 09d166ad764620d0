#pragma once
// What the Studio session of a site hands each of its parts: the link (the pages' sockets, the sidecar, the worktree
// and the site, the serial queue) and the registration of the part's rows: its rows of the widget's table (the
// table names their power and their owner), the sidecar's event types it takes and the sidecar terminals whose
// output is its own. A part sees no other part's state; what it needs of one is handed to it at construction.
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Dispatch.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class DevtoolsSession;

// The parts of the session, as the widget's table names the owner of each row.
enum class StudioPart {
    session,  // the session itself: the socket identity, the snapshot, the site panel, the desktop's windows
    conversations,
    workspaces,
    terminals,
    devStack,
    cloudShip,
    sharing,
    dumps,
    editor,
    phpShell,
};
QString studioPartName(StudioPart part);

class SessionLink {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    explicit SessionLink(DevtoolsSession& session) : session_(session) {}

    // The pages' sockets. Each send goes to every page, or to the one socket given; a socket whose write fails is
    // dropped. A message that does not encode is not sent.
    void send(const Json& message, const Socket& only = {}) const;
    void sendText(const QString& text, const Socket& only = {}) const;
    // To every page; a page that keeps one run per conversation gets it with the conversation's "sessionId" (none
    // or empty: the message as it is, to all).
    void sendForConversation(const Json& message, const std::optional<QString>& sessionId) const;
    // The texts the chooser gives each socket, in order (to target alone when one is given).
    void fanOut(const std::function<QStringList(const Socket&)>& chooser, const Socket& target = {}) const;
    // Whether the page said it keeps one run per conversation, and the sidecar does too.
    bool usesSessionRuns(const Socket& socket) const;
    bool hasPages() const;

    // False when the host is gone or its sidecar socket is not open.
    bool sendToSidecar(const Json& message) const;
    // Whether the orchestrator is still there; its clock, and its queue (null without it).
    bool hasHost() const;
    std::chrono::steady_clock::time_point now() const;
    platform::dispatch::SerialQueue* queue() const;

    // The site and its worktree, as the session resolved them so far.
    const QString& site() const;
    const std::optional<QString>& sitePath() const;
    const std::optional<QString>& worktreeId() const;
    const std::optional<QString>& branch() const;
    const std::optional<QString>& repoId() const;
    bool isNonGit() const;
    // The workspace's folder, else the site's.
    std::optional<QString> projectRoot() const;
    // The address the agent previews: the page's base address when one reported it, else the site's.
    QString previewUrl() const;
    // Asks for the site's repository and worktree; a part that waits for them keeps what waits itself.
    void resolveWorktree() const;
    // The message through the widget's table as the host's own request (no socket).
    void dispatch(const Json& message) const;
    // Looks for the site's folder once (the workspace record's, else a parked folder named after the site).
    void resolveSitePath() const;

    // The serial queue the session runs on. Each call runs its work there only while the session lives, so the
    // work may hold its part by reference. post: soon; after: on the host's clock; offQueue: the work on the
    // shared pool (it holds no part: it may outlive the session), then the continuation it returns on the queue.
    void post(std::function<void()> work) const;
    void after(std::chrono::milliseconds delay, std::function<void()> work) const;
    void offQueue(std::function<std::function<void()>()> work) const;
    // The same as a callable for any thread: the work on the queue while the session lives.
    std::function<void()> onQueue(std::function<void()> work) const;
    // A callable for any thread that runs the work it is given on the queue while the session lives.
    std::function<void(std::function<void()>)> toQueue() const;

private:
    DevtoolsSession& session_;
};

// A sidecar terminal a part owns: its output and its end reach the part first.
struct TerminalOwner {
    // What the widget's terminal view shows of a chunk ("term.data"); none: nothing.
    std::function<std::optional<QString>(const QString& chunk)> data{};
    // An end that belongs to an earlier run the part already let go of: not even "term.exited" is sent.
    std::function<bool()> staleExit{};
    // After "term.exited" went to the pages.
    std::function<void(qint64 exitCode)> exited{};
    // The part keeps its run going: the widget's detach does not let go of it.
    std::function<bool()> keptRunning{};
    // The widget spawns the terminal anew: what the part kept of its output goes.
    std::function<void()> respawned{};
};

// How a part adds its rows. A widget row's type must be one the table names with the part as its owner; a sidecar
// event type (one ending in "." takes every type it begins) and a terminal have one owner.
class PartRows {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    using BrowserRun = std::function<void(const Json& message, const Socket& socket)>;
    using SidecarRun = std::function<void(const Json& event)>;

    virtual ~PartRows() = default;
    virtual void browser(const char* type, BrowserRun run) = 0;
    virtual void sidecar(const char* type, SidecarRun run) = 0;
    virtual void terminal(const QString& terminalId, TerminalOwner owner) = 0;
};

}  // namespace plix
