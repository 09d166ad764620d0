// Evaluation walks the tree once, in order, and stops at the first return or failure. PHP's warnings (an
// undefined variable or key) are failures here, so a migrated setting never silently takes a value PHP would not
// have given it.
#include "tunnel/config/phpconfig/Evaluator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "tunnel/config/phpconfig/Conversions.h"
#include "tunnel/config/phpconfig/Literals.h"

namespace ravlin::phpconfig {

// Arrays, references and kept expressions sit behind shared pointers to const objects, so a
// payload can be shared between values and is not changed once it is wrapped.
Value::Value(Array a) : data_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(Reference r) : data_(std::make_shared<const Reference>(std::move(r))) {}
Value::Value(Unevaluated u) : data_(std::make_shared<const Unevaluated>(std::move(u))) {}

// Null means the key is absent; a key set to null gives a pointer to a null value. The pointer
// leads into values_, where a later Set may overwrite or move the entry.
const Value* Array::Get(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &values_[it->second].second;
}

namespace {
// What one entry costs besides its key and value, so that a long list of empty strings still counts.
constexpr std::size_t kEntryBytes = 16;
}  // namespace

// An approximate size in bytes, used to bound values. Arrays return the running total that Set
// keeps, so nested arrays are not walked again. Example: the entry "a" => "bc" adds 1 for the key,
// 16 for the entry and 2 for the value, 19 in all.
std::size_t Value::footprint() const {
    switch (kind()) {
    case Kind::string: return asString().size();
    case Kind::array: return asArray().footprint();
    case Kind::reference: return asReference().Name.size() + asReference().Default.footprint();
    case Kind::unevaluated: return asUnevaluated().Code.size();
    default: return sizeof(std::int64_t);
    }
}

// index_ maps a key to its position in values_, so index_, keys_ and values_ must grow together.
// An existing key keeps its place and only its value changes, as in a PHP array.
void Array::Set(const std::string& key, Value value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        // The new footprint is taken before the value is moved away. Replacing "bc" with "bcdef"
        // turns a total of 19 into 19 - 2 + 5 = 22; the key and entry cost were counted when the
        // key was added.
        footprint_ = footprint_ - values_[it->second].second.footprint() + value.footprint();
        values_[it->second].second = std::move(value);
        return;
    }
    footprint_ += key.size() + kEntryBytes + value.footprint();
    index_.emplace(key, values_.size());
    keys_.push_back(key);
    values_.emplace_back(key, std::move(value));
}

std::optional<std::int64_t> intKey(std::string_view text) {
    if (!isIntegerKey(text)) return std::nullopt;
    return php::ParseInteger(text);
}

std::optional<php::Value> toPHP(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null: return php::Value();
    case Value::Kind::boolean: return php::Value(value.asBool());
    case Value::Kind::integer: return php::Value(value.asInt());
    case Value::Kind::floating: return php::Value(value.asFloat());
    case Value::Kind::string: return php::Value(value.asString());
    case Value::Kind::array: {
        php::Object o;
        const Array& a = value.asArray();
        for (const auto& k : a.keys()) {
            auto v = toPHP(*a.Get(k));
            // One reference or kept expression at any depth makes the whole conversion fail, since
            // a plain PHP value cannot hold it.
            if (!v) return std::nullopt;
            o.Set(k, std::move(*v));
        }
        return php::Value(std::move(o));
    }
    default: return std::nullopt;
    }
}

Value fromPHP(const php::Value& value) {
    switch (value.kind()) {
    case php::Value::Kind::null: return nullptr;
    case php::Value::Kind::boolean: return value.asBool();
    case php::Value::Kind::integer: return value.asInt();
    case php::Value::Kind::floating: return value.asFloat();
    case php::Value::Kind::string: return value.asString();
    case php::Value::Kind::list: {
        Array a;
        const auto& l = value.asList();
        // A list becomes an array with the keys "0", "1" and so on, so Array needs no separate
        // list form.
        for (std::size_t k = 0; k < l.size(); ++k) a.Set(std::to_string(k), fromPHP(l[k]));
        return a;
    }
    case php::Value::Kind::array: {
        Array a;
        const php::Object& o = value.asObject();
        for (const auto& k : o.keys()) a.Set(k, fromPHP(*o.Get(k)));
        return a;
    }
    default: return php::ToString(value);
    }
}

namespace {

using K = tokenKind;

// Carries an Error out of nested calls. keepable may turn it into a kept value; otherwise
// EvaluateOptions catches it and returns the error, so code that throws it must run inside that
// call.
struct Failure {
    Error error;
};
[[noreturn]] void fail(Error e) { throw Failure{std::move(e)}; }

// Changes the bytes A to Z only and ignores the locale, so the bytes of multi-byte characters pass
// through.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    return out;
}

