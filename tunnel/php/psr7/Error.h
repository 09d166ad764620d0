#pragma once
// A PHP exception as the HTTP message library throws it: callers tell kinds apart by Class.
#include <string>

namespace ravlin::psr7 {

struct Error {
    std::string Class;
    std::string Message;

    // The exception as PHP prints it: class, ": ", message.
    std::string text() const { return Class + ": " + Message; }
    bool operator==(const Error&) const = default;
};

inline const char* const invalidArgumentClass = "InvalidArgumentException";
inline const char* const errorExceptionClass = "ErrorException";
inline const char* const malformedUriClass = "GuzzleHttp\\Psr7\\Exception\\MalformedUriException";

inline Error invalidArgument(std::string message) { return Error{invalidArgumentClass, std::move(message)}; }

}  // namespace ravlin::psr7
