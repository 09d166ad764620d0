#include "tests/support/RootOnly.h"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace plix::testing {

bool ciRun() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

bool rootRunUnderCi() { return ::geteuid() == 0 && ciRun(); }

}  // namespace plix::testing