// variable and assignment both refuse these names. $_SERVER['X'] and $_ENV['X'] still work because
// dimFetch recognises those two containers by name and does not evaluate them.
const std::unordered_set<std::string>& protectedVariables() {
    static const std::unordered_set<std::string> names{"builtInConfig",
                                                       "keyServerVariable",
                                                       "localConfigFile",
                                                       "configFile",
                                                       "this",
                                                       "GLOBALS",
                                                       "_SERVER",
                                                       "_ENV",
                                                       "_GET",
                                                       "_POST",
                                                       "_COOKIE",
                                                       "_FILES",
                                                       "_REQUEST",
                                                       "_SESSION"};
    return names;
}

const std::unordered_set<std::string>& specialClassNames() {
    static const std::unordered_set<std::string> names{"bool",   "false", "float",    "int",    "null",
                                                       "parent", "self",  "static",   "string", "true",
                                                       "void",   "never", "iterable", "object", "mixed"};
    return names;
}

// Keys that describe the running script rather than the environment. The lookup is case-sensitive
// and guards both $_SERVER['...'] and env().
const std::unordered_set<std::string>& scriptServerKeys() {
    static const std::unordered_set<std::string> keys{"argv",
                                                      "argc",
                                                      "PHP_SELF",
                                                      "SCRIPT_NAME",
                                                      "SCRIPT_FILENAME",
                                                      "PATH_TRANSLATED",
                                                      "DOCUMENT_ROOT",
                                                      "REQUEST_TIME_FLOAT",
                                                      "REQUEST_TIME"};
    return keys;
}

bool isNameNode(const nodePtr& n) {
    return n && (n->typ == "Name" || n->typ == "Name_FullyQualified" || n->typ == "Name_Relative");
}

// There is no bounds check, so the caller must know from the node's type that slot k exists. A
// null node stands for an absent optional part, such as the middle of "a ?: b".
const nodePtr& kid(const nodePtr& n, std::size_t k) { return n->kids[k].one; }
const std::vector<nodePtr>& kidList(const nodePtr& n, std::size_t k) { return n->kids[k].list; }

// Wording for error messages. The order matters: specific names are tested before the general
// "Expr_" rule, which would turn "Expr_Closure" into "Closure" instead of "closures".
std::string describe(const nodePtr& n) {
    const std::string& t = n->typ;
    if (t == "Expr_FuncCall") return "function calls";
    if (t == "Expr_Variable" || t.find("Fetch") != std::string::npos) return "variables";
    if (t.starts_with("Scalar_MagicConst")) return "magic constants";
    if (t == "Expr_Closure" || t == "Expr_ArrowFunction") return "closures";
    if (t.starts_with("Expr_BinaryOp")) return "operators other than .";
    if (t == "Scalar_Encapsed") return "variables in strings";
    if (t.starts_with("Expr_")) return t.substr(5);
    return t;
}

// ostart and oend span the node with its surrounding parentheses, start and end the node alone, so
// a difference means there are some.
bool parenthesized(const nodePtr& n) { return n->ostart != n->start || n->oend != n->end; }

// PHP refuses an unparenthesized ternary as the condition of another, wherever it stands.
void checkTernaries(const slot& s) {
    // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. Its
    // pointers refer to nodes inside the tree, which must not change during the walk.
    std::vector<const nodePtr*> stack;
    auto push = [&](const slot& sl) {
        // Pushed in reverse so that nodes are popped in source order and the first offending
        // ternary is the one reported.
        for (auto it = sl.list.rbegin(); it != sl.list.rend(); ++it)
            if (*it) stack.push_back(&*it);
        if (sl.one) stack.push_back(&sl.one);
    };
    push(s);
    while (!stack.empty()) {
        const nodePtr& n = *stack.back();
        stack.pop_back();
        if (n->typ == "Expr_Ternary") {
            const nodePtr& cond = kid(n, 0);
            if (cond && cond->typ == "Expr_Ternary" && !parenthesized(cond)) {
                // The short form has no middle part. Two short forms in a row, "a ?: b ?: c",
                // match none of the three cases and are accepted, as in PHP.
                bool innerThen = kid(cond, 1) != nullptr, outerThen = kid(n, 1) != nullptr;
                if (innerThen && outerThen)
                    fail(Error::php("fatal",
                                    "Unparenthesized `a ? b : c ? d : e` is not supported. Use either "
                                    "`(a ? b : c) ? d : e` or `a ? b : (c ? d : e)`"));
                if (innerThen)
                    fail(Error::php("fatal",
                                    "Unparenthesized `a ? b : c ?: d` is not supported. Use either "
                                    "`(a ? b : c) ?: d` or `a ? b : (c ?: d)`"));
                if (outerThen)
                    fail(Error::php("fatal",
                                    "Unparenthesized `a ?: b ? c : d` is not supported. Use either "
                                    "`(a ?: b) ? c : d` or `a ?: (b ? c : d)`"));
            }
        }
        for (auto it = n->kids.rbegin(); it != n->kids.rend(); ++it) push(*it);
    }
}

