#include "tunnel/php/laminas/FormVariables.h"

#include <algorithm>

#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

std::optional<std::int64_t> arrayIntKey(std::string_view key) {
    if (key.empty() || key.size() > 20) return std::nullopt;
    std::size_t i = key[0] == '-' ? 1 : 0;
    if (i == key.size()) return std::nullopt;
    if (key[i] == '0' && key.size() > i + 1) return std::nullopt;
    if (key == "-0") return std::nullopt;
    for (std::size_t j = i; j < key.size(); ++j) {
        if (key[j] < '0' || key[j] > '9') return std::nullopt;
    }
    return php::ParseInteger(key);
}

phpArray::~phpArray() = default;

void phpArray::set(const std::string& key, Node value) {
    auto [it, added] = values_.insert_or_assign(key, std::move(value));
    if (added) keys_.push_back(key);
    if (auto n = arrayIntKey(key); n && *n >= nextFree_) nextFree_ = *n == INT64_MAX ? INT64_MAX : *n + 1;
}

std::string phpArray::nextKey() const { return std::to_string(nextFree_ == INT64_MIN ? 0 : nextFree_); }

bool phpArray::push(Node value) {
    std::string key = nextKey();
    if (values_.contains(key)) return false;
    set(key, std::move(value));
    return true;
}

void phpArray::remove(const std::string& key) {
    if (values_.erase(key)) keys_.erase(std::find(keys_.begin(), keys_.end(), key));
}

phpArray::Node* phpArray::find(const std::string& key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

php::Object phpArray::object() const {
    php::Object out;
    for (const auto& key : keys_) {
        const Node& node = values_.at(key);
        if (const auto* text = std::get_if<std::string>(&node))
            out.Set(key, php::Value(*text));
        else
            out.Set(key, php::Value(std::get<std::unique_ptr<phpArray>>(node)->object()));
    }
    return out;
}

namespace {

// Dropped when a protected prefix appears in the index but was not written in the name itself.
bool prefixAllowed(std::string_view index, std::string_view unmangled) {
    for (std::string_view prefix : {std::string_view("__Host-"), std::string_view("__Secure-")}) {
        if (index.starts_with(prefix) && !unmangled.starts_with(prefix)) return false;
    }
    return true;
}

phpArray& childArray(phpArray& container, const std::string& key) {
    phpArray::Node* node = container.find(key);
    if (!node || !std::holds_alternative<std::unique_ptr<phpArray>>(*node)) {
        container.set(key, std::make_unique<phpArray>());
        node = container.find(key);
    }
    return *std::get<std::unique_ptr<phpArray>>(*node);
}

void store(phpArray& container, const std::optional<std::string>& index, std::string value,
           std::string_view unmangled) {
    if (!index) {
        container.push(std::move(value));
        return;
    }
    if (!prefixAllowed(*index, unmangled)) return;
    container.set(*index, std::move(value));
}

}  // namespace

std::expected<void, Error> registerVariable(std::string_view rawName, std::string value, phpArray& root) {
    std::string_view unmangled = rawName.substr(0, rawName.find('\0'));
    std::size_t lead = unmangled.find_first_not_of(' ');
    unmangled = lead == std::string_view::npos ? std::string_view() : unmangled.substr(lead);
    std::string name(unmangled);
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '[') {
            open = i;
            break;
        }
        if (name[i] == ' ' || name[i] == '.') name[i] = '_';
    }
    std::string base = name.substr(0, open);
    if (base.empty()) return {};
    if (open == std::string::npos) {
        store(root, base, std::move(value), unmangled);
        return {};
    }
    phpArray* container = &root;
    std::optional<std::string> index = base;
    std::size_t pos = open;
    for (int level = 1;; ++level) {
        if (level > maxInputNestingLevel) {
            root.remove(base);
            return std::unexpected(Error{errorExceptionClass,
                                         "parse_str(): Input variable nesting level exceeded 64. To increase the limit "
                                         "change max_input_nesting_level in php.ini."});
        }
        std::size_t look = pos + 1;
        if (look < name.size() && isWhitespace(name[look])) ++look;
        std::optional<std::string> newIndex;
        std::size_t close;
        if (look < name.size() && name[look] == ']') {
            close = look;
        } else {
            close = name.find(']', look);
            if (close == std::string::npos) {
                // No closing bracket: the rest is not an index.
                if (level == 1) {
                    name[pos] = '_';
                    for (std::size_t i = pos + 1; i < name.size(); ++i) {
                        if (name[i] == ' ' || name[i] == '.' || name[i] == '[') name[i] = '_';
                    }
                    store(*container, name, std::move(value), unmangled);
                } else {
                    store(*container, index, std::move(value), unmangled);
                }
                return {};
            }
            newIndex = name.substr(pos + 1, close - pos - 1);
        }
        if (index) {
            if (!prefixAllowed(*index, unmangled)) return {};
            container = &childArray(*container, *index);
        } else {
            std::string key = container->nextKey();
            if (!container->push(std::make_unique<phpArray>())) return {};
            container = std::get<std::unique_ptr<phpArray>>(*container->find(key)).get();
        }
        if (close + 1 < name.size() && name[close + 1] == '[') {
            index = std::move(newIndex);
            pos = close + 1;
            continue;
        }
        store(*container, newIndex, std::move(value), unmangled);
        return {};
    }
}

std::expected<std::unique_ptr<phpArray>, Error> parseStr(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    auto root = std::make_unique<phpArray>();
    std::size_t count = 0;
    std::optional<Error> failure;
    php::forEachFormPair(text, [&](std::string name, std::string value) {
        if (++count > maxInputVars) {
            failure = Error{errorExceptionClass,
                            "parse_str(): Input variables exceeded 1000. To increase the limit change max_input_vars "
                            "in php.ini."};
            return false;
        }
        if (auto ok = registerVariable(name, std::move(value), *root); !ok) failure = ok.error();
        return !failure;
    });
    if (failure) return std::unexpected(*failure);
    return root;
}

std::expected<php::Object, Error> ParseStr(std::string_view text) {
    auto array = parseStr(text);
    if (!array) return std::unexpected(array.error());
    return (*array)->object();
}

}  // namespace ravlin::laminas
