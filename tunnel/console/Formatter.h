#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Style tags ("<info>", "<fg=red;options=bold>", "</>") turned into ANSI SGR sequences and OSC 8 links.
namespace ravlin::console {

// Environment lookup: a variable's value, or nullopt when it is not set.
using Lookup = std::function<std::optional<std::string>(std::string_view)>;

enum class ColorMode : int { Ansi4 = 0, Ansi8 = 1, Ansi24 = 2 };
std::string String(ColorMode mode);

struct colorError {
    std::string msg;
    const std::string& Error() const { return msg; }
};

class Formatter;

struct Style {
    std::string Foreground;
    std::string Background;
    std::vector<std::string> Options;
    std::string Href;

    std::expected<std::string, colorError> apply(std::string_view text, const Formatter& formatter) const;
};

Style NewStyle(std::string foreground, std::string background, std::vector<std::string> options = {});

struct sgrColor {
    std::string foreground;
    std::string background;
    std::vector<std::string> options;

    std::string set() const;
    std::string unset() const;
};

std::expected<sgrColor, colorError> newSGRColor(std::string_view foreground, std::string_view background,
                                                const std::vector<std::string>& options, ColorMode mode);

struct tagMatch {
    std::size_t start;
    std::size_t end;
};

std::vector<tagMatch> findTags(std::string_view text);

class Formatter {
public:
    bool Decorated = false;
    console::ColorMode ColorMode = console::ColorMode::Ansi4;
    bool Hyperlinks = false;

    std::expected<std::string, colorError> Format(std::string_view text);
    std::expected<std::string, colorError> format(std::string_view text, bool decorated);
    bool HasStyle(std::string_view name) const;
    void SetStyle(std::string_view name, Style style);
    Formatter Clone() const { return *this; }
    std::string removeDecoration(std::string_view text);

    // Open tags, innermost last; they stay open across calls until closed.
    const std::vector<Style>& stack() const { return stack_; }

private:
    friend Formatter NewFormatter(bool, console::ColorMode, bool);
    std::expected<std::optional<Style>, colorError> createStyleFromString(std::string_view inner) const;
    std::expected<void, colorError> applyCurrentStyle(std::string& out, std::string_view piece, bool decorated) const;
    std::expected<void, colorError> pop(const Style& style);

    std::map<std::string, Style> styles_;
    std::vector<Style> stack_;
};

Formatter NewFormatter(bool decorated, ColorMode colorMode, bool hyperlinks);

// Protects "<" and ">" from the formatter.
std::string Escape(std::string_view text);
std::string escapeTrailingBackslash(std::string_view text);

ColorMode DetectColorMode(const Lookup& getenv);
bool DetectHyperlinks(const Lookup& server, const Lookup& getenv);

// PHP's intval() of a text.
std::int64_t phpIntval(std::string_view text);
// round() with halves away from zero.
double phpRound(double value);
// Double-quoted text with backslash escapes for quotes, backslashes and non-printable characters.
std::string quoteText(std::string_view text);
std::string asciiLower(std::string_view text);

}  // namespace ravlin::console
