#pragma once
// The failure value of the multipart and character-set layer: a PHP exception, told apart by Class.
#include <string>

namespace ravlin::multipart {

struct Throwable {
    std::string Class;
    std::string Message;

    // The exception as PHP prints it: class, ": ", message.
    std::string Error() const { return Class + ": " + Message; }
    bool operator==(const Throwable&) const = default;
};

}  // namespace ravlin::multipart
