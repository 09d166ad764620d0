// The renderer: the parsed HTML tree turned into elements with their default classes, lists, and the recursive
// rendering with flex distribution and justification.
#include "tunnel/console/termwind/Termwind.h"

#include <fmt/format.h>

#include <cmath>
#include <variant>

#include "tunnel/php/core/Strings.h"

namespace ravlin::console {

namespace {

// Matches space and the bytes 0x09 to 0x0D. Bytes of multi-byte UTF-8 characters never match, so a
// no-break space counts as content.
bool htmlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Empty text counts as blank too, because the loop then finds nothing to object to. Nodes other
// than text are never blank.
bool blankText(const htmlNode& node) {
    if (node.typ != htmlTextNode) return false;
    for (char c : node.data)
        if (!htmlSpace(c)) return false;
    return true;
}

// Decides which nodes do not count as neighbours. Text that has just a comment or blank text
// beside it is still treated as being at the edge of its parent.
bool skipped(const htmlNode& node) { return node.typ == htmlCommentNode || blankText(node); }

// Finds the node's own position by address, then steps in the given direction past skipped nodes.
// Returns null for the parentless root and when no neighbour that counts is left on that side.
const htmlNode* sibling(const htmlNode& node, int direction) {
    if (!node.parent) return nullptr;
    const auto& siblings = node.parent->children;
    std::size_t at = 0;
    while (at < siblings.size() && siblings[at].get() != &node) ++at;
    // The index is signed so that stepping back from 0 gives -1 and ends the loop; an unsigned
    // index would wrap around.
    for (long i = long(at) + direction; i >= 0 && i < long(siblings.size()); i += direction)
        if (!skipped(*siblings[std::size_t(i)])) return siblings[std::size_t(i)].get();
    return nullptr;
}

const htmlNode* previousSibling(const htmlNode& node) { return sibling(node, -1); }
const htmlNode* nextSibling(const htmlNode& node) { return sibling(node, 1); }

// Collapses each whitespace run to one space, then trims the sides that have no neighbour. The
// text " a \n b " becomes " a b " between two elements but "a b" as an only child.
std::string nodeText(const htmlNode& node) {
    if (node.typ != htmlTextNode) return {};
    // Must come before the blank test: a node of exactly one space separates inline neighbours, as
    // in "<b>a</b> <b>b</b>", while other blank text, such as a newline with indentation, is
    // dropped.
    if (node.data == " ") return " ";
    if (blankText(node)) return {};
    std::string text;
    for (std::size_t i = 0; i < node.data.size();) {
        if (htmlSpace(node.data[i])) {
            while (i < node.data.size() && htmlSpace(node.data[i])) ++i;
            text += ' ';
        } else {
            text += node.data[i++];
        }
    }
    // The difference between the two sizes is the number of leading characters to cut.
    if (!previousSibling(node)) text.erase(0, text.size() - php::Ltrim(text).size());
    if (!nextSibling(node)) text.resize(php::Rtrim(text).size());
    return text;
}

// The kind is used directly as the row index, so the rows have to stay in the numeric order of
// twKind and a new kind needs its row at the matching place. The table is built once, which keeps
// the returned reference valid after the call.
const std::vector<std::string>& defaultClasses(twKind kind) {
    static const std::vector<std::string> table[] = {{"block"},
                                                     {"block", "my-1"},
                                                     {},
                                                     {},
                                                     {},
                                                     {},
                                                     {"block", "border-t"},
                                                     {"block", "list-disc"},
                                                     {"block", "list-decimal"},
                                                     {"block"},
                                                     {"block"},
                                                     {"block", "font-bold"},
                                                     {"block", "ml-4"}};
    return table[kind];
}

// Fractions are cut off, so 2.7 gives two spaces. Anything below 1 gives an empty string, which
// also keeps negative counts away from the conversion to an unsigned size.
std::string spaces(double count) { return count >= 1 ? std::string(std::size_t(count), ' ') : std::string(); }

// Text gets a styles object although toString returns its content unformatted, because inherit
// dereferences the styles of every child.
std::unique_ptr<twElement> textElement(std::string text) {
    auto element = std::make_unique<twElement>();
    element->kind = twText;
    element->isArray = false;
    element->content = std::move(text);
    element->styles = std::make_unique<twStyles>();
    // This raw back pointer stays valid when the element is handed on, since moving a unique_ptr
    // does not move the object it owns.
    element->styles->element = element.get();
    return element;
}

// Adapts a console output to the Renderer interface. It keeps a reference and owns nothing, so the
// output has to outlive the renderer.
class renderOnOutput : public Renderer {
public:
    explicit renderOnOutput(console::Output& output) : output_(output) {}
    twResult<void> Write(std::string_view text, bool newline, int options) override {
        auto r = output_.Write(text, newline, options);
        // Just the message of the output's error is passed on.
        if (!r) return std::unexpected(r.error().msg);
        return {};
    }
    twResult<void> Writeln(std::string_view text, int options) override { return Write(text, true, options); }

private:
    console::Output& output_;
};

}  // namespace

std::shared_ptr<Renderer> outputRenderer(console::Output& output) { return std::make_shared<renderOnOutput>(output); }

// The three outcomes of converting a node: monostate for a node that renders nothing, an element,
// or bare text that the caller still has to wrap.
struct Termwind::converted {
    std::variant<std::monostate, std::unique_ptr<twElement>, std::string> value;
};

// A renderer supplied by Through takes precedence; when it gives none, Output is used. Null means
// there is nowhere to write, which Render and Clear treat as success.
std::shared_ptr<Renderer> Termwind::renderer() {
    if (Through)
        if (auto through = Through(Output)) return through;
    if (!Output) return nullptr;
    return outputRenderer(*Output);
}

twResult<void> Termwind::Render(std::string_view markup, int options) {
    // Parsing comes before the search for a writer, so bad markup is reported even when there is
    // no output.
    auto text = Parse(markup);
    if (!text) return std::unexpected(text.error());
    auto writer = renderer();
    if (!writer) return {};
    return writer->Writeln(*text, options);
}

twResult<void> Termwind::Clear() {
    auto writer = renderer();
    if (!writer) return {};
    // Sends ESC c, the terminal's full reset. The literal is split because a hex escape takes in
    // every hex digit that follows, and "c" is one.
    return writer->Write(
        "\x1b"
        "c",
        false, OutputNormal);
}

twResult<std::string> Termwind::Parse(std::string_view markup) {
    auto root = parse(markup);
    if (!root) return std::unexpected(root.error());
    return toString(**root);
}

// Plain text skips the HTML parser, so its whitespace and character references stay as written.
// Markup is trimmed, parsed and converted, and either way the caller gets a single root element.
twResult<std::unique_ptr<twElement>> Termwind::parse(std::string_view markup) {
    bool isMarkup = false;
    for (std::size_t i = 0; i < markup.size() && !isMarkup; ++i) {
        if (markup[i] == '\0') isMarkup = true;
        // A "<" followed by whitespace is not a tag: "a < b" stays plain text, while "a <b" or a
        // trailing "<" goes to the HTML parser.
        if (markup[i] == '<' && (i + 1 == markup.size() || !htmlSpace(markup[i + 1]))) isMarkup = true;
    }
    // Puts bare text into a span, so that rendering passes through format, which toString skips
    // for text elements.
    auto wrap = [&](std::string text) -> twResult<std::unique_ptr<twElement>> {
        std::vector<std::unique_ptr<twElement>> children;
        children.push_back(textElement(std::move(text)));
        return newElement(twSpan, std::move(children), "", true);
    };
    if (!isMarkup) return wrap(std::string(markup));
    auto tree = parseHTMLBody(php::Trim(markup));
    auto root = convert(*tree);
    if (!root) return std::unexpected(root.error());
    if (auto* element = std::get_if<std::unique_ptr<twElement>>(&root->value)) return std::move(*element);
    if (auto* text = std::get_if<std::string>(&root->value)) return wrap(std::move(*text));
    return std::unexpected("termwind: nothing to render");
}

// Works bottom-up: children are converted before their parent is built, and the first error
// anywhere ends the whole conversion.
twResult<Termwind::converted> Termwind::convert(const htmlNode& node) {
    if (node.typ == htmlTextNode) {
        std::string text = nodeText(node);
        if (text.empty()) return converted{};
        return converted{std::move(text)};
    }
    if (node.typ == htmlCommentNode) return converted{};
    const std::string& name = node.name;
    // Rejected at any depth, even in a part of the tree that would later be discarded, because
    // every child is converted first.
    if (node.typ == htmlElementNode && (name == "table" || name == "code" || name == "pre"))
        return std::unexpected("termwind: <" + name + "> is not supported");

    std::vector<std::unique_ptr<twElement>> children;
    bool isRoot = node.typ == htmlElementNode && !node.parent;
    if (node.typ == htmlElementNode) {
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            auto child = convert(*node.children[i]);
            if (!child) return std::unexpected(child.error());
            if (auto* element = std::get_if<std::unique_ptr<twElement>>(&child->value)) {
                children.push_back(std::move(*element));
            } else if (auto* text = std::get_if<std::string>(&child->value)) {
                children.push_back(textElement(std::move(*text)));
            } else if (isRoot && i == 0) {
                // Children that render nothing are normally dropped, but not as the very first
                // node of the root: "<!-- x --><p>a</p>" fails, while "<p>a</p><!-- x -->" is
                // accepted.
                return std::unexpected("termwind: the markup does not start with an element or text");
            }
        }
    }
    // Comments and blank text before the node do not stop it from being the first child.
    bool isFirstChild = !previousSibling(node);
    std::string classString;
    for (const auto& a : node.attrs)
        if (a.name == "class") {
            classString = a.value;
            // With a repeated class attribute the first one wins, the same rule as htmlNode::attr.
            break;
        }

