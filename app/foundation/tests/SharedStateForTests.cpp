#include "app/foundation/tests/SharedStateForTests.h"

#include "app/foundation/PlixNotificationCenter.h"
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
    // No Studio host here: a click on a Studio notification opens its page. Two threads' first uses make one.
    PlixNotificationCenter::makeSharedOnFirstUse = [] {
        static PlixNotificationCenter& made = PlixNotificationCenter::makeShared(nullptr);
        return &made;
    };
    return true;
}();

}  // namespace

}  // namespace plix::testing
