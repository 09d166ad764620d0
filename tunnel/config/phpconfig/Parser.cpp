// A hand-written recursive-descent parser of PHP statements and expressions over the lexer's tokens. It accepts far
// more than the evaluator runs, so that an ordinary configuration file always yields a whole tree; constructs a
// configuration has no use for are refused here already. Recursion and tree depth are bounded: a file of deeply
// nested parentheses or a long operator chain fails cleanly instead of exhausting the stack here or in the walks
// over the tree.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tunnel/config/phpconfig/Literals.h"
#include "tunnel/config/phpconfig/PhpConfig.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::phpconfig {

namespace {

using K = tokenKind;

// Counted by Deeper. The statement ((1)); takes four levels: one for the statement, one for the
// expression and one for each pair of parentheses.
constexpr int maxNesting = 200;  // parser recursion levels (expressions and statements)
// Needed beside maxNesting because expr reads a left-associative chain in a loop without
// recursing: n operators in a row build a tree of depth n + 1 at constant nesting. Checked by mk.
constexpr unsigned maxTreeDepth = 400;  // nodes on one path from the root of an expression or statement

// Changes the bytes A to Z and nothing else, independent of the locale, so UTF-8 bytes in names
// stay as they are. PHP keywords ignore ASCII case, and every keyword table here holds lower-case
// words.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Words that can't serve as plain names. The entries must be lower case because reserved folds its
// argument first. Words such as enum, self and true are absent, so they parse as ordinary names,
// and statement has to recognize enum by looking ahead.
const std::unordered_set<std::string>& reservedWords() {
    static const std::unordered_set<std::string> words{"abstract",     "and",
                                                       "array",        "as",
                                                       "break",        "callable",
                                                       "case",         "catch",
                                                       "class",        "clone",
                                                       "const",        "continue",
                                                       "declare",      "default",
                                                       "do",           "echo",
                                                       "else",         "elseif",
                                                       "empty",        "enddeclare",
                                                       "endfor",       "endforeach",
                                                       "endif",        "endswitch",
                                                       "endwhile",     "eval",
                                                       "exit",         "die",
                                                       "extends",      "final",
                                                       "finally",      "fn",
                                                       "for",          "foreach",
                                                       "function",     "global",
                                                       "goto",         "if",
                                                       "implements",   "include",
                                                       "include_once", "instanceof",
                                                       "insteadof",    "interface",
                                                       "isset",        "list",
                                                       "match",        "namespace",
                                                       "new",          "or",
                                                       "print",        "private",
                                                       "protected",    "public",
                                                       "readonly",     "require",
                                                       "require_once", "return",
                                                       "static",       "switch",
                                                       "throw",        "trait",
                                                       "try",          "unset",
                                                       "use",          "var",
                                                       "while",        "xor",
                                                       "yield",        "__class__",
                                                       "__dir__",      "__file__",
                                                       "__function__", "__line__",
                                                       "__method__",   "__namespace__",
                                                       "__trait__",    "__halt_compiler"};
    return words;
}

bool reserved(std::string_view word) { return reservedWords().contains(lowerAscii(word)); }

const std::unordered_map<std::string, std::string>& unsupportedStatements() {
    static const std::unordered_map<std::string, std::string> table{{"while", "loops"},
                                                                    {"do", "loops"},
                                                                    {"for", "loops"},
                                                                    {"foreach", "loops"},
                                                                    {"switch", "switch statements"},
                                                                    {"break", "break"},
                                                                    {"continue", "continue"},
                                                                    {"goto", "goto"},
                                                                    {"try", "try statements"},
                                                                    {"throw", "throw"},
                                                                    {"global", "global"},
                                                                    {"echo", "echo"},
                                                                    {"unset", "unset"},
                                                                    {"class", "classes"},
                                                                    {"abstract", "classes"},
                                                                    {"final", "classes"},
                                                                    {"interface", "interfaces"},
                                                                    {"trait", "traits"},
                                                                    {"__halt_compiler", "__halt_compiler()"}};
    return table;
}

// A higher prec binds tighter. The numbers share one scale with the constants in expr, unary and
// postfixExpr: assignment values at 10, the ternary at 11, ! at 23, instanceof at 24, casts and
// signs at 25. A level can't be renumbered in the table alone.
struct binaryOp {
    const char* typ;
    int prec;
    int assoc;  // 0 left, 1 non-associative, 2 right
};

// Keyed by the operator's text, with the word operators in lower case. The ternary and instanceof
// are missing because expr builds them itself, and assignments because postfixExpr does.
const std::unordered_map<std::string, binaryOp>& binaryOperators() {
    static const std::unordered_map<std::string, binaryOp> table{
        {"or", {"Expr_BinaryOp_LogicalOr", 3, 0}},
        {"xor", {"Expr_BinaryOp_LogicalXor", 4, 0}},
        {"and", {"Expr_BinaryOp_LogicalAnd", 5, 0}},
        {"??", {"Expr_BinaryOp_Coalesce", 12, 2}},
        {"||", {"Expr_BinaryOp_BooleanOr", 13, 0}},
        {"&&", {"Expr_BinaryOp_BooleanAnd", 14, 0}},
        {"|", {"Expr_BinaryOp_BitwiseOr", 15, 0}},
        {"^", {"Expr_BinaryOp_BitwiseXor", 16, 0}},
        {"&", {"Expr_BinaryOp_BitwiseAnd", 17, 0}},
        {"==", {"Expr_BinaryOp_Equal", 18, 1}},
        {"!=", {"Expr_BinaryOp_NotEqual", 18, 1}},
        {"<>", {"Expr_BinaryOp_NotEqual", 18, 1}},
        {"===", {"Expr_BinaryOp_Identical", 18, 1}},
        {"!==", {"Expr_BinaryOp_NotIdentical", 18, 1}},
        {"<=>", {"Expr_BinaryOp_Spaceship", 18, 1}},
        {"<", {"Expr_BinaryOp_Smaller", 19, 1}},
        {"<=", {"Expr_BinaryOp_SmallerOrEqual", 19, 1}},
        {">", {"Expr_BinaryOp_Greater", 19, 1}},
        {">=", {"Expr_BinaryOp_GreaterOrEqual", 19, 1}},
        {"<<", {"Expr_BinaryOp_ShiftLeft", 20, 0}},
        {">>", {"Expr_BinaryOp_ShiftRight", 20, 0}},
        {"+", {"Expr_BinaryOp_Plus", 21, 0}},
        {"-", {"Expr_BinaryOp_Minus", 21, 0}},
        {".", {"Expr_BinaryOp_Concat", 21, 0}},
        {"*", {"Expr_BinaryOp_Mul", 22, 0}},
        {"/", {"Expr_BinaryOp_Div", 22, 0}},
        {"%", {"Expr_BinaryOp_Mod", 22, 0}},
        {"**", {"Expr_BinaryOp_Pow", 26, 2}},
    };
    return table;
}

// Looked up by postfixExpr alone; an assignment never reaches the binary operators. The backslash
// in the last key keeps its question marks from being taken for a trigraph and doesn't change the
// string.
const std::unordered_map<std::string, std::string>& assignmentOperators() {
    static const std::unordered_map<std::string, std::string> table{
        {"=", "Expr_Assign"},
        {"+=", "Expr_AssignOp_Plus"},
        {"-=", "Expr_AssignOp_Minus"},
        {"*=", "Expr_AssignOp_Mul"},
        {"/=", "Expr_AssignOp_Div"},
        {".=", "Expr_AssignOp_Concat"},
        {"%=", "Expr_AssignOp_Mod"},
        {"&=", "Expr_AssignOp_BitwiseAnd"},
        {"|=", "Expr_AssignOp_BitwiseOr"},
        {"^=", "Expr_AssignOp_BitwiseXor"},
        {"<<=", "Expr_AssignOp_ShiftLeft"},
        {">>=", "Expr_AssignOp_ShiftRight"},
        {"**=", "Expr_AssignOp_Pow"},
        {"?\?=", "Expr_AssignOp_Coalesce"},
    };
    return table;
}

// These words are reserved too, so primary must look here before it refuses reserved words.
const std::unordered_map<std::string, std::string>& magicConstants() {
    static const std::unordered_map<std::string, std::string> table{
        {"__line__", "Scalar_MagicConst_Line"},     {"__file__", "Scalar_MagicConst_File"},
        {"__dir__", "Scalar_MagicConst_Dir"},       {"__function__", "Scalar_MagicConst_Function"},
        {"__class__", "Scalar_MagicConst_Class"},   {"__trait__", "Scalar_MagicConst_Trait"},
        {"__method__", "Scalar_MagicConst_Method"}, {"__namespace__", "Scalar_MagicConst_Namespace"}};
    return table;
}

// Expects the canonical name that castType returns, not the source spelling. Null means that there
// is no node for the cast, which unary turns into a syntax error.
const char* castNodeType(std::string_view canonical) {
    static const std::pair<std::string_view, const char*> table[] = {
        {"int", "Expr_Cast_Int"},       {"bool", "Expr_Cast_Bool"},   {"double", "Expr_Cast_Double"},
        {"string", "Expr_Cast_String"}, {"array", "Expr_Cast_Array"}, {"object", "Expr_Cast_Object"}};
    for (const auto& [c, t] : table)
        if (c == canonical) return t;
    return nullptr;
}

// Kinds that may stand before an assignment operator or beside ++ and --. Calls are among them, so
// f() = 1 passes the parser and gives an Expr_Assign; this is a test of the grammar and not of
// whether the target can be stored to.
const std::unordered_set<std::string>& writableKinds() {
    static const std::unordered_set<std::string> kinds{"Expr_Variable",
                                                       "Expr_ArrayDimFetch",
                                                       "Expr_PropertyFetch",
                                                       "Expr_NullsafePropertyFetch",
                                                       "Expr_StaticPropertyFetch",
                                                       "Expr_FuncCall",
                                                       "Expr_MethodCall",
                                                       "Expr_NullsafeMethodCall",
                                                       "Expr_StaticCall"};
    return kinds;
}

// What may follow a primary directly.
enum : unsigned { pfIndex = 1, pfMember = 2, pfStatic = 4, pfCall = 8, pfAll = 15 };

// start and end are the node's own tokens, ostart and oend include the parentheses around it. For
// ($a) at tokens 5 to 7, start and end are 6, ostart is 5 and oend is 7, so a difference means
// parentheses.
bool parenthesized(const nodePtr& n) { return n->ostart != n->start || n->oend != n->end; }
// Refuses ($a) = 1: postfixExpr doesn't take the assignment, expr finds no binary operator in "=",
// and the statement then fails on the missing semicolon.
bool writable(const nodePtr& n) { return writableKinds().contains(n->typ) && !parenthesized(n); }

// A slot holds either one node, which may be null, or a list. Kids are found by position, so an
// absent part is stored as one(nullptr) instead of being skipped, and an empty list stays distinct
// from an absent node.
slot one(nodePtr n) { return slot{std::move(n), {}, false}; }
slot many(std::vector<nodePtr> list) { return slot{nullptr, std::move(list), true}; }

// Thrown inside the parser only, caught by parse: the first error ends the parse.
struct Failure {
    Error error;
};

struct parser {
    // Kept by reference and indexed throughout, so the vector must stay in place and unchanged
    // while the parser lives. References to its tokens stay valid across consume, which many
    // methods rely on when they read t after moving on.
    const std::vector<token>& toks;
    // Indexes into toks of the tokens that matter to the grammar. pos counts in sig, whereas the
    // positions stored in nodes count in toks, so the skipped tokens can still be found from a
    // node.
    std::vector<std::size_t> sig;
    std::size_t pos = 0;
    int nesting = 0;

