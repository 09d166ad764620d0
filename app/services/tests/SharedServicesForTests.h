#pragma once
// Test and benchmark processes have no composition root: the services manager that ServicesManager::shared() hands
// them is made on its first use with these parts, its list empty until a case sets it up. They find no isolated
// site, see the API server listening and close no Studio session until a case points one at its own recorder (and
// puts it back when it ends); a case's own manager takes them as well. The services' model, shared or a case's
// own, prints its alerts and answers with the last button (no box could be dismissed) until a case records them.
#include <QDebug>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"

namespace plix::testing {

struct SharedServicesParts {
    std::function<QStringList()> isolatedSitePhpVersions;
    std::function<QString()> apiServerProblem;
    std::function<void()> closeAllStudioSessions;
    std::function<int(const ServiceAlert&)> presentAlert;

    ServicesManager::Parts parts() {
        return {
            .isolatedSitePhpVersions =
                [this] { return isolatedSitePhpVersions ? isolatedSitePhpVersions() : QStringList(); },
            .apiServerProblem = [this] { return apiServerProblem ? apiServerProblem() : QString(); },
            .closeAllStudioSessions =
                [this] {
                    if (closeAllStudioSessions) closeAllStudioSessions();
                },
        };
    }

    ServiceViewModel::Parts viewModelParts() {
        return {.presentAlert = [this](const ServiceAlert& alert) {
            if (presentAlert) return presentAlert(alert);
            qInfo().noquote() << alert.messageText + QStringLiteral(": ") + alert.informativeText;
            return int(alert.buttons.size()) - 1;
        }};
    }
};

// The parts of the process's shared manager and model.
SharedServicesParts& sharedServicesParts();

// The parts of a case's own model.
inline ServiceViewModel::Parts serviceViewModelParts() { return sharedServicesParts().viewModelParts(); }

// Points one of the shared parts at a case's own while it lives.
template <typename Signature>
class UsingServicesPart {
public:
    UsingServicesPart(std::function<Signature>& part, std::function<Signature> own)
        : part_(part), previous_(std::exchange(part, std::move(own))) {}
    ~UsingServicesPart() { part_ = std::move(previous_); }
    UsingServicesPart(const UsingServicesPart&) = delete;
    UsingServicesPart& operator=(const UsingServicesPart&) = delete;

private:
    std::function<Signature>& part_;
    std::function<Signature> previous_;
};

}  // namespace plix::testing
