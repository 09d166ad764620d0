// The PHP reader on arbitrary bytes: no crash, tokens cover the input in order with rising lines, every error has a
// message and a line, every literal token decodes or fails cleanly, and parsing and evaluation (plain, keeping
// what needs PHP, and keeping environment references) end with a value or an error, never deeper than the stack.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/config/phpconfig/Evaluator.h"
#include "tunnel/config/phpconfig/Literals.h"
#include "tunnel/config/phpconfig/PhpConfig.h"

using namespace ravlin::phpconfig;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Every name is set, to the name itself, so both found and interpreted texts are reached.
class NameEnvironment : public Environment {
public:
    std::optional<std::string> Env(const std::string& name) const override { return value(name); }
    std::optional<std::string> Getenv(const std::string& name) const override { return value(name); }
    std::optional<std::string> Server(const std::string& name) const override { return value(name); }

private:
    static std::optional<std::string> value(const std::string& name) {
        if (name.starts_with("UNSET")) return std::nullopt;
        return name;
    }
};

void checkNode(const nodePtr& n, std::size_t tokens) {
    if (n->start > n->end || n->ostart > n->start || n->oend < n->end || n->oend >= tokens)
        fail("a node's span is out of order");
}

void walk(const slot& s, std::size_t tokens) {
    std::vector<const slot*> stack{&s};
    while (!stack.empty()) {
        const slot* cur = stack.back();
        stack.pop_back();
        auto visit = [&](const nodePtr& n) {
            if (!n) return;
            checkNode(n, tokens);
            for (const slot& k : n->kids) stack.push_back(&k);
        };
        visit(cur->one);
        for (const nodePtr& n : cur->list) visit(n);
    }
}

void parseAndEvaluate(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed) {
        if (parsed.error().text().empty()) fail("parse error without a text");
        return;
    }
    walk(parsed->stmts, parsed->toks.size());
    NameEnvironment env;
    for (int mode = 0; mode < 3; ++mode) {
        Options options;
        options.Env = &env;
        options.KeepUnevaluated = mode > 0;
        options.KeepReferences = mode > 1;
        auto v = EvaluateOptions(text, options);
        if (!v && v.error().text().empty()) fail("evaluation error without a text");
        if (v && !options.KeepUnevaluated && v->isUnevaluated()) fail("an unevaluated value without the option");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
    std::string_view text(reinterpret_cast<const char*>(data), n);
    auto toks = lex(text);
    if (!toks) {
        if (toks.error().Msg.empty()) fail("error without a message");
        if (toks.error().Line < 1) fail("error without a line");
        return 0;
    }
    std::size_t at = 0;
    int line = 1;
    for (std::size_t k = 0; k < toks->size(); ++k) {
        const token& t = (*toks)[k];
        if (t.text.data() != text.data() + at || t.text.empty()) fail("tokens do not cover the input");
        if (t.line < line) fail("lines go back");
        line = t.line;
        at += t.text.size();
        switch (t.kind) {
        case tokenKind::tokString:
            (void)stringLiteralValue(t.text, true);
            (void)stringLiteralValue(t.text, false);
            break;
        case tokenKind::tokInt:
        case tokenKind::tokFloat: (void)numberValue(t.text, t.kind == tokenKind::tokFloat); break;
        case tokenKind::tokHeredocStart:
            if (k + 2 < toks->size() && (*toks)[k + 1].kind == tokenKind::tokHeredocText &&
                (*toks)[k + 2].kind == tokenKind::tokHeredocEnd)
                (void)docStringValue(t.text, (*toks)[k + 1].text, (*toks)[k + 2].text, true);
            break;
        default: break;
        }
    }
    if (at != text.size()) fail("tokens end before the input");
    parseAndEvaluate(text);
    return 0;
}
