// Any markup parses into a tree that keeps the parser's invariants, and rendering it either succeeds or reports a
// renderer error; neither may crash, hang or leak.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tunnel/console/termwind/HtmlParser.h"
#include "tunnel/console/termwind/Termwind.h"

using namespace ravlin::console;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkTree(const htmlNode& root) {
    check(root.typ == htmlElementNode && root.name == "body" && root.attrs.empty() && !root.parent);
    std::vector<const htmlNode*> pending{&root};
    while (!pending.empty()) {
        const htmlNode* node = pending.back();
        pending.pop_back();
        if (node->typ != htmlElementNode) check(node->children.empty());
        // The wrappers are unwrapped; a processing instruction may still name its target "html".
        if (node != &root && node->typ == htmlElementNode)
            check(node->name != "html" && node->name != "head" && node->name != "body");
        if (node->typ == htmlTextNode) check(!node->data.empty());
        bool previousText = false;
        for (const auto& child : node->children) {
            check(child->parent == node);
            bool text = child->typ == htmlTextNode;
            check(!(text && previousText));
            previousText = text;
            pending.push_back(child.get());
        }
        for (std::size_t i = 0; i < node->attrs.size(); ++i)
            for (std::size_t j = i + 1; j < node->attrs.size(); ++j) check(node->attrs[i].name != node->attrs[j].name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view markup(reinterpret_cast<const char*>(data), size);
    checkTree(*parseHTMLBody(markup));
    // Classes such as w-99999999 or mt-99999999 ask for that many columns or lines; the program writes its own
    // classes, so the renderer only sees inputs whose numbers stay small. A number is read as PHP reads one, so
    // ml-3e010 asks for 3e10 columns too.
    auto digit = [&](std::size_t i) { return i < markup.size() && markup[i] >= '0' && markup[i] <= '9'; };
    auto at = [&](std::size_t i, std::string_view any) { return i < markup.size() && any.find(markup[i]) != any.npos; };
    int digits = 0;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        digits = digit(i) ? digits + 1 : 0;
        if (digits > 3) return 0;
        if (digits == 0) continue;
        std::size_t next = i + 1;
        if (at(next, ".")) ++next;
        if (!at(next++, "eE")) continue;
        if (at(next, "+-")) ++next;
        if (digit(next)) return 0;
    }
    Termwind renderer;
    renderer.Width = 80;
    auto text = renderer.Parse(markup);
    if (!text) check(std::string_view(text.error()).starts_with("termwind: "));
    return 0;
}