    explicit parser(const std::vector<token>& t) : toks(t) {
        for (std::size_t k = 0; k < toks.size(); ++k) {
            K kind = toks[k].kind;
            // Closing tags stay in, because they end a statement, and so does inline HTML, which
            // is a statement of its own.
            if (kind != K::tokOpenTag && kind != K::tokWhitespace && kind != K::tokComment && kind != K::tokDocComment)
                sig.push_back(k);
        }
    }

    // ---- Cursor ----

    const token& at(std::size_t ahead = 0) const {
        // Reading past the end gives this one shared empty token, so lookahead needs no bounds
        // check and the returned reference never dangles.
        static const token none{};
        return pos + ahead < sig.size() ? toks[sig[pos + ahead]] : none;
    }
    bool atEnd() const { return pos >= sig.size(); }
    // At the end this is toks.size(), which is not a valid index; code that looks up the token
    // must have ruled out the end.
    std::size_t index() const { return pos < sig.size() ? sig[pos] : toks.size(); }
    // The token consumed most recently. At least one must have been consumed, or pos - 1 wraps
    // around.
    std::size_t last() const { return sig[pos - 1]; }
    void consume() { ++pos; }
    bool isKind(K kind, std::size_t ahead = 0) const { return at(ahead).kind == kind; }
    bool isOp(std::string_view op, std::size_t ahead = 0) const {
        return at(ahead).kind == K::tokOp && at(ahead).text == op;
    }
    // The word must be given in lower case, since only the token's text is folded.
    bool isKeyword(std::string_view word, std::size_t ahead = 0) const {
        const token& t = at(ahead);
        return t.kind == K::tokName && lowerAscii(t.text) == word;
    }
    // A closing tag ends a statement just as a semicolon does, as in PHP.
    bool isSemicolon() const { return isOp(";") || isKind(K::tokCloseTag); }

    int line() const {
        if (!atEnd()) return at().line;
        if (toks.empty()) return 1;
        const token& t = toks.back();
        return t.line + static_cast<int>(std::count(t.text.begin(), t.text.end(), '\n'));
    }
    int lineOf(const nodePtr& n) const { return n->start < toks.size() ? toks[n->start].line : line(); }

    // Leaves the whole parse at once, through however many levels of recursion; parse turns the
    // Failure into its error result.
    [[noreturn]] void fail(Error e) const { throw Failure{std::move(e)}; }
    [[noreturn]] void unexpected() const {
        if (atEnd()) fail(Error::syntax("Syntax error, unexpected EOF", line()));
        fail(Error::syntax("Syntax error, unexpected '" + std::string(at().text) + "'", at().line));
    }
    [[noreturn]] void unsupported(std::string what) const { fail(Error::unsupported(std::move(what), line())); }

    // Returns the index in toks of the consumed token, which callers use as the end of the node
    // they are building.
    std::size_t expectOp(std::string_view op) {
        if (!isOp(op)) unexpected();
        std::size_t k = index();
        consume();
        return k;
    }
    std::size_t expectSemicolon() {
        if (!isSemicolon()) unexpected();
        std::size_t k = index();
        consume();
        return k;
    }

    // One level deeper; every cycle of the grammar passes through expr or statement.
    struct Deeper {
        parser& p;
        explicit Deeper(parser& parent) : p(parent) {
            // If this throws, the destructor doesn't run and nesting stays raised. That does no
            // harm, because the first failure ends the parse.
            if (++p.nesting > maxNesting)
                p.fail(Error::unsupported("code nested more than " + std::to_string(maxNesting) + " levels deep",
                                          p.line()));
        }
        ~Deeper() { --p.nesting; }
    };

    // Builds every node, so that the depth limit can't be bypassed at creation. start and end are
    // inclusive token indexes; the outer pair begins equal to them and is widened later if
    // parentheses surround the node.
    nodePtr mk(std::string typ, std::size_t start, std::size_t end, std::vector<slot> kids = {}) const {
        auto n = std::make_shared<node>();
        n->typ = std::move(typ);
        n->start = n->ostart = start;
        n->end = n->oend = end;
        unsigned depth = 0;
        for (const slot& s : kids) {
            if (s.one) depth = std::max(depth, s.one->depth);
            for (const nodePtr& k : s.list)
                if (k) depth = std::max(depth, k->depth);
        }
        // One more than the deepest kid, with absent kids ignored: in 1 + 2 both numbers have
        // depth 1 and the sum has depth 2.
        n->depth = depth + 1;
        if (n->depth > maxTreeDepth)
            fail(Error::unsupported("code nested more than " + std::to_string(maxTreeDepth) + " levels deep",
                                    start < toks.size() ? toks[start].line : line()));
        n->kids = std::move(kids);
        return n;
    }

    // A node of the current token alone; the token is consumed.
    nodePtr leaf(const char* typ, std::string str = {}) {
        // The index is taken before the token is consumed. Callers that pass the token's text do
        // so as an argument, which is evaluated while the token is still the current one.
        std::size_t k = index();
        consume();
        nodePtr n = mk(typ, k, k);
        n->str = std::move(str);
        return n;
    }
    // Drops the leading $. Valid only while the current token is a variable.
    std::string variableName() const { return std::string(at().text.substr(1)); }

    // ---- Statements ----

