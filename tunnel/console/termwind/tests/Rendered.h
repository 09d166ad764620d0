#pragma once
#include <string>
#include <string_view>

#include "tunnel/console/termwind/Termwind.h"

namespace ravlin::console::testing {

// What the renderer makes of the markup at a terminal width, or "error: " and its message.
inline std::string parsed(std::string_view markup, long width = 80) {
    Termwind tw;
    tw.Width = width;
    auto r = tw.Parse(markup);
    return r ? *r : "error: " + r.error();
}

}  // namespace ravlin::console::testing
