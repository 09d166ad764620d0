#pragma once
// The PHP-style failure value of the command layer.
#include <cstdint>
#include <string>

namespace ravlin::commands {

// A PHP exception as command code reports it.
struct Exception {
    std::string Class;
    std::string Message;
    std::string File;
    std::int64_t Line = 0;
    const std::string& Error() const { return Message; }
};

}  // namespace ravlin::commands