    std::vector<nodePtr> statements(bool fileLevel, bool inBlock) {
        // fileLevel admits use, const and namespace statements. inBlock makes a closing brace end
        // the list, unconsumed so that the caller can record its position, and makes the end of
        // the file an error. The body of a braced namespace sets both.
        std::vector<nodePtr> out;
        bool otherSeen = false;
        while (true) {
            if (atEnd()) {
                if (inBlock) unexpected();
                break;
            }
            if (inBlock && isOp("}")) break;
            std::vector<nodePtr> got = statement(fileLevel);
            if (fileLevel && !inBlock) {
                // Flag 8 marks a declare that follows some other statement; it is recorded here
                // and not refused. Several declares in a row stay unmarked, but an empty statement
                // counts as another one, so in ;declare(a=1); the declare is marked.
                for (const nodePtr& n : got)
                    if (n->typ == "Stmt_Declare" && otherSeen) n->flags |= 8;
                if (!(got.size() == 1 && got[0]->typ == "Stmt_Declare")) otherSeen = true;
            }
            out.insert(out.end(), got.begin(), got.end());
        }
        return out;
    }

    // Returns a list because one statement of source can give none, as a lone semicolon does, or
    // many, as a block does.
    std::vector<nodePtr> statement(bool fileLevel) {
        Deeper d(*this);
        const token& t = at();
        if (t.kind == K::tokInlineHTML) {
            std::size_t k = index();
            consume();
            nodePtr n = mk("Stmt_InlineHTML", k, k);
            n->str = std::string(t.text);
            return {n};
        }
        if (isSemicolon()) {
            consume();
            return {};
        }
        if (isOp("{")) {
            consume();
            // A block gets no node of its own: its statements are spliced into the surrounding
            // list. Passing false for fileLevel refuses use, const and namespace inside it.
            std::vector<nodePtr> body = statements(false, true);
            expectOp("}");
            return body;
        }
        if (t.kind == K::tokName) {
            std::string word = lowerAscii(t.text);
            if (auto u = unsupportedStatements().find(word); u != unsupportedStatements().end()) unsupported(u->second);
            if (word == "if") return {ifStatement()};
            if (word == "use") {
                if (!fileLevel) unexpected();
                return {use()};
            }
            // enum is not a reserved word, so it takes a following name to make a declaration; a
            // call such as enum(1) stays an expression.
            if (word == "enum" && isKind(K::tokName, 1)) unsupported("classes");
            if (word == "const") {
                if (!fileLevel) unexpected();
                return {constStatement()};
            }
            if (word == "return") return {returnStatement()};
            // Without a variable after it, static may begin static::f() or a static closure, which
            // are left to the expression parser.
            if (word == "static" && isKind(K::tokVariable, 1)) unsupported("static variables");
            if (word == "declare") return {declare()};
            // A name after function, or after function &, makes a declaration. Otherwise it is a
            // closure and falls through to expr.
            if (word == "function" && (isKind(K::tokName, 1) || (isOp("&", 1) && isKind(K::tokName, 2))))
                unsupported("function declarations");
            if (word == "readonly" && isKind(K::tokName, 1)) unsupported("classes");
            if (word == "namespace") {
                if (!fileLevel) unexpected();
                return {namespaceStatement()};
            }
            // Reserved words are exempt, so that a stray else: or default: is reported as a syntax
            // error and not as a label.
            if (isOp(":", 1) && !reserved(word)) unsupported("goto labels");
        }
        nodePtr e = expr(0);
        std::size_t end = expectSemicolon();
        // Begins at ostart, so that a parenthesis opening the statement belongs to it.
        return {mk("Stmt_Expression", e->ostart, end, {one(e)})};
    }

    // The body of one if branch, in brace or colon syntax.
    std::vector<nodePtr> branchBody(bool colon) {
        // Brace syntax takes exactly one statement, which may be a block. Colon syntax collects
        // statements up to elseif, else or endif and leaves that word for ifStatement.
        if (!colon) return statement(false);
        expectOp(":");
        std::vector<nodePtr> body;
        while (!isKeyword("elseif") && !isKeyword("else") && !isKeyword("endif")) {
            if (atEnd()) unexpected();
            std::vector<nodePtr> got = statement(false);
            body.insert(body.end(), got.begin(), got.end());
        }
        return body;
    }

    nodePtr ifStatement() {
        std::size_t start = index();
        consume();
        nodePtr cond = parenthesizedExpr();
        // The first branch settles the syntax for the whole statement. Later branches get the same
        // flag, so branchBody demands a colon after else if the if had one, and a colon is
        // unexpected there if it had none.
        bool colon = isOp(":");
        std::vector<nodePtr> body = branchBody(colon);
        std::vector<nodePtr> elseifs;
        while (isKeyword("elseif")) {
            std::size_t s = index();
            consume();
            nodePtr c = parenthesizedExpr();
            std::vector<nodePtr> b = branchBody(colon);
            elseifs.push_back(mk("Stmt_ElseIf", s, last(), {one(c), many(std::move(b))}));
        }
        nodePtr elseNode;
        // In brace syntax, else if is not an elseif: the branch body is a nested if statement, so
        // the tree shows a Stmt_Else holding a Stmt_If. In colon syntax the colon is expected
        // right after else, so else if is refused.
        if (isKeyword("else")) {
            std::size_t s = index();
            consume();
            std::vector<nodePtr> b = branchBody(colon);
            elseNode = mk("Stmt_Else", s, last(), {many(std::move(b))});
        }
        // Without endif, the statement ends where its last branch ended; with it, at the semicolon
        // after endif.
        std::size_t end = last();
        if (colon) {
            if (!isKeyword("endif")) unexpected();
            consume();
            end = expectSemicolon();
        }
        return mk("Stmt_If", start, end, {one(cond), many(std::move(body)), many(std::move(elseifs)), one(elseNode)});
    }

    nodePtr returnStatement() {
        std::size_t start = index();
        consume();
        nodePtr value;
        if (!isSemicolon()) value = expr(0);
        std::size_t end = expectSemicolon();
        // A bare return keeps its slot, holding null.
        return mk("Stmt_Return", start, end, {one(value)});
    }

    nodePtr namespaceStatement() {
        std::size_t start = index();
        consume();
        std::vector<std::string> parts;
        bool named = false;
        if ((isKind(K::tokName) && !reserved(at().text)) || isKind(K::tokQualifiedName)) {
            auto pieces = php::Explode("\\", at().text);
            parts.assign(pieces.begin(), pieces.end());
            named = true;
            consume();
            if (isSemicolon()) {
                std::size_t end = expectSemicolon();
                // The body is left empty here and flag 4 marks the semicolon form;
                // handleNamespaces later moves the statements that follow into this list.
                nodePtr n = mk("Stmt_Namespace", start, end, {many({})});
                n->parts = std::move(parts);
                n->flags |= 4;
                return n;
            }
        }
        expectOp("{");
        // Nested namespaces are parsed first and refused afterwards, so a syntax error inside the
        // body is reported ahead of the nesting error.
        std::vector<nodePtr> inner = statements(true, true);
        std::size_t end = expectOp("}");
        for (const nodePtr& s : inner)
            if (s->typ == "Stmt_Namespace")
                fail(Error::syntax("Namespace declarations cannot be nested", toks[s->start].line));
        // For an unnamed namespace the parts stay empty.
        nodePtr n = mk("Stmt_Namespace", start, end, {many(std::move(inner))});
        if (named) n->parts = std::move(parts);
        return n;
    }

    bool useNameStart() const {
        return (isKind(K::tokName) && !reserved(at().text)) || isKind(K::tokQualifiedName) ||
               isKind(K::tokFullyQualifiedName);
    }

    nodePtr use() {
        std::size_t start = index();
        consume();
        std::string kind;
        if (isKeyword("function") || isKeyword("const")) {
            kind = lowerAscii(at().text);
            consume();
        }
        std::vector<useItem> items;
        while (true) {
            if (!useNameStart()) unexpected();
            // Group form. Three tokens are consumed: the prefix, the backslash and the brace. use
            // A\{B, C as D}; then gives A\B with the alias B and A\C with the alias D.
            if (isKind(K::tokBackslash, 1) && isOp("{", 2)) {
                std::string_view prefix = at().text;
                if (prefix.starts_with('\\')) prefix.remove_prefix(1);
                std::string pre = std::string(prefix) + "\\";
                consume();
                consume();
                consume();
                while (!isOp("}")) {
                    std::string itemKind = kind;
                    // An item may name its own kind only if the statement as a whole has none, so
                    // a kind inside use function A\{...} is refused by useItemAt.
                    if (kind.empty() && (isKeyword("function") || isKeyword("const"))) {
                        itemKind = lowerAscii(at().text);
                        consume();
                    }
                    items.push_back(useItemAt(itemKind, pre));
                    // A comma may follow the last item, because the loop tests for the closing
                    // brace again.
                    if (!isOp(",")) break;
                    consume();
                }
                expectOp("}");
                // The group ends the list; a comma after its brace fails at the semicolon check.
                break;
            }
            items.push_back(useItemAt(kind, ""));
            if (!isOp(",")) break;
            consume();
        }
        std::size_t end = expectSemicolon();
        // The items are kept in uses and not as kids, so a walk over kids doesn't meet them.
        nodePtr n = mk("Stmt_Use", start, end);
        n->uses = std::move(items);
        return n;
    }

