// The PHP reader's lexer and literal decoding on arbitrary bytes: no crash, tokens cover the input in order with
// rising lines, every error has a message and a line, and every literal token decodes or fails cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/config/phpconfig/Literals.h"
#include "tunnel/config/phpconfig/PhpConfig.h"

using namespace ravlin::phpconfig;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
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
            case tokenKind::tokString: (void)stringLiteralValue(t.text, true); (void)stringLiteralValue(t.text, false); break;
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
    return 0;
}