    if (isRoot && name == "body") {
        if (children.empty()) return std::unexpected("termwind: nothing to render");
        // The root hands on its first child alone: "<p>a</p><p>b</p>" yields just the paragraph
        // "a". Leading text goes back as a string for parse to wrap.
        std::unique_ptr<twElement> first = std::move(children.front());
        if (first->kind == twText) return converted{std::move(first->content)};
        return converted{std::move(first)};
    }
    if (name == "ul" || name == "ol") {
        auto element = list(node, std::move(children), classString, isFirstChild);
        if (!element) return std::unexpected(element.error());
        return converted{std::move(*element)};
    }
    // Text is let through here; any other child that is not a dt or dd makes the conversion fail.
    if (name == "dl")
        for (const auto& child : children)
            if (child->kind != twText && child->kind != twDt && child->kind != twDd)
                return std::unexpected("termwind: description lists only accept `dt` and `dd` as children");

    // Names without a branch below keep this kind and so render as a div.
    twKind kind = twDiv;
    const char* handler = nullptr;
    if (name == "p") {
        kind = twP;
    } else if (name == "a") {
        kind = twA;
    } else if (name == "br" || name == "hr") {
        kind = name == "br" ? twBr : twHr;
        // Content inside br and hr is discarded, as newElement marks these kinds as having no
        // child array.
        children.clear();
    } else if (name == "li") {
        kind = twLi;
    } else if (name == "dl") {
        kind = twDl;
    } else if (name == "dt") {
        kind = twDt;
    } else if (name == "dd") {
        kind = twDd;
    } else if (name == "span") {
        kind = twSpan;
    } else if (name == "b" || name == "strong" || name == "i" || name == "em" || name == "s" || name == "u") {
        kind = twSpan;
        handler = name == "b"        ? "fontbold"
                  : name == "strong" ? "strong"
                  : name == "s"      ? "linethrough"
                  : name == "u"      ? "underline"
                                     : "italic";
    }
    auto element = newElement(kind, std::move(children), classString, isFirstChild);
    if (!element) return std::unexpected(element.error());
    if (kind == twA) {
        std::string href = node.attr("href");
        // An href that is empty or exactly "0" counts as no link.
        if (!href.empty() && href != "0") (*element)->styles->href = {href};
    }
    if (handler)
        if (auto r = (*classHandler(handler))(*this, *(*element)->styles, {}); !r) return std::unexpected(r.error());
    return converted{std::move(*element)};
}

