#pragma once
// Restarts of services by name for the application state and the PHP writers, which stand below the services:
// the composition root hands them the services'.
#include <QString>

namespace plix {

class ServiceRestarter {
public:
    virtual ~ServiceRestarter() = default;
    // Force-restarts the first service of that name; false when the list has none.
    virtual bool restartServiceForcibly(const QString& serviceName) = 0;
};

}  // namespace plix
