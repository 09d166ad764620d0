#pragma once
// Bringing a site's Studio session forward, for the notification centre's clicks on "Agent finished".
#include <QString>

#include <functional>
#include <optional>

namespace plix {

class StudioSessionFocus {
public:
    virtual ~StudioSessionFocus() = default;
    // Answers on the main thread whether a browser received it.
    virtual void focusStudioSession(const QString& site, const std::optional<QString>& sessionId,
                                    std::function<void(bool)> completion) = 0;
};

}  // namespace plix