// Wires the element, its children and its styles together before applyClasses runs as the last
// step. A class that fails discards the whole element.
twResult<std::unique_ptr<twElement>> Termwind::newElement(twKind kind, std::vector<std::unique_ptr<twElement>> children,
                                                          const std::string& classString, bool isFirstChild) {
    auto element = std::make_unique<twElement>();
    element->kind = kind;
    element->children = std::move(children);
    // False makes elementString format the empty content of br and hr directly instead of joining
    // children.
    element->isArray = kind != twBr && kind != twHr;
    element->styles = std::make_unique<twStyles>();
    element->styles->element = element.get();
    element->styles->defaultStyles = defaultClasses(kind);
    element->styles->isFirstChild = isFirstChild;
    if (auto r = applyClasses(*element->styles, classString); !r) return std::unexpected(r.error());
    return element;
}

twResult<std::unique_ptr<twElement>> Termwind::list(const htmlNode& node,
                                                    std::vector<std::unique_ptr<twElement>> children,
                                                    const std::string& classString, bool isFirstChild) {
    bool ordered = node.name == "ol";
    // Created without children because its styles are needed to pick the item markers; the
    // children are moved in once all markers are applied.
    auto listElement = newElement(ordered ? twOl : twUl, {}, classString, isFirstChild);
    if (!listElement) return listElement;
    const twStyles& listStyles = *(*listElement)->styles;
    int counter = 0;
    for (auto& child : children) {
        // Text between items gets no marker but remains among the list's children.
        if (child->kind == twText) continue;
        if (child->kind != twLi) return std::unexpected("termwind: lists only accept `li` as child");
        twStyles& item = *child->styles;
        std::string marker;
        if (!ordered) {
            // An unordered item that opts out is left alone; otherwise the marker follows the
            // list's own style, with list-none ahead of list-square and list-disc.
            if (item.hasStyle("list-none")) continue;
            marker = listStyles.hasStyle("list-none")     ? "list-none"
                     : listStyles.hasStyle("list-square") ? "list-square"
                     : listStyles.hasStyle("list-disc")   ? "list-disc"
                                                          : "list-none";
        } else if (item.hasStyle("list-none") || listStyles.hasStyle("list-none")) {
            marker = "list-none";
        } else if (listStyles.hasStyle("list-decimal")) {
            // The counter moves only for items that show a number. If the second of three items
            // has list-none, the other two are numbered 1 and 2.
            marker = "list-decimal-" + std::to_string(++counter);
        } else {
            marker = "list-none";
        }
        if (auto r = applyClasses(item, marker); !r) return std::unexpected(r.error());
    }
    (*listElement)->children = std::move(children);
    (*listElement)->isArray = true;
    return listElement;
}

