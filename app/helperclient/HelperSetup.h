#pragma once
// Installing or updating the root helper, and the alerts its failures show.
#include <QString>
#include <functional>

#include "app/base/RequiredFunction.h"

namespace plix {

// What the launch's helper step asks the user, in the application's windows.
struct HelperDialogs {
    // An alert with one "OK" button, on the main thread.
    RequiredFunction<void(const QString& title, const QString& message, int style)> alert;
    // Asked after a cancelled helper prompt, with the prompt's text, and after a failed installation, with its
    // reason: true asks again, false goes on without the helper.
    RequiredFunction<bool(const QString& message)> askRetry;
};

class HelperSetup {
public:
    // Installs or updates the helper when it is missing or outdated, then says whether it is current; after a
    // cancelled prompt or a failed installation the user chooses to try again or to go on without the helper.
    static void ensureHelperTool(const HelperDialogs& dialogs, const std::function<void(bool current)>& done);
    // The program pkexec stands for: it runs the installer as root, 126 when the user dismissed the prompt.
    static QString helperPromptCommand();
    // The installer beside the application's executable (tests name the built one).
    static std::function<QString()> helperInstallerPath;
};

}  // namespace plix
