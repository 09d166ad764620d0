// Utility classes: splitting a class string, media prefixes, resolving a class to a handler with arguments taken
// from the class text, the handlers with their modifiers, and the colour palette.
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "tunnel/cli/base/Values.h"
#include "tunnel/console/Formatter.h"
#include "tunnel/console/Width.h"
#include "tunnel/console/termwind/Termwind.h"

namespace ravlin::console {

namespace {

bool classSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> splitOutsideBrackets(std::string_view text, bool (*separator)(char)) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (separator(text[i])) {
            std::size_t bracket = text.find_first_of("[]", i + 1);
            bool inside = bracket != std::string_view::npos && text[bracket] == ']';
            if (!inside) {
                pieces.push_back(std::move(piece));
                piece.clear();
                continue;
            }
        }
        piece += text[i];
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

struct mediaPrefix {
    std::string_view name;
    long width;
};
constexpr mediaPrefix kMedia[] = {{"sm", 64}, {"md", 76}, {"lg", 102}, {"xl", 128}, {"2xl", 153}};

// The media prefix of a class (index into kMedia), or -1.
int mediaOf(std::string_view cls) {
    for (int i = 0; i < 5; ++i)
        if (cls.size() > kMedia[i].name.size() && cls.starts_with(kMedia[i].name) && cls[kMedia[i].name.size()] == ':')
            return i;
    return -1;
}

std::vector<std::string> sortMediaQueries(std::vector<std::string> classes) {
    std::stable_sort(classes.begin(), classes.end(),
                     [](const std::string& a, const std::string& b) { return mediaOf(a) < mediaOf(b); });
    return classes;
}

std::string methodName(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i)
        for (char c : parts[i])
            if (c != ' ') key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return key;
}

twResult<std::int64_t> argInt(const char* name, const std::vector<twArg>& args, std::size_t index,
                              std::optional<std::int64_t> fallback = std::nullopt) {
    if (index >= args.size()) {
        if (fallback) return *fallback;
        return std::unexpected(std::string("termwind: too few arguments for ") + name);
    }
    if (!args[index].isInt)
        return std::unexpected(std::string("termwind: ") + name + " expects an int, got " + quoteText(args[index].s));
    return args[index].i;
}

twResult<std::string> argString(const char* name, const std::vector<twArg>& args, std::size_t index,
                                std::optional<std::string> fallback = std::nullopt) {
    if (index >= args.size()) {
        if (fallback) return *fallback;
        return std::unexpected(std::string("termwind: too few arguments for ") + name);
    }
    if (args[index].isInt)
        return std::unexpected(std::string("termwind: ") + name + " expects a string, got " +
                               std::to_string(args[index].i));
    return args[index].s;
}

twResult<twDim> argDim(const char* name, const std::vector<twArg>& args, std::size_t index) {
    if (index >= args.size()) return std::unexpected(std::string("termwind: too few arguments for ") + name);
    return args[index].isInt ? twDim::integer(args[index].i) : twDim::text(args[index].s);
}

twResult<std::string> colorVariant(std::string name, std::int64_t shade) {
    if (shade > 0) name += "-" + std::to_string(shade);
    std::string key;
    for (char c : name) key += c == '-' ? '_' : ((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c);
    if (auto value = paletteColor(key)) return *value;
    return std::unexpected("termwind: color " + key + " not found");
}

using caseMap = utf8proc_int32_t (*)(utf8proc_int32_t);

std::string mapCase(std::string_view text, caseMap map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        MbUnit unit = mbDecode(text.substr(i));
        if (unit.valid)
            appendUtf8(out, char32_t(map(utf8proc_int32_t(unit.codePoint))));
        else
            out.append(text.substr(i, unit.length));
        i += unit.length;
    }
    return out;
}

std::string titleCase(std::string_view text) {
    std::string out;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        MbUnit unit = mbDecode(text.substr(i));
        if (!unit.valid) {
            out.append(text.substr(i, unit.length));
            inWord = false;
            i += unit.length;
            continue;
        }
        auto cp = utf8proc_int32_t(unit.codePoint);
        auto category = utf8proc_category(cp);
        bool wordChar = (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
                        category == UTF8PROC_CATEGORY_ND || cp == '\'';
        if (wordChar) {
            appendUtf8(out, char32_t(inWord ? utf8proc_tolower(cp) : utf8proc_totitle(cp)));
            inWord = true;
        } else {
            out.append(text.substr(i, unit.length));
            inWord = false;
        }
        i += unit.length;
    }
    return out;
}

bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

std::string snakeCase(std::string_view text) {
    std::string first;
    for (std::size_t i = 0; i < text.size(); ++i) {
        first += text[i];
        if ((asciiLowerLetter(text[i]) || (text[i] >= '0' && text[i] <= '9')) && i + 1 < text.size() &&
            asciiUpper(text[i + 1])) {
            first += '_';
            first += text[++i];
        }
    }
    std::string second;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] != '_' && i + 2 < first.size() && asciiUpper(first[i + 1]) && asciiLowerLetter(first[i + 2])) {
            second += first[i];
            second += '_';
            second += first[i + 1];
            second += first[i + 2];
            i += 2;
            continue;
        }
        second += first[i];
    }
    return mapCase(second, utf8proc_tolower);
}

