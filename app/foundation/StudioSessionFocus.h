#pragma once
// Bringing a site's Studio session forward, for the notification centre's clicks on "Agent finished" and on a
// waiting question.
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
    // Brings the site's open Studio windows that the user opened (those with the window's powers, never a page's
    // frame or a window a page opened) to the conversation (none: the one they show). Answers on the main thread
    // whether one took it.
    virtual void showStudioWindow(const QString& site, const QString& conversation,
                                  std::function<void(bool)> completion) = 0;
};

}  // namespace plix
