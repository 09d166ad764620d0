#pragma once
// The site's sharing as its Studio shows and drives it: the site's share controller observed once, its state
// mirrored for the pages, the account's token and plan, the share's start and stop.
#include <QString>

#include <memory>
#include <optional>

#include "app/studio/session/SessionPart.h"

namespace plix {

struct RavlinError;

// The site's sharing as last reported to the pages.
struct RavlinStatusSnapshot {
    bool running = false;  // starting, running or stopping
    std::optional<QString> sharedUrl, dashboardUrl, error;
    bool operator==(const RavlinStatusSnapshot&) const = default;
};
// What the widget shows of a failed read or save of the tunnel client's configuration.
QString ravlinErrorMessage(const RavlinError& error);

class StudioSharing {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    explicit StudioSharing(SessionLink link) : link_(link) {}

    void addRows(PartRows& rows);

    // Observes the site's share controller, once.
    void startObservation();
    // Every member present, absent ones null; to the socket alone when one is given.
    void sendStatus(const Socket& socket = nullptr);
    // The observation's hold on the controller; none until it started.
    const std::shared_ptr<void>& subscription() const { return subscription_; }

private:
    void refreshAccount();
    void setToken(const QString& token);
    void start();
    void stop();
    // Absent members left out; an error given wins over the last share's.
    void sendStatusUpdate(std::optional<bool> tokenSet, const std::optional<QString>& plan,
                          const std::optional<QString>& error);

    SessionLink link_;
    RavlinStatusSnapshot status_;
    std::shared_ptr<void> subscription_;
    bool observationStarted_ = false;
};

}  // namespace plix
