#pragma once
// The tunnel client's own reader of the PHP subset that legacy configuration files are written in. It reads such
// a file once, to migrate it to YAML, without running PHP: the lexer keeps every source byte in a token, so the
// code of any node can be rebuilt from its tokens. Errors are values; the first one ends a lex or a parse.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"

namespace ravlin::phpconfig {

// The text every construct that only PHP can evaluate renders behind.
inline constexpr std::string_view ErrNeedsPHP = "the config file needs PHP";
// The text of a value that depends on the environment in a way a reference cannot keep.
inline constexpr std::string_view ErrFromEnvironment = "the value is computed from the environment";

struct Error {
    // A DynamicError is a needs-PHP failure too: its value is computed from the environment.
    enum class Type { SyntaxError, UnsupportedError, PHPError, DynamicError };
    Type type = Type::SyntaxError;
    std::string Msg;  // SyntaxError: PHP's wording; UnsupportedError: the construct; PHPError: the message
    int Line = 0;  // from 1; an UnsupportedError without a line has 0
    std::string Class;  // PHPError: the PHP error class, such as "TypeError"

    static Error syntax(std::string msg, int line) { return {Type::SyntaxError, std::move(msg), line, {}}; }
    static Error unsupported(std::string what, int line) { return {Type::UnsupportedError, std::move(what), line, {}}; }
    static Error php(std::string cls, std::string msg) { return {Type::PHPError, std::move(msg), 0, std::move(cls)}; }
    static Error dynamic(std::string what, int line) { return {Type::DynamicError, std::move(what), line, {}}; }

    // Every unsupported construct is a "needs PHP" failure; syntax and PHP errors are not.
    bool needsPHP() const { return type == Type::UnsupportedError || type == Type::DynamicError; }
    bool fromEnvironment() const { return type == Type::DynamicError; }
    std::string text() const;
};

enum class tokenKind : std::uint8_t {
    none = 0,
    tokInlineHTML,
    tokOpenTag,
    tokCloseTag,
    tokWhitespace,
    tokComment,
    tokDocComment,
    tokName,
    tokQualifiedName,
    tokFullyQualifiedName,
    tokRelativeName,
    tokBackslash,
    tokVariable,
    tokInt,
    tokFloat,
    tokString,
    tokHeredocStart,
    tokHeredocText,
    tokHeredocEnd,
    tokCast,
    tokOp,
    tokDoubleQuote,
    tokEncapsedText,
    tokCurlyOpen,
    tokDollarOpenCurly,
    tokStringVarName,
    tokNumString,
};

// Token texts are views into the source, which outlives its tokens.
struct token {
    tokenKind kind = tokenKind::none;
    std::string_view text;
    int line = 1;
};

struct node;
using nodePtr = std::shared_ptr<node>;

// One child position: a single node (possibly empty) or a list.
struct slot {
    nodePtr one;
    std::vector<nodePtr> list;
    bool isList = false;
};

struct useItem {
    std::string kind;  // empty for a class name, else "function" or "const"
    std::string name;  // without a leading backslash
    std::string alias;
};

// A syntax-tree node; types carry the usual PHP parser names ("Stmt_Return", "Expr_Array", ...). Token indexes
// count every token, whitespace and comments included.
struct node {
    std::string typ;
    std::size_t start = 0, end = 0;  // first and last token, inclusive
    std::size_t ostart = 0, oend = 0;  // widened to the outermost parentheses around an expression
    std::vector<slot> kids;
    std::string str;
    std::vector<std::string> parts;
    unsigned flags = 0;
    std::vector<useItem> uses;
    unsigned depth = 1;  // levels of nodes below and including this one; bounded by the parser
};

struct file {
    std::vector<token> toks;
    slot stmts{nullptr, {}, true};
};

// Cuts a whole PHP text into tokens that cover it without gaps; on an error no tokens.
std::expected<std::vector<token>, Error> lex(std::string_view text);
// The canonical type of a cast word ("int", "double", ...): empty for a recognised but refused cast, nullptr for a
// word that is no cast.
const char* castType(std::string_view word);

// Lexes and parses a whole text; the tree's tokens view the text, which must outlive the file.
std::expected<file, Error> parse(std::string_view text);

// PHP's array_merge(): integer keys are renumbered across the inputs in order, later string keys overwrite
// earlier ones in place. The inputs are not changed; absent inputs count as empty.
php::Object Merge(const std::vector<const php::Object*>& arrays);

// The canonical decimal text of a 64-bit integer: PHP treats such an array key as an integer.
bool isIntegerKey(std::string_view key);

}  // namespace ravlin::phpconfig
