#include "tunnel/php/laminas/StructuredHeaders.h"

#include <algorithm>
#include <array>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/laminas/FormVariables.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

namespace {

Error invalidArgument(std::string message) { return Error{headerInvalidArgumentClass, std::move(message)}; }

HeaderList one(HeaderPtr header) { return std::vector<HeaderPtr>{std::move(header)}; }

HeaderList value(std::string cls, std::string name, std::string rendered) {
    return one(std::make_shared<valueHeader>(std::move(cls), std::move(name), std::move(rendered)));
}

// splitHeaderLine with the name check shared by most kinds.
std::expected<HeaderLineParts, Error> splitNamed(std::string_view line, std::string_view fieldName,
                                                 const std::string& failure) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    if (asciiLower(parts->name) != asciiLower(fieldName)) return std::unexpected(invalidArgument(failure));
    return parts;
}

std::string lineFailure(std::string_view fieldName, const std::string& name) {
    return "Invalid header line for " + std::string(fieldName) + " string: \"" + name + "\"";
}

std::string nameOf(std::string_view line) { return std::string(line.substr(0, line.find(':'))); }

// Names in order of first appearance, each with its last value.
void setOrdered(std::vector<std::pair<std::string, std::string>>& list, std::string name, std::string v) {
    for (auto& [n, existing] : list) {
        if (n == name) {
            existing = std::move(v);
            return;
        }
    }
    list.emplace_back(std::move(name), std::move(v));
}

struct acceptKind {
    std::string_view key, cls, fieldName;
};
constexpr acceptKind acceptKinds[] = {
    {"accept", "Accept", "Accept"},
    {"acceptcharset", "AcceptCharset", "Accept-Charset"},
    {"acceptencoding", "AcceptEncoding", "Accept-Encoding"},
    {"acceptlanguage", "AcceptLanguage", "Accept-Language"},
};

constexpr std::array<std::string_view, 30> cspDirectives = {
    "child-src",       "connect-src",
    "default-src",     "font-src",
    "frame-src",       "img-src",
    "manifest-src",    "media-src",
    "object-src",      "prefetch-src",
    "script-src",      "script-src-elem",
    "script-src-attr", "style-src",
    "style-src-elem",  "style-src-attr",
    "worker-src",      "base-uri",
    "plugin-types",    "sandbox",
    "form-action",     "frame-ancestors",
    "navigate-to",     "report-uri",
    "report-to",       "block-all-mixed-content",
    "require-sri-for", "require-trusted-types-for",
    "trusted-types",   "upgrade-insecure-requests",
};
constexpr std::array<std::string_view, 36> featureDirectives = {
    "accelerometer",
    "ambient-light-sensor",
    "autoplay",
    "battery",
    "camera",
    "display-capture",
    "document-domain",
    "fullscreen",
    "execution-while-not-rendered",
    "execution-while-out-of-viewport",
    "gyroscope",
    "magnetometer",
    "microphone",
    "midi",
    "payment",
    "picture-in-picture",
    "sync-xhr",
    "usb",
    "wake-lock",
    "xr",
    "encrypted-media",
    "geolocation",
    "speaker",
    "document-write",
    "font-display-late-swap",
    "layout-animations",
    "loading-frame-default-eager",
    "loading-image-default-eager",
    "legacy-image-formats",
    "oversized-images",
    "sync-script",
    "unoptimized-lossy-images",
    "unoptimized-lossless-images",
    "unsized-media",
    "vertical-scroll",
    "serial",
};

}  // namespace

