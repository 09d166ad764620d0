#pragma once
// Bringing a site's Studio session forward, for the notification centre's clicks on "Agent finished".
#include <QString>

#include <functional>
#include <optional>

#include "app/base/HandedDown.h"

namespace plix {

class StudioSessionFocus : public HandedDown<StudioSessionFocus> {
public:
    virtual ~StudioSessionFocus() = default;
    // Answers on the main thread whether a browser received it.
    virtual void focusStudioSession(const QString& site, const std::optional<QString>& sessionId,
                                    std::function<void(bool)> completion) = 0;

    // current(): the Studio host's; none in a process without it, where no browser shows the session.
};

}  // namespace plix