// Text is returned as it is and other kinds go through elementString. A hidden br gives nothing,
// and one whose display is not "block" gets a trailing carriage return.
twResult<std::string> Termwind::toString(twElement& element) {
    if (element.kind == twText) return element.content;
    if (element.kind == twBr) {
        if (element.styles->display == "hidden") return std::string();
        auto text = elementString(element);
        if (!text) return text;
        if (element.styles->display != "block") *text += '\r';
        return text;
    }
    return elementString(element);
}

// Children are rendered and joined on the first call only; later calls format the stored content
// again. Layout relies on this: a child is measured first, then given a width class, and its next
// rendering applies that class to the same content.
twResult<std::string> Termwind::elementString(twElement& element) {
    if (element.isArray) {
        auto parts = inherit(element.children, *element.styles);
        if (!parts) return std::unexpected(parts.error());
        std::string content;
        for (auto& part : *parts) {
            if (part.el) {
                auto text = toString(*part.el);
                if (!text) return text;
                content += *text;
            } else {
                content += part.text;
            }
        }
        element.content = std::move(content);
        // Has to wait until the loop is done, because the parts hold raw pointers to these
        // children.
        element.children.clear();
        element.isArray = false;
    }
    return format(*element.styles, element.content);
}

// Produces the sequence to be joined: a part with an element is a child to render, one without is
// literal padding. Styles are inherited before any measuring, and flex widths are settled before
// justification, so the gaps are computed from the final child widths.
twResult<std::vector<Termwind::twPart>> Termwind::inherit(std::vector<std::unique_ptr<twElement>>& children,
                                                          twStyles& styles) {
    for (auto& child : children) inheritFromStyles(*child->styles, styles);
    if (styles.display == "flex")
        if (auto r = applyFlex(children); !r) return std::unexpected(r.error());
    std::vector<twPart> parts;
    for (auto& child : children) parts.push_back({child.get(), {}});
    if (styles.justify == "around") return justifyAround(children, std::move(parts));
    if (styles.justify == "center") return justifyCenter(children, std::move(parts));
    if (styles.justify == "evenly") return justifyEvenly(children, std::move(parts));
    if (styles.justify == "between") return justifyBetween(children, std::move(parts));
    return parts;
}

