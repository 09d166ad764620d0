#pragma once
// The services manager and the service view model are made once per process; a test of what the launch lists makes
// that list anew, as the launch does: the stored records read from this test's file (none without one), then the
// manager's list set up from this test's configuration.
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"

namespace plix::testing {

inline ServicesManager& setUpAtLaunch() {
    const auto stored = readStoredServices(storedServicesFilePath());
    ServiceViewModel::shared().setStoredServices(stored ? *stored : QList<StoredService>{});
    ServicesManager::shared().setUpServices();
    return ServicesManager::shared();
}

}  // namespace plix::testing