    useItem useItemAt(const std::string& kind, const std::string& prefix) {
        // A leading backslash is accepted outside a group only, since inside one the prefix
        // already gives the start of the name.
        bool ok = (isKind(K::tokName) && !reserved(at().text)) || isKind(K::tokQualifiedName) ||
                  (isKind(K::tokFullyQualifiedName) && prefix.empty());
        if (!ok) unexpected();
        std::string_view text = at().text;
        if (text.starts_with('\\')) text.remove_prefix(1);
        std::string name = prefix + std::string(text);
        consume();
        std::string alias;
        if (isKeyword("as")) {
            consume();
            if (!isKind(K::tokName) || reserved(at().text)) unexpected();
            alias = std::string(at().text);
            int aliasLine = at().line;
            consume();
            std::string lower = lowerAscii(alias);
            if (lower == "self" || lower == "parent")
                fail(Error::syntax(
                    "Cannot use " + name + " as " + alias + " because '" + alias + "' is a special class name",
                    aliasLine));
        } else {
            // The alias defaults to the last segment: A\B\C is known as C, and a name without a
            // backslash as itself.
            std::size_t bs = name.rfind('\\');
            alias = bs == std::string::npos ? name : name.substr(bs + 1);
        }
        return useItem{kind, std::move(name), std::move(alias)};
    }

    nodePtr constStatement() {
        std::size_t start = index();
        consume();
        std::vector<nodePtr> consts;
        while (true) {
            if (!isKind(K::tokName)) unexpected();
            std::size_t nameIdx = index();
            std::string name(at().text);
            consume();
            expectOp("=");
            nodePtr value = expr(0);
            // Ends at the value's oend, so parentheses around the value are counted in.
            nodePtr c = mk("Const", nameIdx, value->oend, {one(value)});
            c->str = std::move(name);
            consts.push_back(c);
            if (isOp(",")) {
                consume();
                continue;
            }
            // The loop leaves only here, or by a failure; a comma always demands another constant.
            std::size_t end = expectSemicolon();
            return mk("Stmt_Const", start, end, {many(std::move(consts))});
        }
    }

    nodePtr declare() {
        std::size_t start = index();
        consume();
        expectOp("(");
        std::vector<nodePtr> pairs;
        while (true) {
            if (!isKind(K::tokName) || reserved(at().text)) unexpected();
            std::size_t keyIdx = index();
            std::string key(at().text);
            consume();
            expectOp("=");
            nodePtr value = expr(0);
            nodePtr p = mk("Stmt_DeclareDeclare", keyIdx, value->oend, {one(value)});
            p->str = std::move(key);
            pairs.push_back(p);
            if (isOp(",")) {
                consume();
                continue;
            }
            expectOp(")");
            break;
        }
        // declare(...) must be closed by a semicolon or a closing tag. The forms that wrap
        // statements, with a brace or a colon, end up here.
        if (!isSemicolon()) unsupported("declare blocks");
        std::size_t end = index();
        consume();
        return mk("Stmt_Declare", start, end, {many(std::move(pairs))});
    }

    // ---- Expressions ----

    nodePtr expr(int minPrec) {
        Deeper d(*this);
        // Precedence climbing: one operand is read, then operators are taken for as long as they
        // bind at least as tightly as minPrec. In 1 + 2 * 3 the right side of + is read with
        // expr(22), which takes 2 * 3; in 1 - 2 - 3 it stops at the second minus, and the loop
        // builds (1 - 2) - 3.
        nodePtr left = unary();
        // The level of the non-associative operator just built on the left, or -1. It is what
        // refuses a second operator of the same level.
        int lastPrec = -1;
        while (true) {
            if (isOp("?")) {
                if (minPrec > 11) break;
                consume();
                nodePtr then;
                if (!isOp(":")) then = expr(0);
                expectOp(":");
                // Reading the last part at 12 leaves a following ? to this loop, so a ? b : c ? d
                // : e groups as (a ? b : c) ? d : e. The middle part stands between delimiters and
                // may be any expression; in the short form a ?: b its slot is null.
                nodePtr otherwise = expr(12);
                left = mk("Expr_Ternary", left->ostart, otherwise->oend, {one(left), one(then), one(otherwise)});
                lastPrec = -1;
                continue;
            }
            if (isKeyword("instanceof")) {
                if (minPrec > 24) break;
                if (lastPrec == 24) unexpected();
                consume();
                // The right side is a class reference and not an operand, so a bare name there is
                // a class and not a constant.
                nodePtr cls = classReference();
                left = mk("Expr_Instanceof", left->ostart, cls->oend, {one(left), one(cls)});
                lastPrec = 24;
                continue;
            }
            const token& t = at();
            std::string key;
            if (t.kind == K::tokName) {
                key = lowerAscii(t.text);
                // Any other word ends the expression and is left for the caller, as is a token
                // that is neither a word nor an operator.
                if (key != "or" && key != "and" && key != "xor") break;
            } else if (t.kind == K::tokOp) {
                key = std::string(t.text);
            } else {
                break;
            }
            auto op = binaryOperators().find(key);
            if (op == binaryOperators().end() || op->second.prec < minPrec) break;
            const binaryOp& b = op->second;
            // 1 < 2 < 3 is refused, because 19 meets 19. 1 < 2 == 3 passes, because == is at 18,
            // and becomes (1 < 2) == 3.
            if (b.assoc == 1 && b.prec == lastPrec) unexpected();
            consume();
            // A left-associative or non-associative operator reads its right side one level
            // higher, a right-associative one at its own level. So 2 ** 3 ** 2 is read as 2 ** (3
            // ** 2).
            nodePtr right = expr(b.assoc == 2 ? b.prec : b.prec + 1);
            left = mk(b.typ, left->ostart, right->oend, {one(left), one(right)});
            lastPrec = b.assoc == 1 ? b.prec : -1;
        }
        return left;
    }

    // prec decides how much the prefix covers. The sign at 25 takes in ** at 26, so -2 ** 2 is -(2
    // ** 2). ! at 23 takes in instanceof at 24 but stops at == at 18, so !$a == $b is (!$a) == $b.
    nodePtr prefixed(const char* typ, int prec) {
        std::size_t start = index();
        consume();
        nodePtr operand = expr(prec);
        return mk(typ, start, operand->oend, {one(operand)});
    }

    // Reads one operand together with its prefixes. Words that aren't prefixes, and operators such
    // as the opening parenthesis, fall through to postfixExpr and on to primary.
    nodePtr unary() {
        const token& t = at();
        if (t.kind == K::tokName) {
            std::string word = lowerAscii(t.text);
            // static is tested with the word after it, so that static::f() still reaches primary.
            if (word == "fn" || word == "function" ||
                (word == "static" && (isKeyword("function", 1) || isKeyword("fn", 1))))
                return closure();
            if (word == "new") return newExpr();
            if (word == "match") return match();
            if (word == "print") return prefixed("Expr_Print", 6);
            if (word == "throw") return prefixed("Expr_Throw", 2);
            if (word == "clone") return prefixed("Expr_Clone", 28);
            if (word == "include" || word == "include_once" || word == "require" || word == "require_once")
                return prefixed("Expr_Include", 3);
            if (word == "yield") unsupported("yield");
        }
        if (t.kind == K::tokCast) {
            // Cuts off the parentheses, then the blanks inside them: "( INT )" becomes "INT",
            // which is lowered before castType sees it.
            std::string_view inner = t.text.substr(1, t.text.size() - 2);
            while (!inner.empty() && (inner.front() == ' ' || inner.front() == '\t')) inner.remove_prefix(1);
            while (!inner.empty() && (inner.back() == ' ' || inner.back() == '\t')) inner.remove_suffix(1);
            const char* canonical = castType(lowerAscii(inner));
            const char* typ = canonical ? castNodeType(canonical) : nullptr;
            if (!typ) unexpected();  // the lexer refuses every other cast
            return prefixed(typ, 25);
        }
        if (t.kind == K::tokOp) {
            if (t.text == "++" || t.text == "--") {
                std::size_t start = index();
                const char* typ = t.text == "++" ? "Expr_PreInc" : "Expr_PreDec";
                consume();
                // Takes a variable with its whole chain and not any operand, so ++5 and ++($a) are
                // syntax errors.
                nodePtr v = variable();
                return mk(typ, start, v->oend, {one(v)});
            }
            if (t.text == "-") return prefixed("Expr_UnaryMinus", 25);
            if (t.text == "+") return prefixed("Expr_UnaryPlus", 25);
            if (t.text == "~") return prefixed("Expr_BitwiseNot", 25);
            if (t.text == "@") return prefixed("Expr_ErrorSuppress", 25);
            if (t.text == "!") return prefixed("Expr_BooleanNot", 23);
        }
        return postfixExpr();
    }

