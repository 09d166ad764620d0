#pragma once
#include <map>
#include <string>

#include "tunnel/console/Formatter.h"

namespace ravlin::console::testing {

using Env = std::map<std::string, std::string>;

// An environment lookup over a fixed table.
inline Lookup lookup(const Env& env) {
    return [env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace ravlin::console::testing
