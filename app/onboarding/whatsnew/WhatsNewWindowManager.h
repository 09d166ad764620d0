#pragma once
// The one owner of the What's New window. After an update it opens, once, the page of the earliest release the
// update crossed (the 2.0 tour, the 2.1 Studio settings, the 2.4 runtimes page) and records the running version;
// when the window closes it sends the Studio page's report, runs the dismissal callback and lets the application
// drop its Dock presence. Main thread only.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app/base/RequiredFunction.h"

namespace plix {

enum class WhatsNewRelease { tour, studio, runtimes };
inline constexpr std::array<WhatsNewRelease, 3> whatsNewReleases{WhatsNewRelease::tour, WhatsNewRelease::studio,
                                                                 WhatsNewRelease::runtimes};
// "2.0.0", "2.1.0", "2.4.0".
QString whatsNewReleaseVersion(WhatsNewRelease release);
// The About pane's button: "2.0", "2.1", "2.4".
QString whatsNewReleaseButton(WhatsNewRelease release);
// "tour", "studio", "runtimes".
QString whatsNewReleaseName(WhatsNewRelease release);

// Whether the application shows in the desktop's task switcher. Linux desktops have no Dock: the policy is kept and
// logged, and "accessory" changes nothing on screen.
enum class ActivationPolicy { regular, accessory };

// What the manager asks of the application's delegate.
class WhatsNewHost {
public:
    virtual ~WhatsNewHost() = default;
    virtual void showSitesWindow(bool track, bool recentre) = 0;
    virtual bool hasOtherVisibleWindow(QWidget* excluded) const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

// The What's New window: fixed 1280 × 760 (less on a smaller screen), closable, neither resizable nor minimisable.
class WhatsNewWindow : public QWidget {
    Q_OBJECT
public:
    explicit WhatsNewWindow(WhatsNewRelease release);
    WhatsNewRelease release() const { return release_; }

signals:
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WhatsNewRelease release_;
    bool closing_ = false;
};

class WhatsNewWindowManager {
public:
    // What the pages, a room above, give the window.
    struct Pages {
        // The page of a release, built for the window of this manager.
        RequiredFunction<QWidget*(WhatsNewRelease release, WhatsNewWindowManager& manager)> make;
        // The Studio page's report at close, given whether the badge default was off when the window opened.
        RequiredFunction<void(bool developerToolsWasOff)> studioSettingsReport;
    };
    explicit WhatsNewWindowManager(Pages pages) : pages_(std::move(pages)) {}

    // The application's delegate while it runs; none elsewhere (then closing only closes).
    WhatsNewHost* host = nullptr;
    // Run once when the window closes, then cleared.
    std::function<void()> onDismiss;

    WhatsNewWindow* window() const { return window_; }
    bool didShowThisLaunch() const { return didShowThisLaunch_; }

    // The running version: the build's, unless PLIX_TEST_RUNNING_VERSION names another (a desktop test's update).
    static QString currentVersion();
    // Tests only: the running version they pretend; empty gives the build's again.
    static inline QString runningVersionForTesting;

    std::optional<WhatsNewRelease> pendingStep() const;
    void showIfNeeded();
    void showRelease(WhatsNewRelease release);
    // The About pane's buttons: a new window on that release, or the open one (whatever it shows) to the front.
    void showOrRaise(WhatsNewRelease release);
    void bringToFrontIfNotKey();
    void raiseWindow();
    void closeAndShowApplications();

    // Tests only: forget the launch (the window must be gone).
    void resetForTesting();

private:
    void windowWillClose(WhatsNewWindow* closing, WhatsNewRelease release, bool badgeWasOff);

    Pages pages_;
    QPointer<WhatsNewWindow> window_;
    bool didShowThisLaunch_ = false;
    // The context of the calls queued for later: they die with the manager, whatever outlives it.
    QObject lifetime_;
};

}  // namespace plix
