#pragma once
// The classes a PHP file declares and the class each extends, read without running PHP: a small tokeniser that
// steps over inline HTML, comments, strings, heredocs and interpolations, and a scan of top-level declarations
// that resolves parent names through the namespace and the use imports. Class names come out ASCII lower-cased.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ravlin::plugins {

enum phpTokenKind : int { nameToken = 1, punctuationToken = 2, valueToken = 3 };

struct phpToken {
    int kind = 0;
    // Into the file text, or a fixed literal.
    std::string_view text;
};

class phpLexer {
public:
    explicit phpLexer(std::string_view text) : src(text) {}
    std::vector<phpToken> run();

    std::string_view src;
    std::size_t pos = 0;
    std::vector<phpToken> tokens;

private:
    void emit(int kind, std::string_view text) { tokens.push_back({kind, text}); }
    void inlineHTML();
    void code(bool interpolation);
    void name();
    void interpolated(char quote);
    void heredoc();
    bool closes(std::size_t at, std::string_view label, std::size_t& after) const;
    void interpolation();
    // Interpolations inside strings inside interpolations: past this depth "{$" is read as plain string bytes,
    // so that no file can take the stack.
    int nesting_ = 0;
};

std::size_t labelLength(std::string_view text);
std::vector<phpToken> lexPHP(std::string_view text);

struct declaredClass {
    std::string name;
    std::string parent;
    bool operator==(const declaredClass&) const = default;
};

using useMap = std::unordered_map<std::string, std::string>;

std::vector<declaredClass> declaredClasses(std::string_view text);
std::size_t parseUse(const std::vector<phpToken>& tokens, std::size_t start, useMap& uses);
std::string resolveClassName(std::string_view name, std::string_view ns, const useMap& uses);

}  // namespace ravlin::plugins
