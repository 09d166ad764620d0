#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/console/Output.h"
#include "tunnel/console/termwind/HtmlParser.h"

// The utility-class renderer: a small HTML dialect whose elements carry classes such as "ml-3 px-2 text-orange-600"
// turned into style-tagged terminal text. Every failure is a text starting with "termwind: " that ends the whole
// rendering.
namespace ravlin::console {

template <typename T>
using twResult = std::expected<T, std::string>;

// A width value: none, null (w-auto), an integer or a text such as "1/2".
struct twDim {
    bool set = false;
    bool null = false;
    bool isStr = false;
    std::int64_t i = 0;
    std::string s;

    bool hasValue() const { return set && !null; }
    static twDim integer(std::int64_t value) { return twDim{true, false, false, value, {}}; }
    static twDim text(std::string value) { return twDim{true, false, true, 0, std::move(value)}; }
    static twDim none() { return twDim{true, true, false, 0, {}}; }
};
std::string phpString(const twDim& d);
std::int64_t intval(const twDim& d);
int compareDims(const twDim& a, const twDim& b);

struct twColor {
    std::string kind;
    std::string value;
};

struct twStyles;
using twModifierFn = std::function<twResult<std::string>(const std::string&, twStyles&)>;
struct twModifier {
    std::string method;
    twModifierFn fn;
};

enum twKind { twDiv = 0, twP, twSpan, twA, twBr, twText, twHr, twUl, twOl, twLi, twDl, twDt, twDd };

struct twElement;

struct twStyles {
    twElement* element = nullptr;
    std::vector<std::string> defaultStyles;
    std::vector<std::string> applied;
    std::map<std::string, std::int64_t> ints;
    twDim width, minWidth, maxWidth;
    std::string textAlign;
    std::string display;
    std::string justify;
    bool contentRepeat = false;
    std::map<std::string, std::vector<twDim>> parent;
    std::vector<twColor> colors;
    std::optional<bool> bold;
    std::vector<std::string> href;
    bool isFirstChild = false;
    std::vector<twModifier> textModifiers;
    std::vector<twModifier> styleModifiers;

    std::int64_t get(const std::string& key) const;
    bool hasStyle(std::string_view cls) const;
    std::optional<std::string> color(std::string_view kind) const;
    void setColor(const std::string& kind, std::string value);
    void setStyle(const std::string& cls);
    void prepend(std::string text);
};
void setModifier(std::vector<twModifier>& list, const std::string& method, twModifierFn fn);
void inheritFromStyles(twStyles& child, const twStyles& parent);

struct twMargins {
    std::int64_t top = 0, right = 0, bottom = 0, left = 0;
};
twMargins getMargins(const twStyles& styles);

struct twFraction {
    bool found = false;
    double numerator = 0;
    double denominator = 0;
};
twFraction fraction(std::string_view text);

// Display columns without style tags and SGR sequences.
long twLength(std::string_view text);
// Cut to `columns`, keeping every tag and SGR sequence in place.
twResult<std::string> twTrimText(std::string_view text, long columns);

struct twElement {
    twKind kind = twDiv;
    std::vector<std::unique_ptr<twElement>> children;
    bool isArray = true;
    std::string content;
    std::unique_ptr<twStyles> styles;
};

// A line writer the renderer prints to.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual twResult<void> Write(std::string_view text, bool newline, int options) = 0;
    virtual twResult<void> Writeln(std::string_view text, int options) = 0;
};

struct twArg {
    bool isInt = false;
    std::int64_t i = 0;
    std::string s;
};

class Termwind;
using twHandler = std::function<twResult<void>(Termwind&, twStyles&, const std::vector<twArg>&)>;

class Termwind {
public:
    long Width = 80;
    console::Output* Output = nullptr;
    std::function<std::shared_ptr<console::Renderer>(console::Output*)> Through;

    twResult<void> Render(std::string_view markup, int options);
    twResult<std::string> Parse(std::string_view markup);
    // A terminal reset (ESC "c") through the writer that Render prints with.
    twResult<void> Clear();

    // Class application, used by the elements and by the renderer's lists and flex.
    twResult<void> applyClasses(twStyles& styles, std::string_view classString);
    twResult<void> applyClass(twStyles& styles, const std::string& cls, std::vector<twArg> arguments);
    long getParentWidth(const std::map<std::string, std::vector<twDim>>& parent) const;
    twResult<long> calcWidthFromFraction(std::string_view text, const twStyles& styles) const;
    twResult<std::string> format(twStyles& styles, const std::string& content);

private:
    std::shared_ptr<console::Renderer> renderer();
    twResult<std::unique_ptr<twElement>> parse(std::string_view markup);
    struct converted;
    twResult<converted> convert(const htmlNode& node);
    twResult<std::unique_ptr<twElement>> list(const htmlNode& node, std::vector<std::unique_ptr<twElement>> children,
                                              const std::string& classString, bool isFirstChild);
    twResult<std::unique_ptr<twElement>> newElement(twKind kind, std::vector<std::unique_ptr<twElement>> children,
                                                    const std::string& classString, bool isFirstChild);
    twResult<std::string> toString(twElement& element);
    twResult<std::string> elementString(twElement& element);
    struct twPart {
        twElement* el = nullptr;
        std::string text;
    };
    twResult<std::vector<twPart>> inherit(std::vector<std::unique_ptr<twElement>>& children, twStyles& styles);
    twResult<long> length(twElement& element);
    twResult<std::pair<long, long>> widths(std::vector<std::unique_ptr<twElement>>& children);
    twResult<void> applyFlex(std::vector<std::unique_ptr<twElement>>& children);
    twResult<std::vector<twPart>> justifyBetween(std::vector<std::unique_ptr<twElement>>& children,
                                                 std::vector<twPart> parts);
    twResult<std::vector<twPart>> justifyEvenly(std::vector<std::unique_ptr<twElement>>& children,
                                                std::vector<twPart> parts);
    twResult<std::vector<twPart>> justifyAround(std::vector<std::unique_ptr<twElement>>& children,
                                                std::vector<twPart> parts);
    twResult<std::vector<twPart>> justifyCenter(std::vector<std::unique_ptr<twElement>>& children,
                                                std::vector<twPart> parts);
    twResult<std::string> applyWidth(twStyles& styles, const std::string& text);
    std::string applyStyling(const twStyles& styles, const std::string& text) const;
};

// A console output as the renderer's line writer.
std::shared_ptr<Renderer> outputRenderer(console::Output& output);

// The class table's handler for a key, or null (used for the elements b, strong, i, em, s and u).
const twHandler* classHandler(std::string_view key);
// A colour of the palette, such as "ORANGE_600" or "RED".
std::optional<std::string> paletteColor(std::string_view key);
std::size_t paletteSize();
std::size_t classTableSize();

}  // namespace ravlin::console
