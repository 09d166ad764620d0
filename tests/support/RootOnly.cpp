#include "tests/support/RootOnly.h"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

namespace plix::testing {

bool rootRunUnderCi() {
    const char* ci = std::getenv("CI");
    return ::geteuid() == 0 && ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace plix::testing