// Runs over the tokens rather than the tree, so a bad escape is reported even in a branch that is
// not evaluated. Single-quoted strings are skipped.
void checkLiterals(const std::vector<token>& toks) {
    for (std::size_t k = 0; k < toks.size(); ++k) {
        const token& t = toks[k];
        if (t.kind == K::tokString) {
            bool dq =
                t.text[0] == '"' || ((t.text[0] == 'b' || t.text[0] == 'B') && t.text.size() > 1 && t.text[1] == '"');
            if (!dq) continue;
            if (auto v = stringLiteralValue(t.text, true); !v) fail(Error::syntax(v.error(), t.line));
        } else if (t.kind == K::tokHeredocStart && k + 1 < toks.size()) {
            std::string_view body;
            std::string_view end;
            // A document without a body has no text token between its start and end, so body stays
            // empty. Any other sequence, such as a text broken up by further tokens, is skipped
            // here.
            if (toks[k + 1].kind == K::tokHeredocEnd) {
                end = toks[k + 1].text;
            } else if (toks[k + 1].kind == K::tokHeredocText && k + 2 < toks.size() &&
                       toks[k + 2].kind == K::tokHeredocEnd) {
                body = toks[k + 1].text;
                end = toks[k + 2].text;
            } else {
                continue;
            }
            if (auto v = docStringValue(t.text, body, end, true); !v) fail(Error::syntax(v.error(), t.line));
        }
    }
}

std::string valueWord(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.asBool() ? "true" : "false";
    case Value::Kind::integer: return "int";
    case Value::Kind::floating: return "float";
    default: return "";
    }
}

// The conversions take PHP values; of an array they only need to know whether it is empty.
php::Value forConversion(const Value& v) {
    if (v.isArray()) return v.asArray().Len() == 0 ? php::Value(php::Object{}) : php::Value(php::Object{{"0", 0}});
    // The value must not be a reference or a kept expression, since toPHP returns nothing for
    // those and the result is dereferenced. expr does not return kept expressions, and operand or
    // the cast branch deals with references first.
    return *toPHP(v);
}

Value fromConversion(const php::Value& v) {
    switch (v.kind()) {
    case php::Value::Kind::boolean: return v.asBool();
    case php::Value::Kind::integer: return v.asInt();
    case php::Value::Kind::floating: return v.asFloat();
    case php::Value::Kind::string: return v.asString();
    default: return nullptr;
    }
}

bool truth(const Value& v) { return truthValue(forConversion(v)); }

