/*
 * Turns an event into a short line of text that carries the payload of its kind; the run number is
 * left out, so events of different launches read alike.
 */
#include "app/process/ShellEvent.h"

namespace plix {

QString describe(const ShellEvent& event) {
    switch (event.kind) {
    case ShellEvent::Kind::output: return QStringLiteral("output(%1)").arg(event.text);
    case ShellEvent::Kind::error: return QStringLiteral("error(%1)").arg(event.text);
    case ShellEvent::Kind::failed: return QStringLiteral("failed(%1)").arg(event.status);
    case ShellEvent::Kind::started: return QStringLiteral("started");
    case ShellEvent::Kind::stopped: return QStringLiteral("stopped");
    }
    return {};
}

}  // namespace plix
