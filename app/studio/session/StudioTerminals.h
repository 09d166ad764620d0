#pragma once
// The widget's terminals, run by the sidecar in pseudo-terminals of the session's worktree, and the way back of
// their output: a terminal a part owns (the dev stack, the runners, the deploy) reaches that part first, the
// widget's terminal view what the part passes on. Requests made before the worktree is known wait here.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

#include "app/studio/session/SessionPart.h"

namespace plix {

class StudioTerminals {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    // The terminals the parts registered (PartRows::terminal); none for a terminal no part owns.
    using OwnerOf = std::function<const TerminalOwner*(const QString& terminalId)>;

    StudioTerminals(SessionLink link, OwnerOf ownerOf) : link_(link), ownerOf_(std::move(ownerOf)) {}

    void addRows(PartRows& rows);

    // The worktree is known: what was asked for before it goes out, in order.
    void replayPending();
    // The sidecar went away: the main terminal asked for before the worktree is not opened by the next one.
    void sidecarLost() { pendingSpawn_ = false; }
    // Whether the main terminal waits for the worktree, to be opened or sized.
    bool mainTerminalWaits() const { return pendingSpawn_ || pendingSize_.has_value(); }

private:
    struct Size {
        qint64 cols = 0, rows = 0;
        bool operator==(const Size&) const = default;
    };
    void routeData(const Json& event);
    void handleExited(const Json& event);
    void spawn(const Json& message);
    void write(const Json& message);
    void resize(const Json& message);
    void detach(const Json& message);
    void kill(const Json& message);
    const TerminalOwner* owner(const std::optional<QString>& terminalId) const;
    void sendRequest(Json request, const std::optional<QString>& terminalId);
    // A named terminal spawned (again): its owner lets go of what it kept of the last one's output.
    void respawn(const QString& terminalId, const std::optional<QString>& agent, const std::optional<Size>& size);
    // A terminal asked for before the worktree is known is not opened after all.
    void forgetPending(const std::optional<QString>& terminalId);
    Json spawnRequest(const std::optional<QString>& terminalId, const std::optional<QString>& agent,
                      const std::optional<Size>& size) const;

    SessionLink link_;
    OwnerOf ownerOf_;
    bool pendingSpawn_ = false;
    std::optional<Size> pendingSize_;
    // In the order they were asked for.
    QList<QPair<QString, std::optional<Size>>> pendingNamedSpawns_;
    QHash<QString, QString> pendingNamedAgents_;
};

}  // namespace plix