// Measuring renders the element, which replaces its children with finished content.
twResult<long> Termwind::length(twElement& element) {
    auto text = toString(element);
    if (!text) return std::unexpected(text.error());
    return twLength(*text);
}

// Returns the summed length of the children and the width their parent offers. The list must not
// be empty, since the parent is reached through the first child; each caller rules that out
// beforehand.
twResult<std::pair<long, long>> Termwind::widths(std::vector<std::unique_ptr<twElement>>& children) {
    long total = 0;
    for (auto& child : children) {
        auto n = length(*child);
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    return std::pair<long, long>{total, getParentWidth(children.front()->styles->parent)};
}

// Shares the room left by fixed children among those with flex-1. With a parent width of 20, a
// fixed child of 3 and flexible ones of 2 and 4 without margins, free is 20 - 9 + 2 + 4 = 17, so
// they get 8 and 9.
twResult<void> Termwind::applyFlex(std::vector<std::unique_ptr<twElement>>& children) {
    if (children.empty()) return std::unexpected("termwind: flex without children");
    auto measured = widths(children);
    if (!measured) return std::unexpected(measured.error());
    long free = measured->second - measured->first;
    std::vector<twElement*> flexible;
    for (auto& child : children) {
        if (!child->styles->hasStyle("flex-1")) continue;
        flexible.push_back(child.get());
        auto n = length(*child);
        if (!n) return std::unexpected(n.error());
        twMargins m = getMargins(*child->styles);
        // The child's current length is given back because its width is about to be replaced,
        // while its margins stay deducted from the shared room.
        free += *n - long(m.right) - long(m.left);
    }
    if (flexible.empty()) return {};
    double k = double(flexible.size());
    double room = double(std::max(free, 0L));
    double share = std::floor(room / k);
    // The last child takes the remainder of the rounding: 17 for two gives 8 + 2 * 0.5 = 9.
    double lastShare = share + k * (room / k - share);
    for (std::size_t i = 0; i < flexible.size(); ++i) {
        twElement& child = *flexible[i];
        // Without free room the children keep their natural width, except those with repeated
        // content, which get w-0.
        if (!(free > 0 || child.styles->contentRepeat)) continue;
        double value = i + 1 == flexible.size() ? lastShare : share;
        // Fourteen significant digits hide floating-point residue in the last share, so a value a
        // hair above 4 still gives "w-4".
        if (auto r = applyClasses(*child.styles, fmt::format("w-{:.14G}", value)); !r) return r;
    }
    return {};
}

// Puts padding between children and none at the ends. Fewer than two children, or a gap below one
// column, leave the parts unchanged.
twResult<std::vector<Termwind::twPart>> Termwind::justifyBetween(std::vector<std::unique_ptr<twElement>>& children,
                                                                 std::vector<twPart> parts) {
    std::size_t n = children.size();
    if (n < 2) return parts;
    auto measured = widths(children);
    if (!measured) return std::unexpected(measured.error());
    double gap = double(measured->second - measured->first) / double(n - 1);
    if (gap < 1) return parts;
    std::vector<twPart> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Inner gaps round down and the last rounds up: three children with 7 free columns have a
        // gap of 3.5 and get 3 and 4.
        if (i > 0) out.push_back({nullptr, spaces(i + 1 == n ? std::ceil(gap) : std::floor(gap))});
        out.push_back({children[i].get(), {}});
    }
    return out;
}