    // Assignments are handled here, below the unary operators, because their left side must be a
    // variable and not a general operand. That is why !$a = f() reads as !($a = f()) even though !
    // binds tighter than an assignment.
    nodePtr postfixExpr() {
        auto [base, set] = primary();
        nodePtr n = postfix(base, set);
        if (isKind(K::tokOp)) {
            auto assign = assignmentOperators().find(std::string(at().text));
            // list(...) and an unparenthesized [...] can be unpacked into. An array(...) lacks
            // flag 4 and can't.
            bool destructuring =
                n->typ == "Expr_List" || (n->typ == "Expr_Array" && (n->flags & 4) && !parenthesized(n));
            // The compound operators need a writable target, so [$a] += $b is refused; unpacking
            // works with a plain = alone.
            if (assign != assignmentOperators().end() && (writable(n) || (assign->first == "=" && destructuring))) {
                consume();
                // The source of a reference must itself be writable. Unpacking is exempt, so [$a]
                // = &$b fails at the &.
                if (assign->first == "=" && !destructuring && isOp("&")) {
                    consume();
                    nodePtr source = variable();
                    return mk("Expr_AssignRef", n->ostart, source->oend, {one(n), one(source)});
                }
                nodePtr value = expr(10);
                return mk(assign->second, n->ostart, value->oend, {one(n), one(value)});
            }
        }
        // A list() that isn't assigned to has no meaning as a value. Nested ones don't come
        // through here, because arrayPair calls list directly.
        if (n->typ == "Expr_List") unexpected();
        if ((isOp("++") || isOp("--")) && writable(n)) {
            const char* typ = isOp("++") ? "Expr_PostInc" : "Expr_PostDec";
            std::size_t end = index();
            consume();
            return mk(typ, n->ostart, end, {one(n)});
        }
        return n;
    }

    // Used where the grammar demands something that can be written to: reference sources, ++ and
    // --, and {$...} in strings. It goes to primary without passing expr, so it counts its own
    // nesting level.
    nodePtr variable() {
        Deeper d(*this);
        auto [base, set] = primary();
        nodePtr n = postfix(base, set);
        if (!writable(n)) unexpected();
        return n;
    }

    nodePtr stringNode(const token& t, std::size_t k) {
        auto value = stringLiteralValue(t.text, false);
        // Decoding here makes a malformed literal fail the parse, at the line where the string
        // begins.
        if (!value) fail(Error::syntax(value.error(), t.line));
        nodePtr n = mk("Scalar_String", k, k);
        n->str = std::move(*value);
        return n;
    }

    // Reads the innermost operand and says, as a bit mask, what may follow it directly. postfix
    // enforces the mask, so a number, with the mask 0, can't be indexed or called.
    std::pair<nodePtr, unsigned> primary() {
        const token& t = at();
        std::size_t k = index();
        switch (t.kind) {
        case K::tokName: {
            std::string word = lowerAscii(t.text);
            // Must come before the test for reserved words, which contain these as well.
            if (auto m = magicConstants().find(word); m != magicConstants().end()) {
                consume();
                return {mk(m->second, k, k), pfIndex | pfMember};
            }
            if (word == "exit" || word == "die") {
                consume();
                // exit and die work without parentheses; the argument slot is null both then and
                // for exit().
                if (!isOp("(")) return {mk("Expr_Exit", k, k, {one(nullptr)}), 0};
                consume();
                nodePtr arg;
                if (!isOp(")")) arg = expr(0);
                std::size_t end = expectOp(")");
                return {mk("Expr_Exit", k, end, {one(arg)}), 0};
            }
            if (word == "eval" || word == "empty") {
                consume();
                // parenthesizedList reads at least one expression or fails, so list[0] exists.
                auto [list, end] = parenthesizedList(false);
                return {mk(word == "eval" ? "Expr_Eval" : "Expr_Empty", k, end, {one(list[0])}), 0};
            }
            if (word == "isset") {
                consume();
                auto [list, end] = parenthesizedList(true);
                return {mk("Expr_Isset", k, end, {many(std::move(list))}), 0};
            }
            if (word == "list") return {list(), 0};
            // array without a parenthesis falls through to the test for reserved words and is
            // refused.
            if (word == "array" && isOp("(", 1)) return {array(false), pfAll};
            if (word == "static" && isOp("::", 1)) {
                consume();
                nodePtr n = mk("Name", k, k);
                n->parts = {std::string(t.text)};
                return {n, pfStatic};
            }
            if (reserved(word)) unexpected();
            return name();
        }
        case K::tokQualifiedName:
        case K::tokFullyQualifiedName:
        case K::tokRelativeName: return name();
        case K::tokVariable: return {leaf("Expr_Variable", variableName()), pfAll};
        case K::tokInt:
            if (invalidOctal(t.text)) fail(Error::syntax("Invalid numeric literal", t.line));
            // Numbers keep their source text; turning it into a value is left to the reader of the
            // tree.
            return {leaf("Scalar_LNumber", std::string(t.text)), 0};
        case K::tokFloat: return {leaf("Scalar_DNumber", std::string(t.text)), 0};
        case K::tokString: {
            consume();
            return {stringNode(t, k), pfAll};
        }
        case K::tokHeredocStart: return {heredoc(), 0};
        case K::tokDoubleQuote: return {encapsedString(), pfAll};
        case K::tokOp:
            if (t.text == "(") {
                consume();
                // Parentheses leave no node and merely widen the outer range; with ((1)) the
                // outermost pair is written last and wins. Everything may follow them, so (f)(1)
                // is a call.
                nodePtr inner = expr(0);
                std::size_t close = expectOp(")");
                inner->ostart = k;
                inner->oend = close;
                return {inner, pfAll};
            }
            if (t.text == "[") return {array(true), pfAll};
            if (t.text == "$") unsupported("variable variables");
            break;
        default: break;
        }
        unexpected();
    }

    // Takes the kind of the name from the token and stores the segments without the leading
    // marker. The caller must have checked that the token is a name, because nothing is tested
    // here.
    nodePtr nameNode() {
        const token& t = at();
        std::size_t k = index();
        consume();
        std::string_view text = t.text;
        const char* typ = "Name";
        if (t.kind == K::tokFullyQualifiedName) {
            typ = "Name_FullyQualified";
            text.remove_prefix(1);
        } else if (t.kind == K::tokRelativeName) {
            typ = "Name_Relative";
            // Ten is the length of "namespace\", so namespace\A\B leaves the parts A and B.
            text.remove_prefix(10);
        }
        nodePtr n = mk(typ, k, k);
        auto pieces = php::Explode("\\", text);
        n->parts.assign(pieces.begin(), pieces.end());
        return n;
    }

    // What follows decides the meaning of a name: a parenthesis makes it a function, a double
    // colon a class, and anything else a constant.
    std::pair<nodePtr, unsigned> name() {
        nodePtr n = nameNode();
        if (isOp("(")) {
            auto [arguments, end] = args();
            return {mk("Expr_FuncCall", n->ostart, end, {one(n), many(std::move(arguments))}), pfAll};
        }
        if (isOp("::")) return {n, pfStatic};
        return {mk("Expr_ConstFetch", n->start, n->end, {one(n)}), pfIndex | pfMember};
    }

