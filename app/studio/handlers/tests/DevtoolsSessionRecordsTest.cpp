/*
 * Drives the bookkeeping records of a devtools session directly, with no session, queue or socket,
 * and reads their public fields to check the state after each call. The tracker, commit and
 * interaction records are built with a flag: true keeps state per conversation, false keeps one
 * legacy slot, and most tests walk through both. Conversation ids are optional strings, and a
 * missing id and an empty one do not mean the same in all calls. Calls build on the state left by
 * the ones before them, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "app/studio/handlers/DevtoolsSessionRecords.h"

namespace plix {
namespace {

// No id at all, as distinct from id(""), which is a present but empty id.
const SessionId none = std::nullopt;
SessionId id(const char* text) { return QString::fromUtf8(text); }

TEST(DevtoolsRunTracker, OwnershipPassesToTheLatestRunningConversation) {
    DevtoolsRunTracker runs(true);
    runs.markStarted(id("A"));
    runs.markStarted(id("B"));
    runs.markStarted(id("C"));
    // The order is A, B, C here, so ending C leaves A, B and the last one still running, B,
    // becomes the owner.
    EXPECT_TRUE(runs.markCompleted(id("C")));
    EXPECT_EQ(runs.owner, "B");
    runs.markStarted(id("A"));  // again: one entry, owner again
    EXPECT_EQ(runs.runOrder, QStringList({"A", "B"}));
    EXPECT_EQ(runs.owner, "A");
    // The return value names the conversation that was failed. Here it is the owner A, and
    // ownership falls back to B, the one left in the order.
    EXPECT_EQ(runs.markFailed(none), "A") << "without an id the owner failed";
    EXPECT_EQ(runs.owner, "B");
    EXPECT_FALSE(runs.markCompleted(id("A"))) << "no longer running";
    EXPECT_TRUE(runs.markCompleted(id("")));  // an empty id ends every run
    EXPECT_FALSE(runs.owner);
    EXPECT_TRUE(runs.runOrder.isEmpty());
    EXPECT_FALSE(runs.isBusy());
    EXPECT_FALSE(runs.markFailed(none)) << "no owner, no target";
}

TEST(DevtoolsRunTracker, StopRequestsPerConversationAndForAll) {
    DevtoolsRunTracker runs(true);
    runs.requestStop(id("A"));
    EXPECT_TRUE(runs.isStopRequested(id("A")));
    EXPECT_FALSE(runs.isStopRequested(id("B")));
    EXPECT_TRUE(runs.isStopRequested(none)) << "some conversation has one";
    // A stop belongs to the run it was asked for, so a new start of A must drop it. Otherwise the
    // new run would count as stopped from the beginning.
    runs.markStarted(id("A"));
    EXPECT_FALSE(runs.isStopRequested(none)) << "starting A withdrew A's stop";
    runs.requestStop(id(""));
    EXPECT_TRUE(runs.isStopRequested(id("Z")));
    // The empty id asked for a stop of all, which also covers Z, though Z never started. Starting
    // any single conversation, here B, ends that general request.
    runs.markStarted(id("B"));
    EXPECT_FALSE(runs.isStopRequested(id("Z")));

    DevtoolsRunTracker legacy(false);
    legacy.requestStop(id("A"));
    EXPECT_TRUE(legacy.stopRequestedAll) << "one slot: a stop is for all";
    legacy.markStarted(none);
    EXPECT_FALSE(legacy.isStopRequested(id("A")));
}

TEST(DevtoolsRunTracker, LegacySlotKeepsAnotherOwner) {
    DevtoolsRunTracker runs(false);
    runs.markStarted(id("A"));
    EXPECT_TRUE(runs.isBusy());
    // B's completion does not touch the owner, since the ids differ. A's completion below returns
    // false, but still clears the owner because it names it.
    EXPECT_TRUE(runs.markCompleted(id("B")));
    EXPECT_EQ(runs.owner, "A");
    EXPECT_FALSE(runs.markCompleted(id("A")));
    EXPECT_FALSE(runs.owner);
    runs.markStarted(id("A"));
    runs.markCleared(id("A"));
    EXPECT_FALSE(runs.legacyRunning);
    EXPECT_EQ(runs.owner, "A") << "a cleared run keeps its owner";
    // An id that is passed in comes back as it is, even though nothing runs and A is the owner.
    // The owner is only the fallback for a missing id.
    EXPECT_EQ(runs.markFailed(id("B")), "B");
    EXPECT_EQ(runs.owner, "A");
}

TEST(DevtoolsRunTracker, PromptEchoBeforeTheIdMovesToIt) {
    DevtoolsRunTracker runs(true);
    runs.setPromptEcho("first", none);
    EXPECT_FALSE(runs.promptEcho(id(""))) << "the empty key is never read";
    // The echo was filed under the empty key because no id was known yet. The first start with an
    // id moves it there.
    runs.markStarted(id("A"));
    EXPECT_EQ(runs.promptEcho(id("A")), "first");
    runs.setPromptEcho("second", id(""));
    runs.markStarted(id("A"));
    EXPECT_EQ(runs.promptEcho(id("A")), "first") << "A had its own echo";
    // An echo that cannot move, because A already has one, stays under the empty key and does not
    // overwrite A's.
    EXPECT_EQ(runs.promptEchoes.value(""), "second");

    DevtoolsRunTracker legacy(false);
    legacy.setPromptEcho("text", id("A"));
    EXPECT_EQ(legacy.promptEcho(none), "text");
}

TEST(DevtoolsCommitRuns, ACommitQueuedBehindARunWaitsForTheNextOne) {
    DevtoolsCommitRuns commits(true);
    const DevtoolsCommitRuns::Run run{"commit-push", "/s/shop", true};
    commits.runs.insert("A", run);
    EXPECT_TRUE(commits.hasRun(id("A")));
    // A run still awaiting its start is not handed out and stays stored. Only after markStarted
    // clears the flag does the next finish return it, once, and remove it.
    EXPECT_FALSE(commits.finish(id("A"))) << "the run that was going ended";
    commits.markStarted(id("A"));
    const auto finished = commits.finish(id("A"));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->sessionId, "A");
    EXPECT_EQ(finished->run, (DevtoolsCommitRuns::Run{"commit-push", "/s/shop", false}));
    EXPECT_FALSE(commits.hasRun(id("A")));

    commits.runs.insert("", run);
    EXPECT_TRUE(commits.hasRun(none));
    // A commit stored before its conversation had an id moves from the empty key to B and counts
    // as started in the same step.
    commits.markStarted(id("B"));
    EXPECT_FALSE(commits.hasRun(none));
    EXPECT_FALSE(commits.runs.value("B").awaitingStart);
    EXPECT_FALSE(commits.finish(id(""))) << "no id, nothing finished";

    DevtoolsCommitRuns legacy(false);
    legacy.legacyRun = run;
    // The single slot ignores both the id and the waiting flag: the first finish returns the run
    // without a session id and empties the slot, so the second finds nothing.
    const auto legacyFinished = legacy.finish(id("A"));
    ASSERT_TRUE(legacyFinished);
    EXPECT_FALSE(legacyFinished->sessionId);
    EXPECT_TRUE(legacyFinished->run.awaitingStart) << "returned as it was";
    EXPECT_FALSE(legacy.finish(none));
}

TEST(DevtoolsPendingInteractions, PerSessionQuestionsAndApprovals) {
    DevtoolsPendingInteractions waiting(true);
    const QJsonObject question{{"questionId", "q1"}};
    waiting.put(question, id("B"), none);
    waiting.put(question, id("A"), none);
    waiting.put(QJsonObject{{"questionId", 1}}, id("C"), none);
    waiting.put(question, id(""), none);
    EXPECT_TRUE(waiting.take(id("")).isEmpty()) << "nothing is filed under an empty id";
    EXPECT_TRUE(waiting.takeAnswered("A", "questionId", "").isEmpty());
    // Both conversations wait on a question of that id: an answer clears only the conversation it names.
    EXPECT_EQ(waiting.takeAnswered("A", "questionId", "q1"), QStringList({"A"}));
    EXPECT_TRUE(waiting.hasPending("B"));
    EXPECT_TRUE(waiting.takeAnswered("B", "questionId", "q2").isEmpty()) << "another question of B";
    EXPECT_TRUE(waiting.takeAnswered("B", "approvalId", "q1").isEmpty()) << "another kind";
    EXPECT_EQ(waiting.takeAnswered("B", "questionId", "q1"), QStringList({"B"}));
    EXPECT_TRUE(waiting.takeAnswered("C", "questionId", "1").isEmpty()) << "a number never matches";
    EXPECT_TRUE(waiting.hasPending("C"));
    waiting.put(QJsonObject{{"approvalId", "p"}}, id("D"), none);
    ASSERT_EQ(waiting.all().size(), 2);
    EXPECT_EQ(waiting.all().first().first, "C");
    EXPECT_EQ(waiting.take(id("D")), QStringList{"D"});
    // D was taken just before, so C is the one entry left for a take without an id, and the map is
    // empty afterwards.
    EXPECT_EQ(waiting.take(none), QStringList{"C"});
    EXPECT_TRUE(waiting.bySession.isEmpty());
}

TEST(DevtoolsPendingInteractions, LegacySlotHoldsOnlyAnotherConversationsInteraction) {
    DevtoolsPendingInteractions waiting(false);
    const QJsonObject one{{"n", 1}}, two{{"n", 2}};
    waiting.put(one, id("A"), id("A"));
    EXPECT_FALSE(waiting.legacySlot) << "the conversation on screen";
    waiting.put(one, id("A"), none);
    EXPECT_FALSE(waiting.legacySlot) << "both ids are needed";
    // An empty id differs from A, so this one is stored. The next put, for B, replaces it, because
    // there is only one slot.
    waiting.put(one, id(""), id("A"));
    waiting.put(two, id("B"), id("A"));
    ASSERT_TRUE(waiting.legacySlot);
    EXPECT_EQ(waiting.legacySlot->second, two);
    EXPECT_TRUE(waiting.hasPending("B"));
    EXPECT_TRUE(waiting.takeAnswered("B", "n", "2").isEmpty()) << "works on the map only";
    EXPECT_TRUE(waiting.take(id("")).isEmpty()) << "an empty id is an id here";
    EXPECT_EQ(waiting.all().size(), 1);
    EXPECT_EQ(waiting.take(none), QStringList{"B"});
    EXPECT_TRUE(waiting.all().isEmpty());
}

TEST(DevtoolsSessionCreateLedger, RequestsResolveOldestFirstAndAreCapped) {
    using Ledger = DevtoolsSessionCreateLedger;
    Ledger ledger;
    EXPECT_FALSE(ledger.resolveNext("s0"));
    EXPECT_TRUE(ledger.resolved.isEmpty());
    ledger.inFlight = {Ledger::Native{}, Ledger::Widget{"r1"}, Ledger::Widget{std::nullopt}};
    EXPECT_EQ(ledger.lookup("r1"), Ledger::Lookup(Ledger::Pending{}));
    EXPECT_EQ(ledger.lookup(""), Ledger::Lookup(Ledger::NotFound{}));
    EXPECT_EQ(ledger.resolveNext("s1"), Ledger::Origin(Ledger::Native{}));
    EXPECT_TRUE(ledger.resolved.isEmpty()) << "a native origin records nothing";
    // A second request with the id r1 is now queued behind the first, so after the next resolve r1
    // is both created and in flight.
    ledger.inFlight.append(Ledger::Widget{"r1"});
    EXPECT_EQ(ledger.resolveNext("s2"), Ledger::Origin(Ledger::Widget{"r1"}));
    EXPECT_EQ(ledger.lookup("r1"), Ledger::Lookup(Ledger::Created{"s2"}))
        << "created wins over the entry still in flight";
    EXPECT_EQ(ledger.resolveNext("s3"), Ledger::Origin(Ledger::Widget{std::nullopt}));
    // The widget without a request id was resolved too, but with no id to look it up by it leaves
    // no record. Only r1 is kept.
    EXPECT_EQ(ledger.resolved.size(), 1);

    ledger.inFlight.clear();
    // Adds r2 to r64, 63 entries, which with r1 fills the ledger to exactly its limit of 64.
    for (int i = 2; i <= 64; ++i) {
        ledger.inFlight.append(Ledger::Widget{QStringLiteral("r%1").arg(i)});
        ledger.resolveNext(QStringLiteral("s%1").arg(i));
    }
    EXPECT_EQ(ledger.resolvedOrder.size(), 64);
    ledger.inFlight.append(Ledger::Widget{"r1"});
    ledger.resolveNext("again");
    EXPECT_EQ(ledger.resolvedOrder.size(), 64) << "resolved again: moved, nothing dropped";
    EXPECT_EQ(ledger.resolvedOrder.last(), "r1");
    // The order is now r2 to r64, then r1. A 65th entry pushes out the front one, r2, from both
    // the list and the map.
    ledger.inFlight.append(Ledger::Widget{"r65"});
    ledger.resolveNext("s65");
    EXPECT_EQ(ledger.resolvedOrder.size(), 64);
    EXPECT_EQ(ledger.resolvedOrder.first(), "r3") << "r2 was the oldest";
    EXPECT_FALSE(ledger.resolved.contains("r2"));

    // Removal goes by the created session's id, not the request id: "again" is what r1 was last
    // resolved to. Map and order list must shrink together.
    ledger.removeResolved("again");
    EXPECT_FALSE(ledger.resolved.contains("r1"));
    EXPECT_FALSE(ledger.resolvedOrder.contains("r1"));
    EXPECT_EQ(ledger.resolved.size(), ledger.resolvedOrder.size());
}

}  // namespace
}  // namespace plix
