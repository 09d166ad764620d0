/*
 * Keeps the books of agent runs, commits, waiting questions and conversation requests, in maps
 * keyed by conversation id or, in the other mode, in single slots. A prompt echo or commit stored
 * before its conversation had an id sits under the empty key until markStarted moves it to the id.
 * The set of running ids and the ordered list change together, and the owner is picked from that
 * list when the previous one ends. Nothing is locked here, so calls on one object must not
 * overlap.
 */
#include "app/studio/handlers/DevtoolsSessionRecords.h"

#include <algorithm>

namespace plix {

namespace {

// A missing and an empty id alike.
std::optional<QString> nonEmpty(const SessionId& id) {
    if (id && !id->isEmpty()) return id;
    return std::nullopt;
}

QStringList sorted(QStringList ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// Without a usable id, or in one-slot mode, this becomes a blanket stop that holds until the next
// start.
void DevtoolsRunTracker::requestStop(const SessionId& id) {
    if (sessionRuns && nonEmpty(id))
        stopRequestedSessions.insert(*id);
    else
        stopRequestedAll = true;
}

bool DevtoolsRunTracker::isStopRequested(const SessionId& id) const {
    if (stopRequestedAll) return true;
    if (!sessionRuns) return false;
    if (const auto given = nonEmpty(id)) return stopRequestedSessions.contains(*given);
    return !stopRequestedSessions.isEmpty();
}

void DevtoolsRunTracker::markStarted(const SessionId& id) {
    // Any start, whichever conversation it names, withdraws the blanket stop; a stop asked for by
    // id lasts until that same conversation starts.
    stopRequestedAll = false;
    const auto given = nonEmpty(id);
    if (!sessionRuns) {
        legacyRunning = true;
        if (given) owner = given;
        return;
    }
    if (!given) return;
    stopRequestedSessions.remove(*given);
    // A repeated start keeps its earlier place in the order, so no id is listed twice; the
    // conversation still becomes owner.
    if (!runningSessionIds.contains(*given)) {
        runningSessionIds.insert(*given);
        runOrder.append(*given);
    }
    owner = given;
    // A prompt sent before its conversation had an id belongs to the conversation that starts now.
    if (!promptEchoes.contains(*given) && promptEchoes.contains(QString()))
        promptEchoes.insert(*given, promptEchoes.take(QString()));
}

// Tells whether something was running. Per conversation, an end without an id ends every run; in
// one-slot mode the run ends whatever id comes, but an owner with a different id stays.
bool DevtoolsRunTracker::markCompleted(const SessionId& id) {
    const auto given = nonEmpty(id);
    if (sessionRuns) {
        if (given) return removeRunning(*given);
        const bool wasRunning = !runningSessionIds.isEmpty();
        runningSessionIds.clear();
        runOrder.clear();
        owner.reset();
        return wasRunning;
    }
    const bool wasRunning = legacyRunning;
    legacyRunning = false;
    if (!given || given == owner) owner.reset();
    return wasRunning;
}

// A failure without an id is charged to the owner. The id is returned even if no run was recorded
// for it.
std::optional<QString> DevtoolsRunTracker::markFailed(const SessionId& id) {
    const std::optional<QString> target = nonEmpty(id) ? nonEmpty(id) : owner;
    if (sessionRuns) {
        if (!target) return std::nullopt;
        removeRunning(*target);
        return target;
    }
    legacyRunning = false;
    if (!target) return std::nullopt;
    if (owner == target) owner.reset();
    return target;
}

void DevtoolsRunTracker::markCleared(const SessionId& id) {
    if (!sessionRuns)
        legacyRunning = false;
    else if (const auto given = nonEmpty(id))
        removeRunning(*given);
}

bool DevtoolsRunTracker::removeRunning(const QString& id) {
    if (!runningSessionIds.remove(id)) return false;
    runOrder.removeAll(id);
    // With A, B and C started in turn, the end of C makes B the owner, while the end of A leaves C
    // in place.
    if (owner == id) owner = runOrder.isEmpty() ? std::nullopt : std::optional<QString>(runOrder.last());
    return true;
}

std::optional<QString> DevtoolsRunTracker::promptEcho(const SessionId& id) const {
    if (!sessionRuns) return legacyPromptEcho;
    const auto given = nonEmpty(id);
    // An echo waiting under the empty key is not given out here; markStarted has to move it to an
    // id first.
    if (!given) return std::nullopt;
    const auto found = promptEchoes.constFind(*given);
    if (found == promptEchoes.constEnd()) return std::nullopt;
    return *found;
}

void DevtoolsRunTracker::setPromptEcho(const QString& text, const SessionId& id) {
    if (!sessionRuns)
        legacyPromptEcho = text;
    else
        promptEchoes.insert(nonEmpty(id).value_or(QString()), text);
}

bool DevtoolsCommitRuns::hasRun(const SessionId& id) const {
    if (!sessionRuns) return legacyRun.has_value();
    return runs.contains(nonEmpty(id).value_or(QString()));
}

void DevtoolsCommitRuns::markStarted(const SessionId& id) {
    const auto given = nonEmpty(id);
    if (!sessionRuns || !given) return;
    // If the conversation already has an entry, that one is released and a commit under the empty
    // key stays where it is.
    if (auto found = runs.find(*given); found != runs.end()) {
        found->awaitingStart = false;
    } else if (runs.contains(QString())) {
        Run run = runs.take(QString());
        run.awaitingStart = false;
        runs.insert(*given, run);
    }
}

std::optional<DevtoolsCommitRuns::Finished> DevtoolsCommitRuns::finish(const SessionId& id) {
    if (!sessionRuns) {
        if (!legacyRun) return std::nullopt;
        Finished finished{std::nullopt, *legacyRun};
        legacyRun.reset();
        return finished;
    }
    // For a commit queued on A with awaitingStart set, the first finish of A returns none and
    // keeps the entry; after markStarted of A, the next finish hands it over.
    const auto given = nonEmpty(id);
    if (!given) return std::nullopt;
    const auto found = runs.constFind(*given);
    // A commit queued behind a run of its conversation: that run's end is not the commit's.
    if (found == runs.constEnd() || found->awaitingStart) return std::nullopt;
    return Finished{given, runs.take(*given)};
}

void DevtoolsPendingInteractions::put(const QJsonObject& interaction, const SessionId& id,
                                      const SessionId& currentSessionId) {
    if (sessionRuns) {
        if (const auto given = nonEmpty(id)) bySession.insert(*given, interaction);
        return;
    }
    // The conversation on screen shows its question itself; only another one's waits in the slot.
    if (id && currentSessionId && *id != *currentSessionId) legacySlot = qMakePair(*id, interaction);
}

QStringList DevtoolsPendingInteractions::take(const SessionId& id) {
    if (!sessionRuns) {
        if (!legacySlot || (id && legacySlot->first != *id)) return {};
        const QString taken = legacySlot->first;
        legacySlot.reset();
        return {taken};
    }
    if (id) return bySession.remove(*id) ? QStringList{*id} : QStringList{};
    // QHash has no fixed order, so the ids are sorted to give a repeatable result.
    QStringList ids = sorted(bySession.keys());
    bySession.clear();
    return ids;
}

QStringList DevtoolsPendingInteractions::takeAnswered(const QString& id, const char* key, const QString& value) {
    if (id.isEmpty() || value.isEmpty()) return {};
    const auto found = bySession.find(id);
    // A missing member, or one of another JSON type, does not equal the text, and the interaction
    // stays pending.
    if (found == bySession.end() || found->value(QLatin1String(key)) != QJsonValue(value)) return {};
    bySession.erase(found);
    return {id};
}

bool DevtoolsPendingInteractions::hasPending(const QString& id) const {
    if (sessionRuns) return bySession.contains(id);
    return legacySlot && legacySlot->first == id;
}

QList<QPair<QString, QJsonObject>> DevtoolsPendingInteractions::all() const {
    if (!sessionRuns)
        return legacySlot ? QList<QPair<QString, QJsonObject>>{*legacySlot} : QList<QPair<QString, QJsonObject>>{};
    QList<QPair<QString, QJsonObject>> entries;
    for (const QString& id : sorted(bySession.keys())) entries.append(qMakePair(id, bySession.value(id)));
    return entries;
}

DevtoolsSessionCreateLedger::Lookup DevtoolsSessionCreateLedger::lookup(const std::optional<QString>& requestId) const {
    if (!requestId || requestId->isEmpty()) return NotFound{};
    if (const auto found = resolved.constFind(*requestId); found != resolved.constEnd()) return Created{*found};
    for (const Origin& origin : inFlight)
        if (const auto* widget = std::get_if<Widget>(&origin); widget && widget->requestId == requestId)
            return Pending{};
    return NotFound{};
}

// The answer brings no request id, so matching is by order alone: the oldest origin in flight gets
// the session id.
std::optional<DevtoolsSessionCreateLedger::Origin> DevtoolsSessionCreateLedger::resolveNext(const QString& sessionId) {
    if (inFlight.isEmpty()) return std::nullopt;
    const Origin origin = inFlight.takeFirst();
    const auto* widget = std::get_if<Widget>(&origin);
    if (widget && widget->requestId && !widget->requestId->isEmpty()) {
        const QString& requestId = *widget->requestId;
        resolved.insert(requestId, sessionId);
        // A request id seen again moves to the newest place, which keeps one list entry per map
        // key. With 64 held, a further new id pushes out the oldest.
        resolvedOrder.removeAll(requestId);
        resolvedOrder.append(requestId);
        // A long session would otherwise keep every request id it ever saw.
        while (resolvedOrder.size() > resolvedLimit) resolved.remove(resolvedOrder.takeFirst());
    }
    return origin;
}

void DevtoolsSessionCreateLedger::removeResolved(const QString& sessionId) {
    for (auto it = resolved.begin(); it != resolved.end();) {
        if (it.value() == sessionId) {
            resolvedOrder.removeAll(it.key());
            // The erase already yields the following entry, so only the other branch advances.
            it = resolved.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace plix