// Different values can give the same key, as in PHP: 1, true, 1.7 and "1" all become "1". Null
// becomes the empty string.
std::string arrayKey(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "";
    case Value::Kind::boolean: return v.asBool() ? "1" : "0";
    case Value::Kind::integer: return std::to_string(v.asInt());
    case Value::Kind::string: return v.asString();
    case Value::Kind::floating: {
        double d = v.asFloat();
        if (std::isnan(d) || std::isinf(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            fail(Error::php("ErrorException",
                            "The float " + formatFloatH(d) + " is not representable as an int, cast occurred"));
        return std::to_string(static_cast<std::int64_t>(d));
    }
    default: fail(Error::php("TypeError", "Illegal offset type"));
    }
}

[[noreturn]] void tooLarge(int line) { fail(Error::unsupported("values larger than 1 MiB", line)); }

// Gathers an array literal with PHP's automatic keys. next is the key the next append uses; the
// minimum value marks that no integer key was seen, and append then starts at 0. Example: after
// the key 7, next is 8; a later key 3 leaves it there, and the next append is stored under "8".
struct arrayBuilder {
    int line = 0;
    Array obj;
    std::int64_t next = std::numeric_limits<std::int64_t>::min();

    void set(const std::string& key, Value value) {
        // At the largest int, next stays where it is instead of overflowing. An append then finds
        // its key taken and fails, as in PHP.
        if (auto i = intKey(key); i && *i >= next) next = *i == std::numeric_limits<std::int64_t>::max() ? *i : *i + 1;
        obj.Set(key, std::move(value));
        // Checked after every entry, so an array that grows too large is stopped at the entry that
        // crosses the limit.
        if (obj.footprint() > kMaxValueBytes) tooLarge(line);
    }
    void append(Value value) {
        std::string key = next == std::numeric_limits<std::int64_t>::min() ? "0" : std::to_string(next);
        if (obj.Get(key))
            fail(Error::php("Error", "Cannot add element to the array as the next element is already occupied"));
        set(key, std::move(value));
    }
};

struct evaluator {
    const std::vector<token>& toks;
    const Options& options;
    std::string currentNamespace;
    std::unordered_map<std::string, std::string> classAliases;
    std::unordered_set<std::string> functionImports;
    std::unordered_map<std::string, Value> vars;

    int lineOf(const nodePtr& n) const { return n->start < toks.size() ? toks[n->start].line : 0; }
    [[noreturn]] void unsupported(std::string what, const nodePtr& n) const {
        fail(Error::unsupported(std::move(what), lineOf(n)));
    }

    // Joins the token texts from start to end, both included. Parentheses around the node lie
    // outside this span and are left out.
    std::string code(const nodePtr& n) const {
        std::string out;
        for (std::size_t k = n->start; k <= n->end && k < toks.size(); ++k) out += toks[k].text;
        return out;
    }

    // The value of an expression whose needs-PHP failure may be kept.
    Value keepable(const nodePtr& n) {
        try {
            return expr(n);
        } catch (Failure& f) {
            // Failures that do not need PHP are passed on even when the option is set. A kept
            // expression stores its source and its error, so that a later read can raise the error
            // again through found.
            if (!options.KeepUnevaluated || !f.error.needsPHP()) throw;
            return Unevaluated{code(n), std::move(f.error), options.File};
        }
    }

    // ---- Statements ----

    std::optional<Value> statements(const std::vector<nodePtr>& list, bool inNamespace) {
        // Runs until the first return. An empty result means that no return was reached, which
        // EvaluateOptions turns into 1; a bare "return;" gives null instead.
        for (const nodePtr& s : list) {
            if (s->typ == "Stmt_Use") {
                use(s);
            } else if (s->typ == "Stmt_Return") {
                if (!kid(s, 0)) return Value();
                // Uses expr, not keepable: a returned expression that itself needs PHP fails the
                // evaluation, while the items of a returned array can still be kept one by one.
                return expr(kid(s, 0));
            } else if (s->typ == "Stmt_Declare") {
                declare(s, inNamespace);
            } else if (s->typ == "Stmt_Namespace") {
                // Imports belong to one namespace, so they are dropped when the next one starts;
                // variables carry over. A return inside the namespace ends the whole file.
                currentNamespace = join(s->parts, "\\");
                classAliases.clear();
                functionImports.clear();
                if (auto v = statements(kidList(s, 0), true)) return v;
            } else if (s->typ == "Stmt_Expression") {
                assignment(kid(s, 0));
            } else if (s->typ != "Stmt_InlineHTML") {
                unsupported("statements other than assignments and return", s);
            }
        }
        return std::nullopt;
    }

    void assignment(const nodePtr& e) {
        if (e->typ != "Expr_Assign") unsupported("statements other than assignments and return", e);
        const nodePtr& target = kid(e, 0);
        if (target->typ != "Expr_Variable" || (!target->kids.empty() && kid(target, 0)))
            unsupported("assignments to anything but variables", target);
        if (protectedVariables().contains(target->str)) unsupported("assignments to $" + target->str, target);
        // The value may be kept unevaluated; the assignment then succeeds and the failure shows up
        // when the variable is read.
        vars[target->str] = keepable(kid(e, 1));
    }

    void declare(const nodePtr& s, bool inNamespace) {
        for (const nodePtr& pair : kidList(s, 0)) {
            std::string key = lowerAscii(pair->str);
            if (key == "ticks") continue;
            if (key == "strict_types") {
                if (inNamespace || (s->flags & 8))
                    fail(
                        Error::php("fatal", "strict_types declaration must be the very first statement in the script"));
                // The setting is checked but changes nothing in this evaluator, whose conversions
                // are the same either way.
                Value v = operand(kid(pair, 0));
                if (v.kind() != Value::Kind::integer || (v.asInt() != 0 && v.asInt() != 1))
                    fail(Error::php("fatal", "strict_types declaration must have 0 or 1 as its value"));
                continue;
            }
            unsupported("declare(" + pair->str + ")", pair);
        }
    }

    // Aliases are stored in lower case because PHP's class and function names are
    // case-insensitive. A function import is recorded by its alias alone, which makes functionName
    // refuse it: after "use function App\env", an unqualified env() is not the helper handled
    // here. Constant imports are skipped, since constants other than true, false and null are
    // refused anyway.
    void use(const nodePtr& s) {
        for (const useItem& item : s->uses) {
            std::string alias = lowerAscii(item.alias);
            if (item.kind == "function") {
                functionImports.insert(alias);
                continue;
            }
            if (item.kind == "const") continue;
            if (specialClassNames().contains(alias))
                fail(Error::php("fatal", "Cannot use " + item.name + " as " + item.alias + " because '" + item.alias +
                                             "' is a special class name"));
            if (currentNamespace.empty() && item.name.find('\\') == std::string::npos)
                fail(Error::php("ErrorException",
                                "The use statement with non-compound name '" + item.name + "' has no effect"));
            if (classAliases.contains(alias))
                fail(Error::php(
                    "fatal", "Cannot use " + item.name + " as " + item.alias + " because the name is already in use"));
            classAliases[alias] = item.name;
        }
    }

    // ---- Expressions ----

    Value expr(const nodePtr& n) {
        // The result can be a Reference when references are kept, but not an Unevaluated: keepable
        // puts those into variables and array items, and found raises their error on reading.
        // Callers that compute with the result must rule out references first, mostly through
        // operand.
        const std::string& t = n->typ;
        if (t == "Scalar_String") return n->str;
        if (t == "Scalar_LNumber" || t == "Scalar_DNumber") {
            auto v = numberValue(n->str, t == "Scalar_DNumber");
            if (!v) {
                Error e = v.error();
                // An unsupported number may come back without a line, so the line of the node is
                // filled in here.
                if (e.Line == 0 && e.type == Error::Type::UnsupportedError) e.Line = lineOf(n);
                fail(std::move(e));
            }
            if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
            return std::get<double>(*v);
        }
        if (t == "Expr_ConstFetch") return constant(n);
        if (t == "Expr_ClassConstFetch") return classConstant(n);
        if (t == "Expr_Variable") return variable(n, false).first;
        if (t == "Expr_ArrayDimFetch") return dimFetch(n, false).first;
        if (t == "Expr_Array") return array(n);
        if (t == "Expr_BinaryOp_Concat") {
            // Both sides are evaluated before either is turned into text, so a failure in the
            // right operand is reported ahead of an array on the left.
            Value left = operand(kid(n, 0));
            Value right = operand(kid(n, 1));
            std::string l = text(left);
            std::string r = text(right);
            // The sizes are compared before the strings are joined, so the oversized string is not
            // built.
            if (l.size() + r.size() > kMaxValueBytes) tooLarge(lineOf(n));
            return l + r;
        }
        if (t == "Expr_BinaryOp_Coalesce") return coalesce(n);
        if (t == "Expr_Ternary") {
            // Only the chosen branch is evaluated, so an unsupported call in the other one does
            // not matter. The condition must be known, but a branch may be a reference. The short
            // form returns the condition's own value: "5 ?: 1" gives 5.
            Value cond = operand(kid(n, 0));
            if (truth(cond)) return kid(n, 1) ? expr(kid(n, 1)) : cond;
            return expr(kid(n, 2));
        }
        if (t == "Expr_Isset") return isset(n);
        if (t == "Expr_Cast_Int" || t == "Expr_Cast_Bool" || t == "Expr_Cast_Double" || t == "Expr_Cast_String") {
            Value v = expr(kid(n, 0));
            // A kept reference passes through uncast, because its text is not known here.
            if (v.isReference()) return v;
            auto r = cast(forConversion(v), t);
            if (!r) fail(r.error());
            return fromConversion(*r);
        }
        if (t == "Expr_UnaryPlus" || t == "Expr_UnaryMinus") {
            Value v = operand(kid(n, 0));
            auto r = unaryPlusMinus(forConversion(v), t == "Expr_UnaryMinus");
            if (!r) fail(r.error());
            return fromConversion(*r);
        }
        if (t == "Expr_FuncCall") return call(n);
        unsupported(describe(n), n);
    }

    std::string text(const Value& v) {
        auto s = toString(forConversion(v));
        if (!s) fail(s.error());
        return *s;
    }

    Value coalesce(const nodePtr& n) {
        auto [left, set] = quiet(kid(n, 0));
        if (left.isReference()) {
            const Reference& r = left.asReference();
            return withDefault(n, r.Name, r.HasDefault);
        }
        if (!set) return expr(kid(n, 1));
        return left;
    }

    Value isset(const nodePtr& n) {
        for (const nodePtr& arg : kidList(n, 0)) {
            if (arg->typ != "Expr_Variable" && arg->typ != "Expr_ArrayDimFetch")
                unsupported("isset() of " + describe(arg), arg);
            auto [v, set] = quiet(arg);
            // Whether a kept reference is set cannot be told here, so isset on it fails. The loop
            // stops at the first unset argument and leaves the rest unread.
            concrete(n, v);
            if (!set) return false;
        }
        return true;
    }

    // Returns the value and whether it counts as set; null does not. Variables and array reads
    // tolerate something missing. Other expressions are evaluated as usual, so a missing variable
    // inside a concatenation still fails.
    std::pair<Value, bool> quiet(const nodePtr& n) {
        if (n->typ == "Expr_Variable") return variable(n, true);
        if (n->typ == "Expr_ArrayDimFetch") return dimFetch(n, true);
        Value v = expr(n);
        bool set = !v.isNull();
        return {std::move(v), set};
    }

    std::pair<Value, bool> found(const Value& v) {
        // Reading a kept variable or item raises its stored error again, so the expression around
        // it needs PHP as well. After $a = foo(), with foo() kept, the item in ['x' => $a] is kept
        // in turn, with the source "$a".
        if (v.isUnevaluated()) fail(v.asUnevaluated().Err);
        return {v, !v.isNull()};
    }

    std::pair<Value, bool> variable(const nodePtr& n, bool quietRead) {
        // A child in slot 0 means that the name is computed, as in $$a.
        if (!n->kids.empty() && kid(n, 0)) unsupported("variable variables", n);
        if (protectedVariables().contains(n->str)) unsupported("$" + n->str, n);
        if (auto it = vars.find(n->str); it != vars.end()) return found(it->second);
        if (quietRead) return {Value(), false};
        fail(Error::php("ErrorException", "Undefined variable $" + n->str));
    }

    [[noreturn]] void undefinedKey(const std::string& key) {
        // Integer keys are shown bare and others in quotes: 5, but "name".
        fail(Error::php("ErrorException", "Undefined array key " + (intKey(key) ? key : "\"" + key + "\"")));
    }

    std::pair<Value, bool> dimFetch(const nodePtr& n, bool quietRead) {
        const nodePtr& container = kid(n, 0);
        const nodePtr& index = kid(n, 1);
        if (!index) unsupported("[] for reading", n);
        bool super = container->typ == "Expr_Variable" && (container->kids.empty() || !kid(container, 0)) &&
                     (container->str == "_SERVER" || container->str == "_ENV");
        Value base;
        if (!super) {
            if (quietRead)
                base = quiet(container).first;
            else
                base = expr(container);
            concrete(container, base);
        }
        Value offset = operand(index);
        if (super) {
            if (offset.isArray()) unsupported("arrays as array offsets", index);
            std::string key = arrayKey(offset);
            auto v = superglobal(n, container->str, key);
            if (v) return {std::move(*v), true};
            if (quietRead) return {Value(), false};
            undefinedKey(key);
        }
        // Null, bools and numbers have no elements, so a quiet read finds nothing in them. A
        // string base lands in the default branch and is refused even in a quiet read.
        switch (base.kind()) {
        case Value::Kind::null:
        case Value::Kind::boolean:
        case Value::Kind::integer:
        case Value::Kind::floating:
            if (quietRead) return {Value(), false};
            fail(Error::php("ErrorException", "Trying to access array offset on " + valueWord(base)));
        case Value::Kind::array: break;
        default: unsupported("string offsets", n);
        }
        if (offset.isArray()) unsupported("arrays as array offsets", index);
        std::string key = arrayKey(offset);
        if (const Value* v = base.asArray().Get(key)) return found(*v);
        if (quietRead) return {Value(), false};
        undefinedKey(key);
    }

    Value constant(const nodePtr& n) {
        const nodePtr& name = kid(n, 0);
        // Inside a namespace, namespace\true names a constant of that namespace, not the built-in
        // one. Plain and fully qualified spellings are accepted in upper or lower case.
        bool relativeInNamespace = name->typ == "Name_Relative" && !currentNamespace.empty();
        if (name->parts.size() == 1 && !relativeInNamespace) {
            std::string lower = lowerAscii(name->parts[0]);
            if (lower == "null") return nullptr;
            if (lower == "true") return true;
            if (lower == "false") return false;
        }
        unsupported("constants", n);
    }

    // Resolves Name::class by text alone; the class need not exist. Fully qualified names are
    // taken as they stand, then imports are tried, and what is left gets the current namespace in
    // front.
    Value classConstant(const nodePtr& n) {
        const nodePtr& cls = kid(n, 0);
        if (lowerAscii(kid(n, 1)->str) != "class" || !isNameNode(cls)) unsupported("class constants", n);
        std::string name = join(cls->parts, "\\");
        std::string lower = lowerAscii(name);
        auto inNamespace = [&](const std::string& s) {
            return currentNamespace.empty() ? s : currentNamespace + "\\" + s;
        };
        if (cls->typ == "Name" && (lower == "self" || lower == "parent" || lower == "static"))
            fail(Error::php("Error", "Cannot use \"" + lower + "\" in the global scope"));
        if (cls->typ == "Name_FullyQualified") return name;
        if (cls->typ == "Name_Relative") return inNamespace(name);
        if (cls->parts.size() > 1) {
            // Only the first segment is looked up. With "use A\B", the name B\C leaves "\C" after
            // that segment and becomes "A\B\C".
            if (auto it = classAliases.find(lowerAscii(cls->parts[0])); it != classAliases.end())
                return it->second + name.substr(cls->parts[0].size());
        } else if (auto it = classAliases.find(lower); it != classAliases.end()) {
            return it->second;
        }
        return inNamespace(name);
    }

    Value array(const nodePtr& n) {
        arrayBuilder b;
        b.line = lineOf(n);
        for (const nodePtr& item : kidList(n, 0)) {
            if (!item) fail(Error::php("fatal", "Cannot use empty array elements in arrays"));
            if (item->flags & 1) unsupported("references", item);
            const nodePtr& valueNode = kid(item, 1);
            if (item->flags & 2) {
                // An unpacked value is read with expr, not keepable, so a failure in it concerns
                // the whole array literal and not one item.
                Value v = expr(valueNode);
                concrete(valueNode, v);
                if (!v.isArray()) fail(Error::php("Error", "Only arrays and Traversables can be unpacked"));
                const Array& a = v.asArray();
                std::vector<std::string> keys = a.keys();
                for (const auto& k : keys) {
                    // Integer keys are renumbered, while string keys overwrite earlier ones: [1,
                    // ...[5 => 'a']] stores 'a' under "1", not "5".
                    if (intKey(k))
                        b.append(*a.Get(k));
                    else
                        b.set(k, *a.Get(k));
                }
                continue;
            }
            // Kept item by item, so one entry that needs PHP does not cost the rest of the array.
            Value v = keepable(valueNode);
            if (const nodePtr& keyNode = kid(item, 0))
                b.set(arrayKey(operand(keyNode)), std::move(v));
            else
                b.append(std::move(v));
        }
        return std::move(b.obj);
    }

    // ---- The environment ----

    void concrete(const nodePtr& n, const Value& v) {
        // A kept reference has no value yet, so an operation that depends on the value must stop
        // here.
        if (v.isReference()) fail(Error::dynamic(describe(n) + " on an environment variable", lineOf(n)));
    }

    Value operand(const nodePtr& n) {
        Value v = expr(n);
        concrete(n, v);
        return v;
    }

    Value withDefault(const nodePtr& n, const std::string& name, bool hasDefault) {
        const nodePtr& right = kid(n, 1);
        Value v = operand(right);
        if (v.isArray() || hasDefault) fail(Error::dynamic("?? with " + describe(right), lineOf(n)));
        return Reference{name, std::move(v), true};
    }

    std::optional<Value> superglobal(const nodePtr& n, const std::string& variable, const std::string& key) {
        if (!options.Env) unsupported("environment variables", n);
        if (variable == "_SERVER" && scriptServerKeys().contains(key)) unsupported("$_SERVER['" + key + "']", n);
        // With references kept the environment is not asked, so an unset name also gives a
        // reference. Otherwise an empty result means unset, and dimFetch decides whether that is a
        // failure.
        if (options.KeepReferences) return Reference{key, nullptr, false};
        auto text = variable == "_ENV" ? options.Env->Env(key) : options.Env->Server(key);
        if (!text) return std::nullopt;
        return *text;
    }

    // Gives the lower-cased name of a global function, or an empty string when the call cannot be
    // taken for one. An unqualified env() inside a namespace is accepted, following PHP's fallback
    // to global functions; "\env" ignores imports; "namespace\env" counts only outside a
    // namespace.
    std::string functionName(const nodePtr& callee) const {
        if (!isNameNode(callee) || callee->parts.size() != 1) return "";
        std::string lower = lowerAscii(callee->parts[0]);
        if (callee->typ == "Name_FullyQualified") return lower;
        if (callee->typ == "Name") return functionImports.contains(lower) ? "" : lower;
        return currentNamespace.empty() ? lower : "";
    }

    Value call(const nodePtr& n) {
        std::string name = functionName(kid(n, 0));
        if (name != "env" && name != "getenv") unsupported("function calls", n);
        std::vector<Value> args;
        for (const nodePtr& arg : kidList(n, 1)) {
            if (arg->typ != "Arg" || (arg->flags & 2) || !arg->str.empty())
                unsupported("unpacked, named or placeholder arguments", arg);
            // Arguments are evaluated before the environment is checked, and the default of env()
            // is computed even when the variable turns out to be set.
            args.push_back(operand(kid(arg, 0)));
        }
        if (!options.Env) unsupported("environment variables", n);
        return name == "env" ? env(n, args) : getenv(n, args);
    }

    Value env(const nodePtr& n, const std::vector<Value>& args) {
        if (args.empty()) unsupported("env() without arguments", n);
        if (!args[0].isString()) unsupported("env() with a name that is not a string", n);
        const std::string& name = args[0].asString();
        Value def = args.size() > 1 ? args[1] : Value();
        if (name.empty()) fail(Error::php("InvalidArgumentException", "Expected name to be a non-empty string."));
        if (scriptServerKeys().contains(name)) unsupported("env('" + name + "')", n);
        if (options.KeepReferences) {
            if (def.isArray()) fail(Error::dynamic("env() with an array default", lineOf(n)));
            bool has = !def.isNull();
            return Reference{name, std::move(def), has};
        }
        // The first source that has the name wins, in the order Server, Env, Getenv. A name with a
        // NUL byte is not passed to Getenv, as a C string would end there.
        auto text = options.Env->Server(name);
        if (!text) text = options.Env->Env(name);
        if (!text && name.find('\0') == std::string::npos) text = options.Env->Getenv(name);
        if (!text) return def;
        // Only text from the environment is interpreted; the default was returned as given.
        // "(TRUE)" becomes the bool true and "empty" an empty string.
        std::string lower = lowerAscii(*text);
        if (lower == "true" || lower == "(true)") return true;
        if (lower == "false" || lower == "(false)") return false;
        if (lower == "empty" || lower == "(empty)") return "";
        if (lower == "null" || lower == "(null)") return nullptr;
        const std::string& s = *text;
        // Strips one pair of equal quotes if no line break lies between them. For "ab" with its
        // quotes the size is 4 and find gives npos, which is at least 3, so the two characters
        // from offset 1 remain. With a line break at offset 2 of a five-character text, 2 >= 4 is
        // false and the quotes stay.
        if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0] && s.find('\n', 1) >= s.size() - 1)
            return s.substr(1, s.size() - 2);
        return s;
    }

    // Unlike env, returns the text as it is: "true" stays a string, and an unset name gives false.
    // The second argument is checked for its type but does not change the lookup.
    Value getenv(const nodePtr& n, const std::vector<Value>& args) {
        if (args.empty()) unsupported("getenv() without a name", n);
        if (args.size() > 2) unsupported("getenv() with more than two arguments", n);
        if (!args[0].isString() || args[0].asString().find('\0') != std::string::npos)
            unsupported("getenv() with a name that is not a string", n);
        if (args.size() == 2 && args[1].kind() != Value::Kind::boolean)
            unsupported("getenv() with a $local_only that is not a bool", n);
        const std::string& name = args[0].asString();
        if (name.empty()) return false;
        if (options.KeepReferences) return Reference{name, nullptr, false};
        auto text = options.Env->Getenv(name);
        if (!text) return false;
        return *text;
    }
};

}  // namespace

