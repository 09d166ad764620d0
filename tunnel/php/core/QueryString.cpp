#include "tunnel/php/core/QueryString.h"

#include <algorithm>

namespace ravlin::php {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::string urlEncode(std::string_view text, bool raw) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (raw && c == '~')) {
            out += ch;
        } else if (!raw && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string urlDecode(std::string_view text, bool raw) {
    if (text.find('%') == std::string_view::npos && (raw || text.find('+') == std::string_view::npos)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && !raw) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<QueryParam> ParseQuery(std::string_view text) {
    std::vector<QueryParam> params;
    if (text.empty()) return params;
    std::size_t start = 0;
    while (true) {
        std::size_t amp = text.find('&', start);
        std::string_view piece =
            text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = piece.find('=');
        std::string key = URLDecode(piece.substr(0, eq));
        std::optional<std::string> value;
        if (eq != std::string_view::npos) value = URLDecode(piece.substr(eq + 1));
        auto it = std::find_if(params.begin(), params.end(), [&](const QueryParam& p) { return p.Key == key; });
        if (it == params.end())
            params.push_back(QueryParam{std::move(key), {std::move(value)}});
        else
            it->Values.push_back(std::move(value));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return params;
}

std::string BuildQuery(const std::vector<QueryParam>& params) {
    std::string out;
    bool first = true;
    for (const auto& p : params) {
        for (const auto& v : p.Values) {
            if (!first) out += '&';
            first = false;
            out += RawURLEncode(p.Key);
            if (v) {
                out += '=';
                out += RawURLEncode(*v);
            }
        }
    }
    return out;
}

std::vector<QueryParam> MergeQuery(std::vector<QueryParam> base, const std::vector<QueryParam>& extra) {
    for (const auto& p : extra) {
        auto it = std::find_if(base.begin(), base.end(), [&](const QueryParam& b) { return b.Key == p.Key; });
        if (it == base.end())
            base.push_back(p);
        else
            it->Values = p.Values;
    }
    return base;
}

namespace {

bool isCanonicalIndex(std::string_view key, long long& value) {
    if (key.empty() || key.size() > 18) return false;
    if (key.size() > 1 && key[0] == '0') return false;
    value = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string nextIndex(const Object& array) {
    long long next = 0;
    for (const auto& key : array.keys()) {
        long long v;
        if (isCanonicalIndex(key, v) && v + 1 > next) next = v + 1;
    }
    return std::to_string(next);
}

void setParsedValue(Object& root, std::string_view name, std::string value) {
    std::size_t open = name.find('[');
    bool nesting = open != std::string_view::npos && name.find(']', open + 1) != std::string_view::npos;
    std::string base(nesting ? name.substr(0, open) : name);
    for (char& c : base) {
        if (c == '.' || c == ' ' || c == '[') c = '_';
    }
    if (base.empty()) return;
    if (!nesting) {
        root.Set(base, Value(std::move(value)));
        return;
    }
    std::vector<std::string_view> segments;
    std::string_view rest = name.substr(open);
    while (!rest.empty() && rest[0] == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos) break;
        segments.push_back(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
    }
    if (segments.size() > maxParseStrNesting) return;
    Object* current = &root;
    std::string key = std::move(base);
    for (std::string_view segment : segments) {
        Value* slot = current->find(key);
        if (!slot || !slot->isArray()) {
            current->Set(key, Value(Object()));
            slot = current->find(key);
        }
        current = &slot->mutableObject();
        key = segment.empty() ? nextIndex(*current) : std::string(segment);
    }
    current->Set(key, Value(std::move(value)));
}

}  // namespace

Object ParseStr(std::string_view text) {
    Object root;
    forEachFormPair(text, [&root](std::string name, std::string value) {
        std::size_t lead = name.find_first_not_of(' ');
        if (lead != std::string::npos) setParsedValue(root, std::string_view(name).substr(lead), std::move(value));
        return true;
    });
    return root;
}

}  // namespace ravlin::php