// Spreads the free columns over n + 1 gaps, the two ends included.
twResult<std::vector<Termwind::twPart>> Termwind::justifyEvenly(std::vector<std::unique_ptr<twElement>>& children,
                                                                std::vector<twPart> parts) {
    std::size_t n = children.size();
    if (n == 0) return std::unexpected("termwind: justify-evenly without children");
    auto measured = widths(children);
    if (!measured) return std::unexpected(measured.error());
    double space = double(measured->second - measured->first) / double(n + 1);
    if (space < 1) return parts;
    double whole = std::floor(space);
    std::vector<twPart> out;
    for (auto& child : children) {
        out.push_back({nullptr, spaces(whole)});
        out.push_back({child.get(), {}});
    }
    // The final gap collects all the fractions: 11 free columns and three children give 2.75 per
    // gap, so three gaps of 2 and a last one of 2 + ceil(0.75 * 4) = 5.
    out.push_back({nullptr, spaces(whole + std::ceil((space - whole) * double(n + 1)))});
    return out;
}

twResult<std::vector<Termwind::twPart>> Termwind::justifyAround(std::vector<std::unique_ptr<twElement>>& children,
                                                                std::vector<twPart> parts) {
    std::size_t n = children.size();
    // No children is a valid empty result here, whereas justifyEvenly and justifyCenter report an
    // error.
    if (n == 0) return std::vector<twPart>{};
    auto measured = widths(children);
    if (!measured) return std::unexpected(measured.error());
    auto [total, available] = *measured;
    double space = double(available - total) / double(n);
    if (space < 1) return parts;
    // Inner gaps are rounded up first and the ends split what remains. With 11 free columns and
    // three children the gap is 4, the two gaps use 8, and the remaining 3 become 1 on the left
    // and 2 on the right.
    double gap = std::ceil(space);
    double used = double(total) + double(n - 1) * gap;
    double half = (double(available) - used) / 2;
    std::vector<twPart> out{{nullptr, spaces(std::floor(half))}};
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back({nullptr, spaces(gap)});
        out.push_back({children[i].get(), {}});
    }
    out.push_back({nullptr, spaces(std::ceil(half))});
    return out;
}

// Pads the group as a whole and adds nothing between children. When they fill or exceed the parent
// width, the parts come back unpadded.
twResult<std::vector<Termwind::twPart>> Termwind::justifyCenter(std::vector<std::unique_ptr<twElement>>& children,
                                                                std::vector<twPart> parts) {
    if (children.empty()) return std::unexpected("termwind: justify-center without children");
    auto measured = widths(children);
    if (!measured) return std::unexpected(measured.error());
    long free = measured->second - measured->first;
    if (free <= 0) return parts;
    // An odd column goes to the right: 7 free columns become 3 before and 4 after.
    std::vector<twPart> out{{nullptr, spaces(std::floor(free / 2.0))}};
    for (auto& child : children) out.push_back({child.get(), {}});
    out.push_back({nullptr, spaces(std::ceil(free / 2.0))});
    return out;
}

}  // namespace ravlin::console
