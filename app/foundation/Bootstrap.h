#pragma once
// The start-up work of every launch and of the onboarding.
#include <functional>
#include <QString>

namespace plix {

class Bootstrap {
public:
    // The bootstrap of every start: writes what is missing of the web-server, resolver, site-tool and PHP
    // configuration, refreshes the error pages and the Studio snippet, then ensures the helper, which calls
    // finishLaunchAfterHelper (the onboarding form reports to its completion instead).
    static void initialize(const std::function<void()>& finishLaunchAfterHelper);
    // The completion gets whether the helper is installed and, when not, the sentence the page shows.
    static void initializeFromOnboarding(const std::function<void(bool, const QString&)>& completion);
    // The stored "onboarding_completed"; without one, true (and stored) when the helper or the sudoers entry
    // shows an earlier set-up.
    static bool isOnboardingCompleted();
    static bool hasTessikConfigFolder();
    // Set by the app-server manager: its part of the start-up.
    static inline std::function<void()> startAppServerManager;
    // Set by the app-server manager: stops every app (force: their groups killed); the quit path calls it.
    static inline std::function<void(bool force)> stopAppServers;
};

}  // namespace plix