    // Wraps the node once per turn, so $a->b[0]() becomes a call of a fetch of a property. set
    // starts as the mask from primary and is replaced after each step by what may follow the new
    // node.
    nodePtr postfix(nodePtr n, unsigned set) {
        while (true) {
            if ((set & pfIndex) && isOp("[")) {
                consume();
                nodePtr index;
                // Empty brackets, as in $a[] = 1, leave the index slot null.
                if (!isOp("]")) index = expr(0);
                std::size_t end = expectOp("]");
                n = mk("Expr_ArrayDimFetch", n->ostart, end, {one(n), one(index)});
                set = pfAll;
            } else if ((set & pfIndex) && isOp("{")) {
                // A brace directly after an indexable value is the old offset syntax. It can't be
                // confused with a block, because conditions and match subjects are read by
                // parenthesizedExpr, which doesn't return here after the closing parenthesis.
                unsupported("string offsets with braces");
            } else if ((set & pfMember) && (isOp("->") || isOp("?->"))) {
                bool nullsafe = isOp("?->");
                consume();
                nodePtr name = member();
                // A parenthesis makes a method call at once. The property is not fetched first and
                // then called; that takes ($a->b)(), where the parentheses end the fetch.
                if (isOp("(")) {
                    auto [arguments, end] = args();
                    n = mk(nullsafe ? "Expr_NullsafeMethodCall" : "Expr_MethodCall", n->ostart, end,
                           {one(n), one(name), many(std::move(arguments))});
                } else {
                    n = mk(nullsafe ? "Expr_NullsafePropertyFetch" : "Expr_PropertyFetch", n->ostart, name->end,
                           {one(n), one(name)});
                }
                set = pfAll;
            } else if ((set & pfStatic) && isOp("::")) {
                consume();
                const token& t = at();
                std::size_t k = index();
                // Four forms are told apart by the token and by a following parenthesis: A::$b()
                // and A::b() are calls, A::$b a property and A::b a constant. Reserved words are
                // accepted as names here, which lets A::class through.
                if (t.kind == K::tokVariable || t.kind == K::tokName) {
                    consume();
                    bool isVar = t.kind == K::tokVariable;
                    if (isOp("(")) {
                        nodePtr name = mk(isVar ? "Expr_Variable" : "Identifier", k, k);
                        name->str = std::string(isVar ? t.text.substr(1) : t.text);
                        auto [arguments, end] = args();
                        n = mk("Expr_StaticCall", n->ostart, end, {one(n), one(name), many(std::move(arguments))});
                        set = pfAll;
                    } else if (isVar) {
                        nodePtr name = mk("VarLikeIdentifier", k, k);
                        name->str = std::string(t.text.substr(1));
                        n = mk("Expr_StaticPropertyFetch", n->ostart, k, {one(n), one(name)});
                        set = pfAll;
                    } else {
                        nodePtr name = mk("Identifier", k, k);
                        name->str = std::string(t.text);
                        n = mk("Expr_ClassConstFetch", n->ostart, k, {one(n), one(name)});
                        // No call bit: a parenthesis after the name has already been taken by the
                        // call branch.
                        set = pfIndex | pfMember | pfStatic;
                    }
                } else if (isOp("{") || isOp("$")) {
                    unsupported("dynamic static access");
                } else {
                    unexpected();
                }
            } else if ((set & pfCall) && isOp("(")) {
                auto [arguments, end] = args();
                n = mk("Expr_FuncCall", n->ostart, end, {one(n), many(std::move(arguments))});
                set = pfAll;
            } else {
                return n;
            }
        }
    }

    nodePtr member() {
        // Any word will do after the arrow, reserved ones included, so $a->list is a property.
        if (isKind(K::tokName)) return leaf("Identifier", std::string(at().text));
        if (isKind(K::tokVariable)) return leaf("Expr_Variable", variableName());
        if (isOp("{")) unsupported("dynamic property names");
        unexpected();
    }

    std::pair<std::vector<nodePtr>, std::size_t> args() {
        // Returns the arguments with the index of the closing parenthesis, which ends the caller's
        // node.
        expectOp("(");
        std::vector<nodePtr> list;
        // f(...) makes a callable and doesn't call. The placeholder is the only entry, because the
        // loop below then finds the closing parenthesis at once.
        if (isOp("...") && isOp(")", 1)) {
            std::size_t k = index();
            consume();
            list.push_back(mk("VariadicPlaceholder", k, k));
        }
        while (!isOp(")")) {
            std::size_t start = index();
            nodePtr arg;
            if (isOp("...")) {
                consume();
                nodePtr v = expr(0);
                arg = mk("Arg", start, v->oend, {one(v)});
                // Flag 2 marks an unpacked argument, as it marks a spread array item.
                arg->flags = 2;
            } else if (isOp("&")) {
                unsupported("call-time pass-by-reference");
            } else if (isKind(K::tokName) && isOp(":", 1)) {
                std::string name(at().text);
                consume();
                consume();
                nodePtr v = expr(0);
                arg = mk("Arg", start, v->oend, {one(v)});
                arg->str = std::move(name);
            } else {
                nodePtr v = expr(0);
                arg = mk("Arg", v->ostart, v->oend, {one(v)});
            }
            list.push_back(arg);
            // A comma before the closing parenthesis is fine, because the loop condition ends the
            // list there.
            if (!isOp(",")) break;
            consume();
        }
        std::size_t end = expectOp(")");
        return {std::move(list), end};
    }

    std::pair<std::vector<nodePtr>, std::size_t> parenthesizedList(bool manyItems) {
        expectOp("(");
        // The first expression is required, so the returned list is never empty. isset takes more,
        // with an optional trailing comma; eval and empty take exactly this one.
        std::vector<nodePtr> list{expr(0)};
        if (manyItems) {
            while (isOp(",")) {
                consume();
                if (isOp(")")) break;
                list.push_back(expr(0));
            }
        }
        std::size_t end = expectOp(")");
        return {std::move(list), end};
    }

    nodePtr array(bool shortForm) {
        std::size_t start = index();
        consume();
        if (!shortForm) consume();  // the "(" primary saw
        std::string_view closer = shortForm ? "]" : ")";
        std::vector<nodePtr> items = arrayPairs(closer);
        // arrayPairs reports an empty slot after the last comma, so [1,] gives an item and a null,
        // and [] a single null. Dropping one null at the end repairs both. Holes elsewhere, as in
        // [, $a], stay null.
        if (!items.empty() && !items.back()) items.pop_back();
        std::size_t end = expectOp(closer);
        nodePtr n = mk("Expr_Array", start, end, {many(std::move(items))});
        // Tells [...] from array(...); postfixExpr allows unpacking into the short form alone.
        if (shortForm) n->flags = 4;
        return n;
    }

    nodePtr list() {
        Deeper d(*this);  // lists nest without passing through expr
        std::size_t start = index();
        consume();
        expectOp("(");
        // Unlike array, this keeps a null at the end: list($a, ) has two items, the second of them
        // null.
        std::vector<nodePtr> items = arrayPairs(")");
        std::size_t end = expectOp(")");
        return mk("Expr_List", start, end, {many(std::move(items))});
    }

    std::vector<nodePtr> arrayPairs(std::string_view closer) {
        // Gives one entry per slot between commas, null for an empty one, and so at least one
        // entry even for empty brackets. The closer is left for the caller.
        std::vector<nodePtr> items;
        while (true) {
            if (isOp(",") || isOp(closer))
                items.push_back(nullptr);
            else
                items.push_back(arrayPair());
            if (!isOp(",")) return items;
            consume();
        }
    }

    // The slots of an item are key and value in that order, with a null key where the source has
    // none. Flag 1 marks a value taken by reference, flag 2 a spread.
    nodePtr arrayPair() {
        std::size_t start = index();
        if (isOp("&")) {
            consume();
            nodePtr v = variable();
            nodePtr item = mk("Expr_ArrayItem", start, v->oend, {one(nullptr), one(v)});
            item->flags = 1;
            return item;
        }
        if (isOp("...")) {
            consume();
            nodePtr v = expr(0);
            nodePtr item = mk("Expr_ArrayItem", start, v->oend, {one(nullptr), one(v)});
            item->flags = 2;
            return item;
        }
        // Goes to list directly; by way of expr it would reach postfixExpr, which refuses a list()
        // that no = follows.
        if (isKeyword("list")) {
            nodePtr v = list();
            return mk("Expr_ArrayItem", v->ostart, v->oend, {one(nullptr), one(v)});
        }
        nodePtr first = expr(0);
        if (!isOp("=>")) return mk("Expr_ArrayItem", first->ostart, first->oend, {one(nullptr), one(first)});
        consume();
        unsigned flags = 0;
        nodePtr value;
        if (isOp("&")) {
            consume();
            value = variable();
            flags = 1;
        } else if (isKeyword("list")) {
            value = list();
        } else {
            value = expr(0);
        }
        nodePtr item = mk("Expr_ArrayItem", first->ostart, value->oend, {one(first), one(value)});
        item->flags = flags;
        return item;
    }

    // ---- Interpolated strings and heredocs ----

