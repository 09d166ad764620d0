#pragma once
// What a session keeps of the app server of a site served by a compiled app, to show it in the dev panel as the one
// process "app": the change observer, and how far the output and the state have been sent. Every field lives on the
// orchestrator's queue.
#include <QMetaObject>
#include <QString>

#include <optional>

#include "app/studio/appservers/DevProcessSession.h"

namespace plix {

struct AppServerDevFeed {
    // The registration with the default notification centre; none while the feed does not observe.
    std::optional<QMetaObject::Connection> observer;
    qint64 sentOutputCount = 0;
    std::optional<DevProcessSession::State> sentState;
    std::optional<int> sentPid;
    bool flushScheduled = false;
};

// The coding agent's guidance for an app-server site run with the command; rust and go say which framework the
// site's folder uses.
QString appServerGuidanceText(const QString& command, bool rust, bool go);

}  // namespace plix
