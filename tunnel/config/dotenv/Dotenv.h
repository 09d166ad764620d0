#pragma once
// Reads .env files as the PHP library of the earlier client did (its version 5): the same quoting, escapes,
// comments, multi-line values, ${NAME} references, exception classes and messages. It never writes the process
// environment: Load writes through a Repository the caller gives.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::dotenv {

struct Error {
    std::string Class;  // "Dotenv\Exception\InvalidPathException" or "Dotenv\Exception\InvalidFileException"
    std::string Message;
    const std::string& text() const { return Message; }
};

struct Value {
    std::string Chars;
    std::vector<std::size_t> Vars;  // positions in Chars of each "$" that may start a ${NAME} reference
};

struct Entry {
    std::string Name;
    std::optional<Value> value;  // absent: the line had no "=" and the name is cleared
};

class Repository {
public:
    virtual ~Repository() = default;
    virtual std::optional<std::string> Get(const std::string& name) const = 0;
    virtual void Set(const std::string& name, const std::string& text) = 0;
    virtual void Clear(const std::string& name) = 0;
};

// The file as UTF-8 (ill-formed sequences become "?") without a byte-order mark; a directory reads as empty.
std::expected<std::string, Error> Read(const std::string& path);
std::expected<std::vector<Entry>, Error> Parse(std::string_view text);
// The longest value a reference may resolve to: the most that one environment string can hold for a child
// process (Linux's MAX_ARG_STRLEN). References to references can double a value per line.
inline constexpr std::size_t maxResolvedLength = 131072;
// Applies the entries in order; stops at the first value that resolves to more than maxResolvedLength bytes.
std::optional<Error> Load(Repository& repository, const std::vector<Entry>& entries);
// The value with its references replaced, or nullopt when it would grow beyond maxResolvedLength bytes.
std::optional<std::string> Resolve(const Repository& repository, const std::string& chars,
                                   const std::vector<std::size_t>& vars);

}  // namespace ravlin::dotenv