std::expected<Value, Error> EvaluateOptions(std::string_view text, const Options& options) {
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    try {
        // Both checks cover the whole file before a statement runs, because PHP refuses such a
        // file when compiling it, even if the mistake sits in code that is not reached.
        checkLiterals(parsed->toks);
        checkTernaries(parsed->stmts);
        // The evaluator refers to the tokens inside parsed, which must stay alive until it is
        // done.
        evaluator e{parsed->toks, options, {}, {}, {}, {}};
        if (auto v = e.statements(parsed->stmts.list, false)) return *v;
        // A file that ends without a return yields 1, as PHP's include does.
        return Value(1);
    } catch (Failure& f) {
        return std::unexpected(std::move(f.error));
    }
}

// The defaults are written as PHP and go through EvaluateOptions, so an edit must stay within the
// supported syntax or BuiltInConfig aborts. The ::class entries become plain strings without a
// class being loaded.
std::string_view builtInConfigText() {
    static const std::string text = R"PHP(<?php

return [
    /**
     * The tunnel servers to share through, by name. Each needs a host and a port.
     */
    'servers' => [
        'main' => [
            'host' => 'tunnel.ravlin.tarvimox.de',
            'port' => 443,
        ],
    ],

    /**
     * Where the list of the service's servers is fetched from.
     */
    'server_endpoint' => 'https://ravlin.tarvimox.de/api/servers',

    /**
     * The server used when a share names none.
     */
    'default_server' => 'main',

    /**
     * The name server that resolves local site names.
     */
    'dns' => '127.0.0.1',

    /**
     * The token of your account; set it with the token command.
     */
    'auth_token' => '',

    /**
     * The domain and top-level domain that shares use unless told otherwise.
     */
    'default_domain' => null,

    'default_tld' => 'test',

    /**
     * Whether local sites are reached over HTTPS.
     */
    'default_https' => false,

    /**
     * How many requests the dashboard keeps.
     */
    'max_logged_requests' => 100,

    /**
     * The memory limit of the client.
     */
    'memory_limit' => '128M',

    /**
     * Responses whose bodies are not logged: by status, content type, file extension, or above a size.
     */
    'skip_body_log' => [
        'status' => [
            // '4*',
        ],
        'content_type' => [],
        'extension' => [
            '.js.map',
            '.css.map',
        ],
        'size' => '1MB',
    ],

    /**
     * The address of the service's web platform.
     */
    'platform_url' => 'https://ravlin.tarvimox.de',

    /**
     * Plugins that describe logged requests.
     */
    'request_plugins' => [
        \Ravlin\Client\Logger\Plugins\PaddleBillingPlugin::class,
        \Ravlin\Client\Logger\Plugins\GitHubPlugin::class,
        \Ravlin\Client\Logger\Plugins\MagicLoginPlugin::class,
    ],
];
)PHP";
    return text;
}

// Evaluates the text anew on each call. The text is a constant, so a failure means a mistake in it
// and not bad input, hence the abort.
php::Object BuiltInConfig() {
    auto v = EvaluateOptions(builtInConfigText(), Options{});
    std::optional<php::Value> plain = v ? toPHP(*v) : std::nullopt;
    if (!v || !plain || !plain->isArray()) {
        std::fprintf(stderr, "phpconfig: the built-in config cannot be evaluated: %s\n",
                     v ? "it does not return an array" : v.error().text().c_str());
        std::abort();
    }
    return plain->asObject();
}

}  // namespace ravlin::phpconfig
