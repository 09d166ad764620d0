// Environment references in settings: ${NAME}, ${NAME-default}, ${NAME:-default}, and "$${" for a literal "${".
#include <cstdlib>

#include "tunnel/config/files/Config.h"
#include "tunnel/php/core/Regex.h"

namespace ravlin::config {

namespace {

const php::Regex& wholeReference() {
    static const php::Regex r(R"(^\$\{([A-Za-z_][A-Za-z0-9_.]*)(?:(:?-)([^}]*))?\}$)");
    return r;
}
const php::Regex& embeddedReference() {
    static const php::Regex r(R"(\$\$\{|\$\{([A-Za-z_][A-Za-z0-9_.]*)(?:(:?-)([^}]*))?\})");
    return r;
}
const php::Regex& variableName() {
    static const php::Regex r(R"(^[A-Za-z_][A-Za-z0-9_.]*$)");
    return r;
}
[[maybe_unused]] const bool patternsCompiled = (wholeReference(), embeddedReference(), variableName(), true);

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

php::Value envValue(const std::string& v) {
    std::string l = lowerAscii(v);
    if (l == "true" || l == "(true)") return true;
    if (l == "false" || l == "(false)") return false;
    if (l == "null" || l == "(null)") return nullptr;
    if (l == "empty" || l == "(empty)") return std::string();
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0] && v.find('\n', 1) > v.size() - 2)
        return v.substr(1, v.size() - 2);
    return v;
}

php::Value defaultValue(const std::string& d) {
    if (d.empty()) return std::string();
    auto parsed = yaml::Parse(d);
    if (!parsed || parsed->isArray() || parsed->isTagged()) return d;
    return yaml::toPhp(*parsed);
}

php::Value interpolateString(const std::string& s, const Environment* env) {
    if (s.find("${") == std::string::npos) return s;
    if (auto m = wholeReference().Search(s)) {
        std::string name((*m)[1].value());
        std::string op((*m)[2].value_or(""));
        std::string def((*m)[3].value_or(""));
        auto found = lookup(env, name);
        if (found && !found->empty()) return envValue(*found);
        if (found && op != ":-") return std::string();
        if (op.empty()) return nullptr;
        return defaultValue(def);
    }
    std::string out;
    std::size_t pos = 0;
    while (auto m = embeddedReference().Search(s, pos)) {
        std::string_view whole = *(*m)[0];
        std::size_t at = static_cast<std::size_t>(whole.data() - s.data());
        out.append(s, pos, at - pos);
        if (whole == "$${") {
            out += "${";
        } else {
            std::string name((*m)[1].value());
            std::string op((*m)[2].value_or(""));
            auto found = lookup(env, name);
            if (found && !found->empty())
                out += *found;
            else if (found && op != ":-")
                out += "";
            else
                out += (*m)[3].value_or("");
        }
        pos = at + whole.size();
    }
    out.append(s, pos);
    return out;
}

}  // namespace

bool isWholeReference(std::string_view text) { return wholeReference().Matches(text); }
bool isVariableName(std::string_view text) { return variableName().Matches(text); }

std::optional<std::string> lookup(const Environment* env, const std::string& name) {
    if (!env) return std::nullopt;
    if (auto v = env->Server(name)) return v;
    return env->Getenv(name);
}

void interpolate(php::Value& value, const Environment* env) {
    if (value.isString()) {
        value = interpolateString(value.asString(), env);
    } else if (value.isArray()) {
        php::Object& o = value.mutableObject();
        for (const auto& k : o.keys()) interpolate(*o.find(k), env);
    } else if (value.isList()) {
        for (auto& item : value.mutableList()) interpolate(item, env);
    }
}

php::Value literal(const php::Value& value) {
    if (value.isString()) {
        std::string out;
        const std::string& s = value.asString();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') out += '$';
            out += s[i];
        }
        return out;
    }
    if (value.isArray()) {
        php::Object o;
        const php::Object& in = value.asObject();
        for (const auto& k : in.keys()) o.Set(k, literal(*in.Get(k)));
        return o;
    }
    return value;
}

std::optional<std::string> Environment::Server(const std::string& name) const {
    if (auto it = values_.find(name); it != values_.end()) return it->second;
    if (name.find_first_of(" .[") != std::string::npos) return std::nullopt;
    return Getenv(name);
}

std::optional<std::string> Environment::Getenv(const std::string& name) const {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void Environment::Set(const std::string& name, const std::string& text) { values_[name] = text; }

void Environment::Clear(const std::string& name) { values_[name] = std::nullopt; }

}  // namespace ravlin::config
