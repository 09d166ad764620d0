#pragma once
// The site's cloud deploy as its Studio drives it. The part deploys nothing itself: the cloud CLI runs through our
// runner in the sidecar's "cloud-deploy" terminal of the worktree, its questions travel through the prompt bridge
// to the widget and back, and its end (reported by the runner, or seen as the terminal's exit) becomes the outcome
// or the failure reason the widget shows.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/integrations/CloudDeployOutput.h"
#include "app/studio/session/OutputTail.h"
#include "app/studio/session/SessionPart.h"

namespace plix {

// "label", "stage" and, when known, "elapsed" of a deploy step, as "cloud.step" and "cloud.status" carry it.
platform::json::Value cloudStepFields(const CloudDeployStepTracker::State& step);

class CloudShipping {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    // What the part keeps of the last ship.
    struct Ship {
        bool running = false;
        // Asked for before the worktree was known.
        bool pending = false;
        // The deploy's output, its steps, and whether what it printed before its clear-screen is still held back.
        OutputTail tail;
        CloudDeployStepTracker steps;
        bool suppressing = false;
        // The part of a suppressed chunk that may begin a clear-screen sequence the next chunk ends.
        QString suppressedCarry;
        // An earlier ship's terminal whose exit is still to come and is not this ship's.
        bool staleExitPending = false;
        // A ship's terminal was started and has not reported its exit yet.
        bool terminalOpen = false;
        // The ticket of the pending second look for a failure reason; 0: none.
        std::uint64_t failureMineTimer = 0;
        std::optional<QString> failureReasonSent;
        // The CLI's report of its end, kept until its terminal's exit shows that all its output is here.
        struct End {
            qint64 exitCode = 0;
            std::optional<QString> reason;
        };
        std::optional<End> reportedEnd;
    };

    // promptToken: the prompt bridge's token of the running ship, which the host reads to show a waiting question to
    // a page that attaches. siteFolder: the site's folder as the dev stack's runners find it.
    CloudShipping(SessionLink link, std::optional<QString>& promptToken,
                  std::function<std::optional<QString>()> siteFolder)
        : link_(link), promptToken_(promptToken), siteFolder_(std::move(siteFolder)) {}

    void addRows(PartRows& rows);

    // The ship's end: the outcome or the failure reason to the pages.
    void finish(std::optional<qint64> exitCode, const std::optional<QString>& reason);
    // The CLI's own report of its end; the ship may wait for the rest of its output before it ends.
    void reportEnd(std::optional<qint64> exitCode, const std::optional<QString>& reason);
    // The worktree is known: the ship asked for before it starts.
    void runDeferred();
    // The sidecar went: what it ran is no longer reported (first), and a running ship ends (last).
    void resetForSidecarLoss();
    void endForSidecarLoss();

    const Ship& ship() const { return ship_; }
    // Tests put a ship in the state they need.
    Ship& shipForTests() { return ship_; }

private:
    void start();
    void sendStatus();
    void answerPrompt(const Json& message);
    void killTerminal();
    void reportFailure(qint64 exitCode);
    void clearOutput();
    std::optional<QString> shownChunk(const QString& chunk);
    void terminalEnded(qint64 exitCode);

    SessionLink link_;
    std::optional<QString>& promptToken_;
    std::function<std::optional<QString>()> siteFolder_;
    Ship ship_;
    std::uint64_t nextTicket_ = 0;
};

}  // namespace plix