    nodePtr heredoc() {
        // Has three shapes: no body, a body of one plain text, and a body with variables in it.
        // The first two become an ordinary Scalar_String, so a reader of the tree needn't know how
        // the string was written.
        const token& opener = at();
        std::size_t start = index();
        int openLine = opener.line;
        consume();
        auto value = [&](std::string_view body, const token& closer) {
            // The closer's text is passed along with the body, because in PHP its indentation is
            // removed from the lines of the body.
            auto v = docStringValue(opener.text, body, closer.text, false);
            if (!v) fail(Error::syntax(v.error(), openLine));
            return std::move(*v);
        };
        if (isKind(K::tokHeredocEnd)) {
            const token& closer = at();
            std::size_t end = index();
            consume();
            nodePtr n = mk("Scalar_String", start, end);
            n->str = value({}, closer);
            return n;
        }
        if (isKind(K::tokHeredocText) && isKind(K::tokHeredocEnd, 1)) {
            std::string_view body = at().text;
            consume();
            const token& closer = at();
            std::size_t end = index();
            consume();
            nodePtr n = mk("Scalar_String", start, end);
            n->str = value(body, closer);
            return n;
        }
        // encapsList stops at the closing token without consuming it, so its text and index can
        // still be read here.
        std::vector<nodePtr> parts = encapsList(K::tokHeredocEnd);
        const token& closer = at();
        std::size_t end = index();
        consume();
        // Only looks for errors; the text parts stay undecoded and refer to their tokens. An error
        // is reported at the line of the opener.
        if (auto e = checkDocStringParts(parts, closer.text, toks)) fail(Error::syntax(*e, openLine));
        return mk("Scalar_Encapsed", start, end, {many(std::move(parts))});
    }

    nodePtr encapsedString() {
        std::size_t start = index();
        int openLine = at().line;
        consume();
        std::vector<nodePtr> parts = encapsList(K::tokDoubleQuote);
        std::size_t end = index();
        consume();
        for (const nodePtr& p : parts) {
            if (p->typ != "Scalar_EncapsedStringPart") continue;
            // The decoded text is thrown away. This run is there to make a malformed escape fail
            // the parse, since the part node holds no text but only the index of its token.
            auto v = escapeSequences(toks[p->start].text, '"', false);
            if (!v) fail(Error::syntax(v.error(), openLine));
        }
        return mk("Scalar_Encapsed", start, end, {many(std::move(parts))});
    }

    std::vector<nodePtr> encapsList(K stop) {
        std::vector<nodePtr> parts;
        // Reads parts until the stop token, which the caller consumes. A token that can't be part
        // of a string is a syntax error.
        while (!isKind(stop)) {
            const token& t = at();
            std::size_t k = index();
            switch (t.kind) {
            case K::tokVariable: {
                nodePtr v = leaf("Expr_Variable", variableName());
                // The simple syntax takes one offset or one property after the variable and then
                // ends the part; longer chains need braces.
                if (isOp("[")) {
                    consume();
                    nodePtr offset = encapsOffset();
                    std::size_t end = expectOp("]");
                    parts.push_back(mk("Expr_ArrayDimFetch", k, end, {one(v), one(offset)}));
                } else if (isOp("->") || isOp("?->")) {
                    bool nullsafe = isOp("?->");
                    consume();
                    if (!isKind(K::tokName)) unexpected();
                    nodePtr name = leaf("Identifier", std::string(at().text));
                    parts.push_back(mk(nullsafe ? "Expr_NullsafePropertyFetch" : "Expr_PropertyFetch", k, name->end,
                                       {one(v), one(name)}));
                } else {
                    parts.push_back(v);
                }
                break;
            }
            case K::tokHeredocText:
            case K::tokEncapsedText:
                consume();
                parts.push_back(mk("Scalar_EncapsedStringPart", k, k));
                break;
            case K::tokCurlyOpen: {
                consume();
                // Inside {$...} a full chain is allowed, with calls and nested offsets, as long as
                // it ends in something writable.
                parts.push_back(variable());
                expectOp("}");
                break;
            }
            case K::tokDollarOpenCurly: {
                consume();
                if (isKind(K::tokStringVarName)) {
                    // ${name} is the variable $name, and ${name[1]} an offset into it. The nodes
                    // span from the opening ${ to the closing brace, so the inner variable and the
                    // fetch share one range.
                    std::string name(at().text);
                    consume();
                    nodePtr offset;
                    if (isOp("[")) {
                        consume();
                        offset = expr(0);
                        expectOp("]");
                    }
                    std::size_t end = expectOp("}");
                    nodePtr v = mk("Expr_Variable", k, end);
                    v->str = std::move(name);
                    parts.push_back(offset ? mk("Expr_ArrayDimFetch", k, end, {one(v), one(offset)}) : v);
                } else {
                    nodePtr e = expr(0);
                    std::size_t end = expectOp("}");
                    // ${expression} computes the name of the variable: the expression becomes a
                    // kid and str stays empty, which sets this node apart from a plain variable.
                    parts.push_back(mk("Expr_Variable", k, end, {one(e)}));
                }
                break;
            }
            default: unexpected();
            }
        }
        return parts;
    }

    nodePtr encapsOffset() {
        // An unquoted word between the brackets is a string key: "$a[key]" reads the element 'key'
        // and not a constant.
        if (isKind(K::tokName)) return leaf("Scalar_String", std::string(at().text));
        if (isKind(K::tokNumString)) return leaf("Scalar_LNumber", std::string(at().text));
        if (isOp("-") && isKind(K::tokNumString, 1)) {
            std::size_t start = index();
            consume();
            nodePtr n = leaf("Scalar_LNumber", "-" + std::string(at().text));
            // The minus and the number are two tokens but one leaf, so the start moves back to the
            // minus. Both starts must move together, or the node would pass for a parenthesized
            // one.
            n->start = n->ostart = start;
            return n;
        }
        if (isKind(K::tokVariable)) return leaf("Expr_Variable", variableName());
        unexpected();
    }

    // ---- Match, object creation and closures ----

    nodePtr parenthesizedExpr() {
        // Takes the parentheses as part of the surrounding construct and doesn't widen the outer
        // range. Read through primary instead, the closing parenthesis would be followed by
        // postfix, which would take the brace of a block for an offset.
        expectOp("(");
        nodePtr inner = expr(0);
        expectOp(")");
        return inner;
    }

    nodePtr match() {
        std::size_t start = index();
        consume();
        nodePtr subject = parenthesizedExpr();
        expectOp("{");
        std::vector<nodePtr> arms;
        while (!isOp("}")) {
            std::size_t armStart = index();
            std::vector<nodePtr> conditions;
            // The default arm is the one with an empty list of conditions.
            if (isKeyword("default")) {
                consume();
                if (isOp(",")) consume();
            } else {
                // A comma may stand before the arrow, because the loop tests for => after each
                // one.
                while (!isOp("=>")) {
                    conditions.push_back(expr(0));
                    if (!isOp(",")) break;
                    consume();
                }
            }
            expectOp("=>");
            nodePtr body = expr(0);
            arms.push_back(mk("MatchArm", armStart, body->oend, {many(std::move(conditions)), one(body)}));
            if (!isOp(",")) break;
            consume();
        }
        std::size_t end = expectOp("}");
        return mk("Expr_Match", start, end, {one(subject), many(std::move(arms))});
    }

    nodePtr newExpr() {
        std::size_t start = index();
        consume();
        if (isKeyword("class")) unsupported("anonymous classes");
        // Read as a class reference and not as an expression, so the parenthesis after it holds
        // the constructor's arguments and isn't taken for a call.
        nodePtr cls = classReference();
        if (isOp("(")) {
            auto [arguments, end] = args();
            return mk("Expr_New", start, end, {one(cls), many(std::move(arguments))});
        }
        // new A without parentheses gets an empty argument list, so both forms have the same
        // slots.
        return mk("Expr_New", start, cls->oend, {one(cls), many({})});
    }

