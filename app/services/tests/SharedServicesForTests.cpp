#include "app/services/tests/SharedServicesForTests.h"

namespace plix::testing {

SharedServicesParts& sharedServicesParts() {
    static SharedServicesParts parts;
    return parts;
}

namespace {

// Compiled into every test and benchmark program that links the services (app/services/CMakeLists.txt).
const bool madeOnFirstUse = [] {
    ServicesManager::makeSharedOnFirstUse = [] { return &ServicesManager::makeShared(sharedServicesParts().parts()); };
    ServiceViewModel::makeShared(sharedServicesParts().viewModelParts());
    return true;
}();

}  // namespace

}  // namespace plix::testing
