#pragma once
// Installing or updating the root helper, and the alerts its failures show.
#include <QString>
#include <functional>

namespace plix {

class HelperSetup {
public:
    // Installs or updates the helper when it is missing or outdated, then finishes the launch; a cancelled
    // prompt shows an "Error" alert and asks again, any other failure lets the launch go on without the helper.
    static void ensureHelperTool(const std::function<void()>& finishLaunchAfterHelper);
    // The same for onboarding: the completion gets whether the helper is now installed.
    static void ensureHelperToolForOnboarding(const std::function<void(bool)>& completion);
    // Modal alert with one "OK" button; from another thread it is shown later on the main thread.
    static void showAlert(const QString& title, const QString& message, int style);
    // Asked after a cancelled helper prompt, with the prompt's text, and after a failed installation, with its
    // reason: true asks again, false goes on without the helper. Unset: an "Error" alert, then the prompt again
    // after a cancel, the launch without the helper after a failure.
    static inline std::function<bool(const QString& message)> helperRetryPresenter;
    // Replaceable presenter of showAlert (tests answer the alert themselves).
    static inline std::function<void(const QString& title, const QString& message, int style)> alertPresenter;
    // The program pkexec stands for: it runs the installer as root, 126 when the user dismissed the prompt.
    static QString helperPromptCommand();
    // The installer beside the application's executable (tests name the built one).
    static std::function<QString()> helperInstallerPath;
};

}  // namespace plix
