#pragma once
// Restarts of services by name for the application state and the PHP writers, which stand below the services.
#include <QString>

#include "app/base/HandedDown.h"

namespace plix {

class ServiceRestarter : public HandedDown<ServiceRestarter> {
public:
    virtual ~ServiceRestarter() = default;
    // Force-restarts the first service of that name; false when the list has none.
    virtual bool restartServiceForcibly(const QString& serviceName) = 0;

    // current(): the services' own once they are set up; none in a process without them, where restarts are skipped.
};

}  // namespace plix
