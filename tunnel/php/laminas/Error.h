#pragma once
// The failure value of the HTTP component layer: a PHP exception, told apart by Class.
#include <string>

namespace ravlin::laminas {

struct Error {
    std::string Class;
    std::string Message;

    // The exception as PHP prints it: class, ": ", message.
    std::string text() const { return Class + ": " + Message; }
    bool operator==(const Error&) const = default;
};

inline const char* const errorExceptionClass = "ErrorException";
inline const char* const headerInvalidArgumentClass = "Laminas\\Http\\Header\\Exception\\InvalidArgumentException";
inline const char* const headerRuntimeClass = "Laminas\\Http\\Header\\Exception\\RuntimeException";

}  // namespace ravlin::laminas
