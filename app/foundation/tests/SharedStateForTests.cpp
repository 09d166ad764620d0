#include "app/foundation/tests/SharedStateForTests.h"

#include "platform/defaults/UserDefaults.h"

namespace plix::testing {

SharedStateLinks& sharedStateLinks() {
    static SharedStateLinks links;
    return links;
}

namespace {

// Compiled into every test and benchmark program that links the state (app/foundation/CMakeLists.txt).
const bool madeOnFirstUse = [] {
    AppState::makeSharedOnFirstUse = [] {
        return &AppState::makeShared(platform::UserDefaults::standard(), sharedStateLinks().links());
    };
    return true;
}();

}  // namespace

}  // namespace plix::testing
