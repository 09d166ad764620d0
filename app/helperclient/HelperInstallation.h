#pragma once
// Whether the privileged helper is installed and current, and its installation behind the administrator prompt.
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include "helper/messages/HelperIdentity.h"

namespace plix {

// How long the probe waits for the installed helper to say whether it serves this copy of the application.
inline constexpr int kRefusalCheckTimeLimitMs = 10 * 1000;

// The root installer beside the application's executable.
inline constexpr const char* kHelperInstallerName = "plix-helper-installer";

// systemd runs the system and the helper is installed into the real system root.
bool systemdManagesHelper();

// The helper's identity as this application declares it; none when the declaration or the helper copy beside the
// executable cannot be read.
std::expected<helper::SharedConstants, helper::IdentityError> applicationHelperConstants();

class HelperToolMonitor {
public:
    struct InstallationStatus {
        bool registeredWithLaunchd = false;  // systemd knows the socket, or the directly run helper listens
        bool registrationPropertyListExists = false;  // the service unit exists
        std::optional<helper::HelperVersion> helperToolExecutable;  // none: missing
    };

    explicit HelperToolMonitor(helper::SharedConstants constants) : constants_(std::move(constants)) {}
    // Blocking: may wait for one systemctl run.
    InstallationStatus installationStatus() const;

private:
    helper::SharedConstants constants_;
};

class HelperInstallationCache {
public:
    struct Status {
        bool installed = false;
        bool upToDate = false;
        bool operator==(const Status&) const = default;
    };

    static HelperInstallationCache& shared();
    HelperInstallationCache(std::function<double()> clock, std::function<Status()> probe)
        : clock(std::move(clock)), probe(std::move(probe)) {}

    // With force false, an answer younger than one second is given without probing.
    Status status(bool force);
    void invalidate();

    const double lifetime = 1.0;
    std::function<double()> clock;
    std::function<Status()> probe;

private:
    std::mutex lock;
    std::optional<Status> cached;
    double expiresAt = 0;
};

HelperInstallationCache::Status probeHelperInstallation();

// True when the first dotted version is lower than the second; a piece counts by its leading digits.
bool isVersionLower(const QString& first, const QString& second);

// How the administrator prompt ended.
// promptUnavailable: the administrator prompt could not be shown at all (no prompt program, no polkit authority or
// no authentication agent), which the user must be told of; failed: the installation itself failed (its reason is
// shown, with the choice to try again or go on without the helper).
// refused: the prompt was answered but polkit said no (a wrong password, or an account that may not administer the
// machine).
enum class HelperBlessError { canceled, refused, failed, promptUnavailable };

struct HelperPrompt {
    static const QString install;
    static const QString update;
};

enum class AlertStyle { warning, informational, critical };

// Onboarding's "Grant Access" after Bootstrap::initializeFromOnboarding wrote the configuration: the helper installed or
// updated behind the administrator prompt on a worker thread, so that the window keeps drawing. A cancelled,
// refused or failed prompt is not asked again and shows no alert (the page says so and offers the button again);
// the completion runs on the main thread with whether the helper is installed now and, when it is not, the sentence
// that tells the user why and how to try again.
using HelperInstallCompletion = std::function<void(bool installed, const QString& failure)>;
void installHelperForOnboarding(const HelperInstallCompletion& completion);

// What the onboarding shows for a prompt that ended without an installation: why, and what to do next.
QString helperInstallFailureText(HelperBlessError error, const QString& reason);

}  // namespace plix
