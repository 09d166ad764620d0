#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quandor {

// A Rust or Go build that did not succeed.
struct Failed {
    std::string diagnostics;  // the build tool's output as captured, shown unchanged
    std::uint8_t code = 1;  // exit status for the tool
};

enum class ErrorKind { Message, Context, Io, Json, Toml, Failed, Cancelled };

// One error value: a chain of links, outermost first, rendered joined by ": ".
class Error {
public:
    static Error message(std::string text);
    static Error io(std::error_code code);
    static Error io(int errnum) { return io(std::error_code(errnum, std::generic_category())); }
    // An input/output error whose text is not an error number's description (for example invalid UTF-8).
    static Error io_text(std::string text);
    static Error json(std::string text);
    static Error toml(std::string text);
    static Error failed(Failed failed);
    static Error cancelled();

    // Wraps this error in a context message; only for input/output, JSON and TOML errors.
    Error context(std::string text) &&;

    std::string render() const;
    std::string debug() const;

    // Whether the outermost link is of the kind; a context also looks at its direct cause.
    bool is(ErrorKind kind) const;
    // The interrupted condition of a prompt (Esc or Ctrl-C).
    bool is_interrupted() const;
    std::optional<Failed> take_failed();

private:
    static Error single(ErrorKind kind, std::string text, int errnum = 0);

    struct Link {
        ErrorKind kind;
        std::string text;
        int errnum = 0;
    };
    std::vector<Link> chain_;
    std::optional<Failed> failed_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error::message(std::move(text))); }

}  // namespace quandor