// "[.]" and "['.']" give "."; each run of characters other than ', | and ] loses the brackets and quotes around it.
std::string repeatUnit(std::string_view text) {
    std::string out;
    auto runChar = [](char c) { return c != '\'' && c != '|' && c != ']'; };
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        for (int bracket = 1; bracket >= 0 && !matched; --bracket) {
            std::size_t j = i;
            if (bracket) {
                if (text[j] != '[') continue;
                ++j;
            }
            for (int quote = 1; quote >= 0 && !matched; --quote) {
                std::size_t k = j;
                if (quote) {
                    if (k >= text.size() || text[k] != '\'') continue;
                    ++k;
                }
                std::size_t runEnd = k;
                while (runEnd < text.size() && runChar(text[runEnd])) ++runEnd;
                if (runEnd == k) continue;
                out.append(text.substr(k, runEnd - k));
                std::size_t end = runEnd;
                if (end < text.size() && text[end] == '\'') ++end;
                if (end < text.size() && text[end] == ']') ++end;
                i = end;
                matched = true;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

twHandler sgr(const char* method, int code) {
    return [method, code](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
        setModifier(s.styleModifiers, method, [code](const std::string& text, twStyles&) -> twResult<std::string> {
            return "\x1b[" + std::to_string(code) + "m" + text + "\x1b[0m";
        });
        return {};
    };
}

twHandler intKeys(const char* name, std::vector<const char*> keys) {
    return [name, keys](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
        auto value = argInt(name, args, 0);
        if (!value) return std::unexpected(value.error());
        for (const char* key : keys) s.ints[key] = *value;
        return {};
    };
}

twHandler setText(std::string twStyles::*field, const char* value) {
    return [field, value](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
        s.*field = value;
        return {};
    };
}

twHandler textModifier(const char* method, std::string (*transform)(std::string_view)) {
    return [method, transform](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
        setModifier(s.textModifiers, method, [transform](const std::string& text, twStyles&) -> twResult<std::string> {
            return transform(text);
        });
        return {};
    };
}

std::string upper(std::string_view t) { return mapCase(t, utf8proc_toupper); }
std::string lower(std::string_view t) { return mapCase(t, utf8proc_tolower); }

std::string repeat(std::string_view unit, long times) {
    std::string out;
    for (long i = 0; i < times; ++i) out += unit;
    return out;
}

const std::unordered_map<std::string_view, twHandler>& classTable() {
    static const std::unordered_map<std::string_view, twHandler> table = [] {
        std::unordered_map<std::string_view, twHandler> t;
        t["bg"] = [](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto name = argString("bg", args, 0);
            if (!name) return std::unexpected(name.error());
            auto shade = argInt("bg", args, 1, 0);
            if (!shade) return std::unexpected(shade.error());
            auto value = colorVariant(*name, *shade);
            if (!value) return std::unexpected(value.error());
            s.setColor("bg", *value);
            return {};
        };
        t["text"] = [](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto text = argString("text", args, 0);
            if (!text) return std::unexpected(text.error());
            auto shade = argInt("text", args, 1, 0);
            if (!shade) return std::unexpected(shade.error());
            if (*text == "left" || *text == "right" || *text == "center") {
                s.textAlign = *text;
                return {};
            }
            auto value = colorVariant(*text, *shade);
            if (!value) return std::unexpected(value.error());
            s.setColor("fg", *value);
            return {};
        };
        t["fontbold"] = [](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
            s.bold = true;
            return {};
        };
        t["fontnormal"] = [](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
            s.bold = false;
            return {};
        };
        t["strong"] = sgr("strong", 1);
        t["italic"] = sgr("italic", 3);
        t["underline"] = sgr("underline", 4);
        t["linethrough"] = sgr("lineThrough", 9);
        t["invisible"] = sgr("invisible", 8);
        for (const char* key : {"ml", "mr", "mt", "mb", "pl", "pr", "pt", "pb"}) t[key] = intKeys(key, {key});
        t["mx"] = intKeys("ml", {"ml", "mr"});
        t["my"] = intKeys("mt", {"mt", "mb"});
        t["m"] = intKeys("mt", {"mt", "mb", "ml", "mr"});
        t["px"] = intKeys("pl", {"pl", "pr"});
        t["py"] = intKeys("pt", {"pt", "pb"});
        t["p"] = intKeys("pt", {"pt", "pr", "pb", "pl"});
        t["spacey"] = intKeys("spaceY", {"spaceY"});
        t["spacex"] = intKeys("spaceX", {"spaceX"});
        auto dim = [](const char* name, twDim twStyles::*field) -> twHandler {
            return [name, field](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
                auto value = argDim(name, args, 0);
                if (!value) return std::unexpected(value.error());
                s.*field = *value;
                return {};
            };
        };
        t["w"] = dim("w", &twStyles::width);
        t["minw"] = dim("min-w", &twStyles::minWidth);
        t["maxw"] = dim("max-w", &twStyles::maxWidth);
        t["wfull"] = [](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
            s.width = twDim::text("1/1");
            return {};
        };
        t["wauto"] = [](Termwind&, twStyles& s, const std::vector<twArg>&) -> twResult<void> {
            s.width = twDim::none();
            return {};
        };
        t["hidden"] = setText(&twStyles::display, "hidden");
        t["block"] = setText(&twStyles::display, "block");
        t["flex"] = setText(&twStyles::display, "flex");
        t["flex1"] = [](Termwind&, twStyles&, const std::vector<twArg>&) -> twResult<void> { return {}; };
        t["justifybetween"] = setText(&twStyles::justify, "between");
        t["justifyaround"] = setText(&twStyles::justify, "around");
        t["justifyevenly"] = setText(&twStyles::justify, "evenly");
        t["justifycenter"] = setText(&twStyles::justify, "center");
        t["uppercase"] = textModifier("uppercase", upper);
        t["lowercase"] = textModifier("lowercase", lower);
        t["capitalize"] = textModifier("capitalize", titleCase);
        t["snakecase"] = textModifier("snakecase", snakeCase);
        t["contentrepeat"] = [](Termwind& tw, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto text = argString("content-repeat", args, 0);
            if (!text) return std::unexpected(text.error());
            std::string unit = repeatUnit(*text);
            long width = tw.Width;
            setModifier(s.textModifiers, "contentRepeat",
                        [unit, width](const std::string&, twStyles&) -> twResult<std::string> {
                            long unitWidth = mbStrwidth(unit);
                            if (unitWidth == 0) return std::unexpected("termwind: division by zero in content-repeat");
                            return repeat(unit, long(std::floor(double(width) / double(unitWidth))));
                        });
            s.contentRepeat = true;
            return {};
        };
        for (bool before : {true, false}) {
            const char* name = before ? "prepend" : "append";
            t[name] = [name, before](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
                auto text = argString(name, args, 0);
                if (!text) return std::unexpected(text.error());
                std::string unit = *text;
                setModifier(s.textModifiers, name,
                            [unit, before](const std::string& content, twStyles&) -> twResult<std::string> {
                                return before ? unit + content : content + unit;
                            });
                return {};
            };
        }
        t["truncate"] = [](Termwind& tw, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto limit = argInt("truncate", args, 0, 0);
            if (!limit) return std::unexpected(limit.error());
            auto end = argString("truncate", args, 1, std::string("\xE2\x80\xA6"));
            if (!end) return std::unexpected(end.error());
            Termwind* renderer = &tw;
            setModifier(s.textModifiers, "truncate",
                        [renderer, given = *limit, end = *end](const std::string& content,
                                                               twStyles& styles) -> twResult<std::string> {
                            long d;
                            if (styles.width.hasValue() && styles.width.isStr) {
                                auto w = renderer->calcWidthFromFraction(styles.width.s, styles);
                                if (!w) return std::unexpected(w.error());
                                d = *w;
                            } else {
                                d = long(intval(styles.width));
                            }
                            long limit = long(given);
                            if (limit <= 0) limit = d - long(styles.get("pr")) - long(styles.get("pl"));
                            if (limit == 0) return content;
                            long endWidth = mbStrwidth(end);
                            if (limit - endWidth >= twLength(content)) return content;
                            auto cut = twTrimText(content, limit - endWidth);
                            if (!cut) return cut;
                            std::string out = *cut + end;
                            while (!out.empty() &&
                                   std::string_view(" \t\n\r\v\0", 6).find(out.back()) != std::string_view::npos)
                                out.pop_back();
                            return out;
                        });
            return {};
        };
        t["list"] = [](Termwind&, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto style = argString("list", args, 0);
            if (!style) return std::unexpected(style.error());
            auto number = argInt("list", args, 1, 0);
            if (!number) return std::unexpected(number.error());
            twKind kind = s.element ? s.element->kind : twDiv;
            if (kind == twUl || kind == twOl) return {};
            if (kind != twLi) return std::unexpected("termwind: list styles can only be used on ul, ol and li");
            if (*style == "disc")
                s.prepend("\xE2\x80\xA2 ");
            else if (*style == "square")
                s.prepend("\xE2\x96\xAA ");
            else if (*style == "decimal")
                s.prepend(std::to_string(*number) + ". ");
            return {};
        };
        t["bordert"] = [](Termwind& tw, twStyles& s, const std::vector<twArg>& args) -> twResult<void> {
            auto ignored = argInt("border-t", args, 0, 1);
            if (!ignored) return std::unexpected(ignored.error());
            if (!s.element || s.element->kind != twHr)
                return std::unexpected("termwind: `border-t` can only be used on an \"hr\" element");
            Termwind* renderer = &tw;
            setModifier(s.styleModifiers, "borderT",
                        [renderer](const std::string& text, twStyles& styles) -> twResult<std::string> {
                            long count = mbStrwidth(text);
                            if (count <= 0)
                                count = renderer->getParentWidth(styles.parent) - long(styles.get("ml")) -
                                        long(styles.get("mr"));
                            if (count < 0)
                                return std::unexpected(
                                    "termwind: str_repeat(): Argument #2 ($times) must be greater than or equal to 0");
                            return repeat("\xE2\x94\x80", count);
                        });
            return {};
        };
        return t;
    }();
    return table;
}

twArg argumentOf(const std::string& part) {
    cli::Numeric number = cli::phpNumeric(part);
    if (!number.numeric) return twArg{false, 0, part};
    if (part.find_first_of(".eE") != std::string::npos) {
        double truncated = std::trunc(number.value);
        std::int64_t value = truncated >= 9.2233720368547758e18    ? INT64_MAX
                             : truncated <= -9.2233720368547758e18 ? INT64_MIN
                                                                   : std::int64_t(truncated);
        return twArg{true, value, {}};
    }
    return twArg{true, phpIntval(part), {}};
}

}  // namespace

const twHandler* classHandler(std::string_view key) {
    auto it = classTable().find(key);
    return it == classTable().end() ? nullptr : &it->second;
}

std::size_t classTableSize() { return classTable().size(); }

twResult<void> Termwind::applyClasses(twStyles& styles, std::string_view classString) {
    std::vector<std::string> classes = styles.defaultStyles;
    for (auto& piece : splitOutsideBrackets(classString, classSpace))
        if (!piece.empty() && piece != "0") classes.push_back(std::move(piece));
    for (const auto& cls : sortMediaQueries(std::move(classes)))
        if (auto r = applyClass(styles, cls, {}); !r) return r;
    return {};
}

twResult<void> Termwind::applyClass(twStyles& styles, const std::string& cls, std::vector<twArg> arguments) {
    std::string_view rest = cls;
    if (int media = mediaOf(cls); media >= 0) {
        if (Width < kMedia[media].width) return {};
        rest.remove_prefix(kMedia[media].name.size() + 1);
    }
    if (rest.empty()) return {};
    auto parts = splitOutsideBrackets(rest, [](char c) { return c == '-'; });
    while (true) {
        std::size_t keyParts = parts.size() - arguments.size();
        std::string key = methodName(parts, keyParts);
        if (const twHandler* handler = classHandler(key)) {
            styles.setStyle(cls);
            return (*handler)(*this, styles, arguments);
        }
        if (key.empty()) return std::unexpected("termwind: style " + quoteText(cls) + " not found");
        arguments.insert(arguments.begin(), argumentOf(parts[keyParts - 1]));
    }
}

}  // namespace ravlin::console
