#pragma once
// What the log viewer asks of the Studio host: one prompt for a site's Studio session. The application gives its
// host to the log window; without one nothing offers to send a prompt.
#include <QString>

#include <optional>

#include "platform/dispatch/Dispatch.h"

namespace plix {

class StudioPromptHost {
public:
    virtual ~StudioPromptHost() = default;

    // The host's serial queue; its session state belongs to it, so callers queue their calls there.
    virtual platform::dispatch::SerialQueue& queue() = 0;
    // Runs on queue(): opens or reuses the site's session, starts a fresh conversation and hands the prompt to
    // the coding agent (an empty agent name leaves the choice to the session). Failures are the session's own.
    virtual void sendPromptForSite(const QString& site, const QString& prompt, const QString& agent,
                                   const std::optional<QString>& model, const QString& url) = 0;
};

}  // namespace plix