HeaderList parseAge(std::string_view line) {
    auto parts = splitNamed(line, "Age", lineFailure("Age", nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    if (parseNumeric(parts->value, false).kind == Numeric::Kind::none) {
        return std::unexpected(invalidArgument("Invalid delta provided"));
    }
    IntCast delta = intCast(parts->value);
    if (delta.error) return std::unexpected(*delta.error);
    return value("Age", "Age", std::to_string(delta.value));
}

HeaderList parseAllow(std::string_view line) {
    auto parts = splitNamed(line, "Allow", lineFailure("Allow", nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    std::vector<std::pair<std::string, bool>> methods;
    for (std::string_view m : {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE", "CONNECT", "PATCH"}) {
        methods.emplace_back(std::string(m), false);
    }
    for (std::string_view piece : php::Explode(",", parts->value)) {
        std::string method(php::Trim(asciiUpper(piece)));
        if (std::any_of(method.begin(), method.end(), isWhitespace)) {
            return std::unexpected(
                invalidArgument("Unable to whitelist method; \"" + method + "\" is not a valid method"));
        }
        auto it = std::find_if(methods.begin(), methods.end(), [&](const auto& m) { return m.first == method; });
        if (it == methods.end())
            methods.emplace_back(method, true);
        else
            it->second = true;
    }
    std::string rendered;
    for (const auto& [m, allowed] : methods) {
        if (!allowed) continue;
        if (!rendered.empty()) rendered += ", ";
        rendered += m;
    }
    return value("Allow", "Allow", rendered);
}

std::vector<std::string> matchQuotedList(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::string run;
    bool inRun = false;
    auto flush = [&] {
        if (inRun && !run.empty()) out.push_back(run);
        run.clear();
        inRun = false;
    };
    for (std::size_t k = 0; k < text.size();) {
        char c = text[k];
        if (c == separator) {
            flush();
            ++k;
        } else if (c == '"') {
            std::size_t j = k + 1;
            bool complete = false;
            while (j < text.size()) {
                if (text[j] == '\\') {
                    if (j + 1 >= text.size() || text[j + 1] == '\n') break;
                    j += 2;
                } else if (text[j] == '"') {
                    complete = true;
                    break;
                } else {
                    ++j;
                }
            }
            if (complete) {
                run += text.substr(k, j + 1 - k);
                inRun = true;
                k = j + 1;
            } else {
                flush();
                ++k;
            }
        } else {
            run += c;
            inRun = true;
            ++k;
        }
    }
    flush();
    return out;
}

std::vector<std::pair<std::string, std::string>> acceptParameters(std::string_view part) {
    std::vector<std::pair<std::string, std::string>> params;
    if (part.find(';') == std::string_view::npos) return params;
    std::vector<std::string> pieces = matchQuotedList(part, ';');
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        std::string_view piece = pieces[k];
        std::size_t eq = piece.find('=');
        std::string name(php::Trim(piece.substr(0, eq)));
        std::string v;
        if (eq != std::string_view::npos) {
            std::string_view raw = php::Trim(piece.substr(eq + 1));
            if (!raw.empty() && raw.front() == '"' && raw.back() == '"') {
                raw = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
            }
            v = std::string(raw);
        }
        setOrdered(params, std::move(name), stripslashes(v));
    }
    return params;
}

std::string assembleAcceptParam(std::string_view v, std::string_view name) {
    if (!truthy(v)) return std::string(name);
    std::string escaped;
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    if (escaped == v && v.find_first_of(std::string_view("()<>@,;:/[]?={} \t")) == std::string_view::npos) {
        return std::string(name) + "=" + std::string(v);
    }
    return std::string(name) + "=\"" + escaped + "\"";
}

std::string assembleAcceptPart(std::string_view part) {
    std::size_t semicolon = part.find(';');
    std::string out(
        php::Trim(semicolon != std::string_view::npos && semicolon != 0 ? part.substr(0, semicolon) : part));
    for (const auto& [name, v] : acceptParameters(part)) {
        if (name == "0") continue;
        out += ";" + assembleAcceptParam(v, name);
    }
    return out;
}

HeaderList parseAcceptHeader(std::string_view key, std::string_view line) {
    const acceptKind* kind = &acceptKinds[0];
    for (const auto& k : acceptKinds) {
        if (k.key == key) kind = &k;
    }
    std::string v(line);
    if (line.find(':') != std::string_view::npos) {
        auto parts = splitHeaderLine(line);
        if (!parts) return std::unexpected(parts.error());
        if (asciiLower(parts->name) == asciiLower(kind->fieldName)) v = parts->value;
    }
    if (!std::all_of(v.begin(), v.end(), isHeaderValueByte))
        return std::unexpected(invalidArgument("Invalid header value"));
    std::vector<std::string> parts = matchQuotedList(v, ',');
    if (parts.empty()) {
        return std::unexpected(
            invalidArgument("Invalid header line for " + std::string(kind->fieldName) + " header string"));
    }
    std::string rendered;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) rendered += ", ";
        rendered += assembleAcceptPart(php::Trim(parts[k]));
    }
    return value(std::string(kind->cls), std::string(kind->fieldName), rendered);
}

HeaderList parseConnection(std::string_view line) {
    auto parts = splitNamed(line, "Connection", lineFailure("Connection", nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    return value("Connection", "Connection", asciiLower(php::Trim(parts->value)));
}

HeaderList parseAcceptRanges(std::string_view line) {
    auto parts = splitNamed(line, "Accept-Ranges", "Invalid header line for Accept-Ranges string");
    if (!parts) return std::unexpected(parts.error());
    return value("AcceptRanges", "Accept-Ranges", parts->value);
}

HeaderList parseContentType(std::string_view line) {
    auto parts = splitNamed(line, "Content-Type", lineFailure("Content-Type", nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    std::vector<std::string_view> pieces = php::Explode(";", parts->value);
    std::string mediaType(php::Trim(pieces.front()));
    if (pieces.size() == 1) return one(std::make_shared<ContentType>(parts->value, mediaType));
    static const php::Regex parameter(R"re(^([^\t\n\v\f\r =]+)="?([^\t\n\v\f\r "]*)"?\n?$)re");
    std::vector<std::pair<std::string, std::string>> params;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        auto m = parameter.Search(php::Trim(pieces[k]));
        if (m) setOrdered(params, std::string(*(*m)[1]), std::string(*(*m)[2]));
    }
    std::int64_t next = 0;
    for (auto& [name, v] : params) {
        if (arrayIntKey(name)) name = std::to_string(next++);
    }
    std::string rendered = mediaType;
    for (const auto& [name, v] : params) rendered += "; " + name + "=" + v;
    return one(std::make_shared<ContentType>(rendered, mediaType));
}

HeaderList parseCacheControl(std::string_view line) {
    auto parts = splitNamed(line, "Cache-Control", lineFailure("Cache-Control", nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    static const php::Regex directiveName(R"(^[a-zA-Z][a-zA-Z_-]*)");
    static const php::Regex quotedValue(R"(^="[^"]*")");
    static const php::Regex plainValue(R"(^=[^",\t\n\v\f\r ;]*)");
    static const php::Regex separator(R"(^[\t\n\v\f\r ]*,[\t\n\v\f\r ]*)");
    std::string_view rest = php::Trim(parts->value);
    struct directive {
        std::string name;
        std::optional<std::string> v;
    };
    std::vector<directive> directives;
    while (!rest.empty()) {
        auto name = directiveName.Search(rest);
        if (!name) return std::unexpected(invalidArgument("expected DIRECTIVE"));
        directive d{std::string(*(*name)[0]), std::nullopt};
        rest.remove_prefix((*name)[0]->size());
        if (auto q = quotedValue.Search(rest)) {
            std::string_view m = *(*q)[0];
            d.v = std::string(m.substr(2, m.size() - 3));
            rest.remove_prefix(m.size());
        } else if (auto p = plainValue.Search(rest)) {
            std::string_view m = *(*p)[0];
            d.v = std::string(php::Rtrim(m.substr(1)));
            rest.remove_prefix(m.size());
        }
        auto it = std::find_if(directives.begin(), directives.end(), [&](const auto& e) { return e.name == d.name; });
        if (it == directives.end())
            directives.push_back(std::move(d));
        else
            it->v = std::move(d.v);
        if (rest.empty() || rest == "\n") break;
        auto sep = separator.Search(rest);
        if (!sep) return std::unexpected(invalidArgument("expected SEPARATOR or END"));
        rest.remove_prefix((*sep)[0]->size());
        if (rest.empty()) return std::unexpected(invalidArgument("expected DIRECTIVE"));
    }
    std::sort(directives.begin(), directives.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string rendered;
    for (const auto& d : directives) {
        if (!rendered.empty()) rendered += ", ";
        rendered += d.name;
        if (!d.v) continue;
        bool plain = std::all_of(d.v->begin(), d.v->end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '-';
        });
        rendered += "=" + (plain ? *d.v : "\"" + *d.v + "\"");
    }
    return value("CacheControl", "Cache-Control", rendered);
}

HeaderList parsePolicy(std::string_view line, bool csp) {
    std::string_view fieldName = csp ? "Content-Security-Policy" : "Feature-Policy";
    std::string kind = csp ? "ContentSecurityPolicy" : "FeaturePolicy";
    auto parts = splitNamed(line, fieldName, lineFailure(fieldName, nameOf(line)));
    if (!parts) return std::unexpected(parts.error());
    std::vector<std::pair<std::string, std::string>> directives;
    for (std::string_view token : php::Explode(";", parts->value)) {
        token = php::Trim(token);
        if (!truthy(token)) continue;
        std::size_t space = token.find(' ');
        std::string name(token.substr(0, space));
        std::optional<std::string> v;
        if (space != std::string_view::npos) v = std::string(token.substr(space + 1));
        if (std::any_of(directives.begin(), directives.end(), [&](const auto& d) { return d.first == name; })) continue;
        bool known =
            csp ? std::find(cspDirectives.begin(), cspDirectives.end(), name) != cspDirectives.end()
                : std::find(featureDirectives.begin(), featureDirectives.end(), name) != featureDirectives.end();
        if (!known) {
            return std::unexpected(invalidArgument("Laminas\\Http\\Header\\" + kind +
                                                   "::setDirective expects a valid directive name; received \"" + name +
                                                   "\""));
        }
        if (csp && (name == "block-all-mixed-content" || name == "upgrade-insecure-requests")) {
            if (v) return std::unexpected(invalidArgument("Received value for " + name + " directive; none expected"));
            directives.emplace_back(name, "");
            continue;
        }
        if (csp && name == "report-uri" && !v) continue;
        directives.emplace_back(name, v ? *v : "'none'");
    }
    std::string rendered;
    for (const auto& [name, v] : directives) {
        if (!rendered.empty()) rendered += " ";
        rendered += name + " " + v + ";";
    }
    if (csp) {
        for (std::size_t k; (k = rendered.find(" ;")) != std::string::npos;) rendered.replace(k, 2, ";");
    }
    return one(std::make_shared<simpleHeader>(kind, std::string(fieldName), rendered, csp));
}

}  // namespace ravlin::laminas
