#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The console failure record: every failure names the PHP exception class it stands for.
namespace ravlin::cli {

// Prefix of the console framework's own exception classes.
inline constexpr std::string_view kConsoleExceptionPrefix = "Symfony\\Component\\Console\\Exception\\";

struct Exception {
    std::string Class;
    std::string Message;
    std::int64_t Code = 0;
    std::string File;
    std::int64_t Line = 0;
    std::vector<std::string> Alternatives;
    std::shared_ptr<const Exception> Previous;

    const std::string& Error() const { return Message; }
    bool isConsoleException() const { return std::string_view(Class).starts_with(kConsoleExceptionPrefix); }
};

// A failure of another part of the tunnel client that can present itself as a console failure.
class Throwable {
public:
    virtual ~Throwable() = default;
    virtual std::string Error() const = 0;
    virtual Exception exception() const = 0;
};

// What a handler throws to fail with a record; the application catches only this.
class thrownException : public std::exception {
public:
    explicit thrownException(Exception e) : exception_(std::move(e)) {}
    const char* what() const noexcept override { return exception_.Message.c_str(); }
    const Exception& exception() const { return exception_; }

private:
    Exception exception_;
};

[[noreturn]] void Throw(Exception e);

Exception asException(const Exception& error);
Exception asException(const Throwable& error);
// Any other error: its record when it carries one (a thrown record or a Throwable), else class "Exception".
Exception asException(const std::exception& error);
// A plain error text.
Exception asException(std::string_view message);

}  // namespace ravlin::cli
