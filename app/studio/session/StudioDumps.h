#pragma once
// The dumps stream of a site's Studio: every page of the site hears that dumps arrived; the pages that opened the
// widget's dumps view get each dump, the site's Studio dumps on subscribing, the capture settings and the clear.
// Writes to single sockets and to the subscribers go straight to the socket: a socket whose write fails stays
// until its disconnection is handled.
#include <QList>

#include <functional>

#include "app/studio/session/SessionPart.h"

namespace plix {

// The dump capture settings as the sessions read them on the host's queue: the main thread notes them whenever
// they change, since the queue must never wait for the main thread.
struct DumpCaptureSettings {
    bool enabled = false;
    double minimumQueryDurationSeconds = 0;
    bool preserveLogs = false;
    static DumpCaptureSettings current();
    static void note(const DumpCaptureSettings& settings);
};

class StudioDumps {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    // preserveLogsChanged: on the main thread, after the preserve setting was changed from a page.
    StudioDumps(SessionLink link, std::function<void()> preserveLogsChanged)
        : link_(link), preserveLogsChanged_(std::move(preserveLogsChanged)) {}

    void addRows(PartRows& rows);

    // Newly captured dumps of the site, in capture order.
    void broadcast(const QList<Json>& dumps);
    // The capture settings to the socket alone, or to every subscriber without one.
    void sendStatus(const Socket& socket);
    // The settings changed: the subscribers hear the new status.
    void statusChanged();
    // A page that opened the dumps view: it gets the status and the snapshot, then each dump.
    void subscribe(const Socket& socket);
    // A page that left.
    void forget(const Socket& socket);
    const QList<Socket>& subscribers() const { return subscribers_; }

private:
    void sendSnapshot(const Socket& socket);
    void clear();
    // Changes the capture's preserve setting on the main thread; the status push follows from the setting.
    void setPreserveLogs(bool value);
    void sendToSubscribers(const Json& message);

    SessionLink link_;
    std::function<void()> preserveLogsChanged_;
    QList<Socket> subscribers_;
};

}  // namespace plix
