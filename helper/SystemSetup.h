#pragma once
// What a start of the installed helper sets up on the system: the old sudoers entry goes, and names under "test"
// are sent to the resolver at 127.0.0.1 through whatever resolver the system runs.
#include <QString>

#include <functional>

#include "helper/messages/ResolverBackend.h"
#include "helper/messages/SystemRoot.h"

namespace plix::helper {

// Asks the service manager to pick up new configuration: (action, unit), e.g. ("try-restart", "x.service").
using ServiceAction = std::function<void(const QString& action, const QString& unit)>;

class SystemSetup {
public:
    SystemSetup(SystemRoot root, ServiceAction serviceAction);

    void run() const;
    void removeSudoersEntry() const;
    void ensureResolverConfiguration() const;
    ResolverBackend detectResolver() const;

    // Runs systemctl, but only on the real system root with systemd running.
    static ServiceAction systemctl(const SystemRoot& root);

private:
    bool writeIfMissing(const QString& path, const QByteArray& contents) const;

    SystemRoot root_;
    ServiceAction serviceAction_;
};

}  // namespace plix::helper
