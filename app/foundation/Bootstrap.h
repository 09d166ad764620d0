#pragma once
// The start-up work of every launch and of the onboarding.
#include <functional>
#include <QString>

#include "app/base/RequiredFunction.h"
#include "app/helperclient/HelperSetup.h"

namespace plix {

class Bootstrap {
public:
    // What the app servers, a room above, add to the start-up.
    struct AppServerSteps {
        // Their manager starts (it writes their web-server pieces and starts the apps set to start).
        RequiredFunction<void()> start;
        // Their part of the web-server configuration, beside the error pages (the API port is in both).
        RequiredFunction<void(qint64 apiPort, const QString& errorPagesFolder)> writeWebServerPieces;
    };
    // prepareSidecarTools is the tool updater's seeding of the sidecar tools, which the copy of the tools runs.
    Bootstrap(AppServerSteps appServers, HelperDialogs helperDialogs, RequiredFunction<void()> prepareSidecarTools)
        : appServers_(std::move(appServers)),
          helperDialogs_(std::move(helperDialogs)),
          prepareSidecarTools_(std::move(prepareSidecarTools)) {}

    // The bootstrap of every start: writes what is missing of the web-server, resolver, site-tool and PHP
    // configuration, refreshes the error pages and the Studio snippet and calls configurationWritten (the
    // services' list is set up from what it wrote), then ensures the helper, which calls finishLaunchAfterHelper
    // (the onboarding form reports to its completion instead).
    void initialize(const std::function<void()>& configurationWritten,
                    const std::function<void()>& finishLaunchAfterHelper) const;
    // The completion gets whether the helper is installed and, when not, the sentence the page shows.
    void initializeFromOnboarding(const std::function<void(bool, const QString&)>& completion) const;
    // What initializeFromOnboarding writes before it installs the helper, for an onboarding whose helper already
    // answered for this account (nothing to grant).
    void writeConfiguration() const;
    // The error pages and the app servers' pieces, written again for a new API port.
    void writeErrorPages() const;
    // Copies the command-line tools and seeds the sidecar tools (ToolCopier::linkBundledBinaries); blocking, off
    // the main thread.
    void linkBundledBinaries() const;
    // The stored "onboarding_completed"; without one, true (and stored) when the helper or the sudoers entry
    // shows an earlier set-up.
    static bool isOnboardingCompleted();
    static bool hasTessikConfigFolder();

private:
    AppServerSteps appServers_;
    HelperDialogs helperDialogs_;
    RequiredFunction<void()> prepareSidecarTools_;
};

}  // namespace plix