    // The class after new or instanceof: static, a name, an expression in parentheses or a
    // variable with its fetches.
    nodePtr classReference() {
        const token& t = at();
        std::size_t k = index();
        if (isKeyword("static")) {
            consume();
            nodePtr n = mk("Name", k, k);
            n->parts = {std::string(t.text)};
            return n;
        }
        if ((t.kind == K::tokName && !reserved(t.text)) || t.kind == K::tokQualifiedName ||
            t.kind == K::tokFullyQualifiedName || t.kind == K::tokRelativeName)
            return nameNode();
        if (isOp("(")) {
            consume();
            nodePtr e = expr(0);
            std::size_t close = expectOp(")");
            // Marks the node as parenthesized in the same way primary does.
            e->ostart = k;
            e->oend = close;
            return e;
        }
        if (t.kind == K::tokVariable) {
            nodePtr n = leaf("Expr_Variable", variableName());
            // Like postfix but without calls: in new $a->b(1) the class is $a->b, and (1) is left
            // to newExpr as the arguments.
            while (true) {
                if (isOp("[")) {
                    consume();
                    nodePtr index;
                    if (!isOp("]")) index = expr(0);
                    std::size_t end = expectOp("]");
                    n = mk("Expr_ArrayDimFetch", n->ostart, end, {one(n), one(index)});
                } else if (isOp("->") || isOp("?->")) {
                    bool nullsafe = isOp("?->");
                    consume();
                    nodePtr name = member();
                    n = mk(nullsafe ? "Expr_NullsafePropertyFetch" : "Expr_PropertyFetch", n->ostart, name->end,
                           {one(n), one(name)});
                } else if (isOp("::") && isKind(K::tokVariable, 1)) {
                    consume();
                    nodePtr name = leaf("VarLikeIdentifier", variableName());
                    n = mk("Expr_StaticPropertyFetch", n->ostart, name->end, {one(n), one(name)});
                } else {
                    return n;
                }
            }
        }
        unexpected();
    }

    // Parses fn and function expressions. static, the & of a reference result, the use list and
    // the return type are checked for syntax but not stored; the node keeps the parameters and the
    // body.
    nodePtr closure() {
        std::size_t start = index();
        if (isKeyword("static")) consume();
        bool arrow = isKeyword("fn");
        consume();
        if (isOp("&")) consume();
        std::vector<nodePtr> parameters = params();
        if (arrow) {
            if (isOp(":")) {
                consume();
                typeDecl();
            }
            expectOp("=>");
            // The body is read at the lowest level, so it reaches as far right as an expression
            // can.
            nodePtr body = expr(0);
            return mk("Expr_ArrowFunction", start, body->oend, {many(std::move(parameters)), one(body)});
        }
        if (isKeyword("use")) {
            consume();
            expectOp("(");
            while (!isOp(")")) {
                if (isOp("&")) consume();
                if (!isKind(K::tokVariable)) unexpected();
                consume();
                if (!isOp(",")) break;
                consume();
            }
            expectOp(")");
        }
        if (isOp(":")) {
            consume();
            typeDecl();
        }
        expectOp("{");
        // The body is parsed like any block, so an unsupported statement inside a closure fails
        // the whole file even if the closure is never called.
        std::vector<nodePtr> body = statements(false, true);
        std::size_t end = expectOp("}");
        return mk("Expr_Closure", start, end, {many(std::move(parameters)), many(std::move(body))});
    }

    std::vector<nodePtr> params() {
        expectOp("(");
        std::vector<nodePtr> list;
        while (!isOp(")")) {
            std::size_t start = index();
            // Modifiers are skipped for every function, not just for constructors, and in any
            // number and order.
            while (isKeyword("public") || isKeyword("protected") || isKeyword("private") || isKeyword("readonly"))
                consume();
            if (!isOp("&") && !isOp("...") && !isKind(K::tokVariable)) typeDecl();
            if (isOp("&")) consume();
            if (isOp("...")) consume();
            if (!isKind(K::tokVariable)) unexpected();
            std::size_t end = index();
            consume();
            nodePtr def;
            if (isOp("=")) {
                consume();
                def = expr(0);
                end = def->oend;
            }
            // Holds the default as its one slot, null if there is none. The name isn't stored in
            // str; it can be found through the node's token range.
            list.push_back(mk("Param", start, end, {one(def)}));
            if (!isOp(",")) break;
            consume();
        }
        expectOp(")");
        return list;
    }

    void typeDecl() {
        // Checks a type and moves past it; nothing is recorded. An optional ? is followed by names
        // joined with | or &.
        if (isOp("?")) consume();
        while (true) {
            const token& t = at();
            // array, callable and static are reserved words that are also types; other reserved
            // words are refused.
            bool typeName =
                (t.kind == K::tokName &&
                 (!reserved(t.text) || isKeyword("array") || isKeyword("callable") || isKeyword("static"))) ||
                t.kind == K::tokQualifiedName || t.kind == K::tokFullyQualifiedName || t.kind == K::tokRelativeName;
            if (!typeName) {
                if (isOp("(")) unsupported("DNF types");
                unexpected();
            }
            consume();
            if (isOp("|")) {
                consume();
                continue;
            }
            if (isOp("&")) {
                // After a type, & may join another type or begin a by-reference parameter. The
                // next token that isn't whitespace decides: in A &$b the & is left for params,
                // while in A&B $c it is consumed and B is read. isOp has already shown that pos is
                // in range.
                std::size_t k = sig[pos] + 1;
                while (k < toks.size() && toks[k].kind == K::tokWhitespace) ++k;
                if (k < toks.size() &&
                    (toks[k].kind == K::tokVariable || (toks[k].kind == K::tokOp && toks[k].text == "...")))
                    return;
                consume();
                continue;
            }
            return;
        }
    }
};

// The text must be one single line that begins with #! and ends in a line break. Those tests
// ensure at least three characters, so size() - 3 can't wrap around.
bool shebangLine(std::string_view text) {
    if (!text.starts_with("#!") || !text.ends_with('\n')) return false;
    std::string_view body = text.substr(2, text.size() - 3);
    if (body.ends_with('\r')) body.remove_suffix(1);
    return body.find('\n') == std::string_view::npos;
}

// Works on the finished list of top-level statements, in two passes: the first checks the style
// and position of the namespaces, the second nests or checks the remaining statements. Without a
// namespace the list comes back as it was.
std::vector<nodePtr> handleNamespaces(std::vector<nodePtr> stmts, const std::vector<token>& toks) {
    auto lineOf = [&](const nodePtr& n) { return toks[n->start].line; };
    int style = 0;  // 0 none yet, 1 semicolon, 2 braces
    bool disallowedBefore = false;
    for (std::size_t k = 0; k < stmts.size(); ++k) {
        const nodePtr& s = stmts[k];
        if (s->typ != "Stmt_Namespace") {
            if (style == 0) {
                // Ahead of the first namespace only declare statements and a leading shebang line
                // are allowed. Anything else is remembered and becomes an error only if a
                // namespace follows.
                bool allowed =
                    s->typ == "Stmt_Declare" || (k == 0 && s->typ == "Stmt_InlineHTML" && shebangLine(s->str));
                if (!allowed) disallowedBefore = true;
            }
            continue;
        }
        // Flag 4, set by namespaceStatement, means the semicolon form.
        int mine = (s->flags & 4) ? 1 : 2;
        if (style != 0 && style != mine)
            throw Failure{Error::syntax(
                "Cannot mix bracketed namespace declarations with unbracketed namespace declarations", lineOf(s))};
        if (style == 0 && disallowedBefore)
            throw Failure{Error::syntax(
                "Namespace declaration statement has to be the very first statement in the script", lineOf(s))};
        style = mine;
    }
    if (style == 0) return stmts;
    if (style == 1) {
        std::vector<nodePtr> out;
        nodePtr current;
        for (nodePtr& s : stmts) {
            if (s->typ == "Stmt_Namespace") {
                current = s;
                out.push_back(s);
            } else if (current) {
                // Each following statement moves into the latest namespace and stretches it to its
                // own end. So declare, namespace A;, x, y becomes the declare and an A that holds
                // x and y; what stood before the first namespace stays at the top.
                current->end = current->oend = s->end;
                current->kids[0].list.push_back(s);
            } else {
                out.push_back(s);
            }
        }
        return out;
    }
    // With braces, nothing but further namespaces may follow the first one. What came before it
    // has passed the check above.
    bool seen = false;
    for (const nodePtr& s : stmts) {
        if (s->typ == "Stmt_Namespace")
            seen = true;
        else if (seen)
            throw Failure{Error::syntax("No code may exist outside of namespace {}", lineOf(s))};
    }
    return stmts;
}

}  // namespace

std::expected<file, Error> parse(std::string_view text) {
    auto toks = lex(text);
    if (!toks) return std::unexpected(toks.error());
    file f;
    // The tokens move into the result before the parser is built, because the parser keeps a
    // reference to the vector and the nodes store indexes into it. Moving them later would leave
    // that reference pointing at an emptied vector.
    f.toks = std::move(*toks);
    try {
        parser p(f.toks);
        std::vector<nodePtr> stmts = p.statements(true, false);
        f.stmts.list = handleNamespaces(std::move(stmts), f.toks);
    } catch (Failure& e) {
        // Failure is the only type caught here, so other exceptions, such as a failed allocation,
        // pass through to the caller. The half-built tree is discarded.
        return std::unexpected(std::move(e.error));
    }
    return f;
}

}  // namespace ravlin::phpconfig
