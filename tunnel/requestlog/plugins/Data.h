#pragma once
// What a request plugin reports for one request, the PHP-style error plugin code raises, and the small evaluation
// context that reproduces what PHP code does with a decoded payload (array access, casts, count, implode) together
// with the argument checks of the PluginData setters. Every text here is user-visible and mirrors PHP's own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/requestlog/Records.h"

namespace ravlin::plugins {

inline constexpr std::string_view pluginDataFile = "app/Logger/Plugins/PluginData.php";

struct Throwable {
    std::string Class;
    std::string Message;
    std::string File;
    std::int64_t Line = 0;

    std::string Error() const { return Class.empty() ? Message : Class + ": " + Message; }
    // PHP's Error hierarchy: these stop plugin loading, every other class is passed over.
    bool isErrorClass() const;
    bool operator==(const Throwable&) const = default;
};

class Data : public requestlog::PluginData {
public:
    std::string Plugin;
    std::string UILabel;
    std::string CliLabel;
    php::Value Details;

    std::string Label() const override { return CliLabel; }
    php::Object ToArray() const override;
};

std::expected<Data, Throwable> FromJSON(std::string_view text);

// The data a plugin reports when its own code throws; the class name is not shown.
Data errorData(std::string_view name, const Throwable& throwable);

std::string typeName(const php::Value& value);
// PHP's (string) cast; arrays give "Array" with the conversion warning raised as an ErrorException.
std::pair<std::string, std::optional<Throwable>> toString(const php::Value& value, std::string_view file,
                                                          std::int64_t line);
bool isArrayLike(const php::Value& value);
php::List arrayValues(const php::Value& value);
php::Object toObject(const php::Value& value);

// One plugin call's statements: only the first throwable counts, and every operation after it yields null or "".
struct evaluation {
    std::string file;
    std::int64_t line = 0;
    std::optional<Throwable> err;

    php::Value get(const php::Value& value, const std::vector<std::string>& keys);
    std::string str(const php::Value& value);
    std::string count(const php::Value& value);
    std::string implode(std::string_view separator, const php::Value& value);

private:
    void raise(std::string cls, std::string message);
};

// The argument check of one PluginData setter.
struct call {
    std::string method;
    std::string param;
    std::int64_t line = 0;
    std::string callerFile;
    std::int64_t callerLine = 0;
    bool array = false;

    std::expected<std::string, Throwable> stringArgument(const php::Value& value) const;
    std::expected<php::Object, Throwable> arrayArgument(const php::Value& value) const;
    Throwable argumentError(const php::Value& value) const;
};

inline const call setPlugin{"setPlugin", "plugin", 31, "", 0, false};
inline const call setLabel{"setLabel", "label", 37, "", 0, false};
inline const call setUiLabel{"setUiLabel", "uiLabel", 44, "", 0, false};
inline const call setCliLabel{"setCliLabel", "cliLabel", 50, "", 0, false};
inline const call setDetails{"setDetails", "details", 56, "", 0, true};

// A setter record with its caller filled in.
call calledFrom(const call& setter, std::string_view file, std::int64_t line);

}  // namespace ravlin::plugins
