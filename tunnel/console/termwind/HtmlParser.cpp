/*
 * Turns an HTML fragment into a tree of htmlNode under a made-up body element, and accepts broken
 * markup without reporting errors. htmlParser goes through the input once, with pos_ as its
 * cursor, and picks a parse method by the next characters. A start tag pushes its element on
 * stack_, an end tag pops it, and text, comments and processing instructions are added to the
 * element on top. Fixed tables decide which open elements a start tag closes, which elements take
 * no content, where blanks count as text and what an entity stands for.
 */
#include "tunnel/console/termwind/HtmlParser.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "tunnel/console/Width.h"

namespace ravlin::console {

namespace {

using NameSet = std::unordered_set<std::string_view>;

// Maps a start tag to the open elements it closes. Since "li" lists itself, "<li>a<li>b" gives two
// siblings instead of a nested item. The views point at string literals, so they stay valid for
// the whole run.
const std::unordered_map<std::string_view, NameSet>& autoClose() {
    static const auto table = [] {
        std::unordered_map<std::string_view, NameSet> t;
        auto add = [&](std::initializer_list<std::string_view> tags, std::initializer_list<std::string_view> closes) {
            // insert adds to a set that is already there, so a tag named in two add calls would
            // get both lists.
            for (auto tag : tags) t[tag].insert(closes.begin(), closes.end());
        };
        add({"a"}, {"a"});
        add({"address"}, {"p", "ul"});
        // "<p>a<div>b" therefore puts the div beside the paragraph and not inside it.
        add({"blockquote", "caption", "dir", "div", "hr", "listing", "ol", "title", "xmp"}, {"p"});
        add({"h1", "h2", "h3", "h4", "h5", "h6"}, {"p"});
        add({"center"}, {"b", "font", "i", "p"});
        add({"col"}, {"caption", "p"});
        add({"colgroup"}, {"caption", "colgroup", "p"});
        add({"dd", "dl"}, {"address", "dir", "dt", "listing", "menu", "p", "pre", "xmp"});
        add({"dt"}, {"address", "dd", "dir", "listing", "menu", "p", "pre", "xmp"});
        add({"fieldset"}, {"a", "h1", "h2", "h3", "h4", "h5", "h6", "legend", "listing", "p", "pre", "xmp"});
        add({"form"}, {"address", "dir", "dl", "form", "h1", "h2", "h3", "h4", "h5", "h6", "listing", "menu", "ol", "p",
                       "pre", "ul", "xmp"});
        add({"frameset"}, {"p", "title"});
        add({"li"}, {"address", "dl", "h1", "h2", "h3", "h4", "h5", "h6", "li", "listing", "p", "pre", "xmp"});
        add({"menu"}, {"p", "ul"});
        add({"optgroup", "option"}, {"option"});
        // Inline styles end at a new paragraph: in "<b>x<p>y" the y is no longer inside the b.
        add({"p"}, {"b", "big", "h1", "h2", "h3", "h4", "h5", "h6", "i", "p", "s", "small", "strike", "tt", "u"});
        add({"pre"}, {"p", "ul"});
        add({"table"}, {"a", "h1", "h2", "h3", "h4", "h5", "h6", "listing", "p", "pre", "xmp"});
        add({"tbody"}, {"caption", "colgroup", "p", "tbody", "td", "tfoot", "th", "thead", "tr"});
        add({"td", "th"}, {"a", "b", "font", "i", "p", "span", "td", "th", "u"});
        add({"tfoot"}, {"caption", "colgroup", "p", "tbody", "td", "th", "thead", "tr"});
        add({"thead"}, {"caption", "colgroup"});
        // A new row closes the open cell and then the open row, so "<tr><td>a<tr>" makes two rows
        // side by side.
        add({"tr"}, {"caption", "colgroup", "p", "td", "th", "tr"});
        add({"ul"}, {"address", "dir", "listing", "menu", "p", "pre", "xmp"});
        return t;
    }();
    return table;
}

// These are appended but never pushed on the stack, so what follows becomes a sibling, and an end
// tag such as "</br>" finds nothing to close.
const NameSet kVoidElements{"area", "base",  "basefont", "br",   "col",  "frame", "hr",
                            "img",  "input", "isindex",  "link", "meta", "param"};

// Read by areBlanks: next to or inside these elements a run of blanks is kept as text, elsewhere
// it is layout of the markup and dropped.
const NameSet kTextElements{
    "a",       "abbr",   "acronym", "address", "applet", "b",      "bdo", "big", "blockquote", "body", "button",
    "caption", "center", "cite",    "code",    "dd",     "del",    "dfn", "div", "dt",         "em",   "font",
    "form",    "h1",     "h2",      "h3",      "h4",     "h5",     "h6",  "i",   "iframe",     "ins",  "kbd",
    "label",   "legend", "li",      "map",     "menu",   "object", "ol",  "p",   "pre",        "q",    "s",
    "samp",    "small",  "span",    "strike",  "strong", "td",     "th",  "tt",  "u",          "ul",   "var"};

// An end tag may not close past an open element of higher priority. With a div (150) open inside a
// span (100), "</span>" is ignored, while "</div>" does close a span inside the div. Names not
// listed count as 100.
int endPriority(std::string_view name) {
    static const std::unordered_map<std::string_view, int> priorities{
        {"div", 150},   {"td", 160},    {"th", 160},   {"tr", 170},   {"thead", 180}, {"tbody", 180},
        {"tfoot", 180}, {"table", 190}, {"head", 200}, {"body", 200}, {"html", 220}};
    auto it = priorities.find(name);
    return it == priorities.end() ? 100 : it->second;
}

// Maps entity names to code points. Names keep their case, as "prime" and "Prime" are different
// characters. The table is built on the first call and shared afterwards.
const std::unordered_map<std::string_view, char32_t>& entities() {
    static const std::unordered_map<std::string_view, char32_t> table = [] {
        std::unordered_map<std::string_view, char32_t> t;
        // Latin-1: U+00A0 to U+00FF in order.
        static const char* const latin1[] = {
            "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
            "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
            "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
            "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
            "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
            "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
            "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
            "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
            "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
            "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
        // The value comes from the position in the list: "nbsp" is 0xA0, "iexcl" 0xA1, and the
        // 96th name, "yuml", 0xFF. Adding or removing a name would shift all that follow.
        char32_t cp = 0xA0;
        for (const char* name : latin1) t[name] = cp++;
        // Greek capitals U+0391 to U+03A9 (no U+03A2) and small letters U+03B1 to U+03C9.
        static const char* const greekUpper[] = {"Alpha",   "Beta", "Gamma", "Delta",  "Epsilon", "Zeta", "Eta",
                                                 "Theta",   "Iota", "Kappa", "Lambda", "Mu",      "Nu",   "Xi",
                                                 "Omicron", "Pi",   "Rho",   nullptr,  "Sigma",   "Tau",  "Upsilon",
                                                 "Phi",     "Chi",  "Psi",   "Omega"};
        cp = 0x391;
        for (const char* name : greekUpper) {
            // The null entry takes a number without a name: "Rho" is 0x3A1, the gap 0x3A2 and
            // "Sigma" 0x3A3.
            if (name) t[name] = cp;
            ++cp;
        }
        static const char* const greekLower[] = {"alpha",   "beta", "gamma", "delta",  "epsilon", "zeta", "eta",
                                                 "theta",   "iota", "kappa", "lambda", "mu",      "nu",   "xi",
                                                 "omicron", "pi",   "rho",   "sigmaf", "sigma",   "tau",  "upsilon",
                                                 "phi",     "chi",  "psi",   "omega"};
        cp = 0x3B1;
        // The small letters need no gap, because "sigmaf" fills that place at 0x3C2.
        for (const char* name : greekLower) t[name] = cp++;
        // These have no unbroken order, so each carries its own code point. For "lang" and "rang"
        // they are the HTML 4 values; HTML 5 uses U+27E8 and U+27E9.
        static const std::pair<const char*, char32_t> others[] = {// Special characters.
                                                                  {"quot", 34},
                                                                  {"amp", 38},
                                                                  {"lt", 60},
                                                                  {"gt", 62},
                                                                  {"apos", 39},
                                                                  {"OElig", 338},
                                                                  {"oelig", 339},
                                                                  {"Scaron", 352},
                                                                  {"scaron", 353},
                                                                  {"Yuml", 376},
                                                                  {"circ", 710},
                                                                  {"tilde", 732},
                                                                  {"ensp", 8194},
                                                                  {"emsp", 8195},
                                                                  {"thinsp", 8201},
                                                                  {"zwnj", 8204},
                                                                  {"zwj", 8205},
                                                                  {"lrm", 8206},
                                                                  {"rlm", 8207},
                                                                  {"ndash", 8211},
                                                                  {"mdash", 8212},
                                                                  {"lsquo", 8216},
                                                                  {"rsquo", 8217},
                                                                  {"sbquo", 8218},
                                                                  {"ldquo", 8220},
                                                                  {"rdquo", 8221},
                                                                  {"bdquo", 8222},
                                                                  {"dagger", 8224},
                                                                  {"Dagger", 8225},
                                                                  {"permil", 8240},
                                                                  {"lsaquo", 8249},
                                                                  {"rsaquo", 8250},
                                                                  {"euro", 8364},
                                                                  // Symbols.
                                                                  {"fnof", 402},
                                                                  {"thetasym", 977},
                                                                  {"upsih", 978},
                                                                  {"piv", 982},
                                                                  {"bull", 8226},
                                                                  {"hellip", 8230},
                                                                  {"prime", 8242},
                                                                  {"Prime", 8243},
                                                                  {"oline", 8254},
                                                                  {"frasl", 8260},
                                                                  {"weierp", 8472},
                                                                  {"image", 8465},
                                                                  {"real", 8476},
                                                                  {"trade", 8482},
                                                                  {"alefsym", 8501},
                                                                  {"larr", 8592},
                                                                  {"uarr", 8593},
                                                                  {"rarr", 8594},
                                                                  {"darr", 8595},
                                                                  {"harr", 8596},
                                                                  {"crarr", 8629},
                                                                  {"lArr", 8656},
                                                                  {"uArr", 8657},
                                                                  {"rArr", 8658},
                                                                  {"dArr", 8659},
                                                                  {"hArr", 8660},
                                                                  {"forall", 8704},
                                                                  {"part", 8706},
                                                                  {"exist", 8707},
                                                                  {"empty", 8709},
                                                                  {"nabla", 8711},
                                                                  {"isin", 8712},
                                                                  {"notin", 8713},
                                                                  {"ni", 8715},
                                                                  {"prod", 8719},
                                                                  {"sum", 8721},
                                                                  {"minus", 8722},
                                                                  {"lowast", 8727},
                                                                  {"radic", 8730},
                                                                  {"prop", 8733},
                                                                  {"infin", 8734},
                                                                  {"ang", 8736},
                                                                  {"and", 8743},
                                                                  {"or", 8744},
                                                                  {"cap", 8745},
                                                                  {"cup", 8746},
                                                                  {"int", 8747},
                                                                  {"there4", 8756},
                                                                  {"sim", 8764},
                                                                  {"cong", 8773},
                                                                  {"asymp", 8776},
                                                                  {"ne", 8800},
                                                                  {"equiv", 8801},
                                                                  {"le", 8804},
                                                                  {"ge", 8805},
                                                                  {"sub", 8834},
                                                                  {"sup", 8835},
                                                                  {"nsub", 8836},
                                                                  {"sube", 8838},
                                                                  {"supe", 8839},
                                                                  {"oplus", 8853},
                                                                  {"otimes", 8855},
                                                                  {"perp", 8869},
                                                                  {"sdot", 8901},
                                                                  {"lceil", 8968},
                                                                  {"rceil", 8969},
                                                                  {"lfloor", 8970},
                                                                  {"rfloor", 8971},
                                                                  {"lang", 9001},
                                                                  {"rang", 9002},
                                                                  {"loz", 9674},
                                                                  {"spades", 9824},
                                                                  {"clubs", 9827},
                                                                  {"hearts", 9829},
                                                                  {"diams", 9830}};
        for (const auto& [name, value] : others) t[name] = value;
        return t;
    }();
    return table;
}

// A no-break space is not blank here, so one written into the text is not dropped as layout.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Names are ASCII. A digit or hyphen may follow but not begin one, so "h1" and "data-x" are names
// and "1h" is not.
bool isNameStart(char c) { return isLetter(c) || c == '_' || c == ':' || c == '.'; }
bool isNameByte(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }

std::string utf8(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

// Good for one parse, as parse() gives the tree away. root_ owns the nodes through their children,
// stack_ only points at the open ones, and the input must outlive the parser because it is held as
// a view.
class htmlParser {
public:
    explicit htmlParser(std::string_view input) : input_(input), root_(std::make_unique<htmlNode>()) {
        // The name matters beyond the label: areBlanks looks it up for text directly under the
        // root, where "body" counts as a text element.
        root_->name = "body";
        stack_.push_back(root_.get());
    }

    // Each branch must move pos_ forward or end the loop, or the parse would not finish. Elements
    // still open at the end need no closing, since they already hang in the tree.
    std::unique_ptr<htmlNode> parse() {
        while (pos_ < input_.size() && !stopped_) {
            char b = input_[pos_];
            // A NUL where a new token would start ends the document; one inside a run of text is
            // turned into a space by parseCharData.
            if (b == '\0') break;
            if (b == '<') {
                // A "!" found here means pos_ + 2 is at most the input's size, so the compare
                // below cannot throw.
                char n = at(pos_ + 1);
                if (n == '/') {
                    parseEndTag();
                } else if (n == '!' && input_.compare(pos_ + 2, 2, "--") == 0) {
                    parseComment();
                } else if (n == '!') {
                    // Declarations such as a doctype leave no node; without a ">" the rest of the
                    // input is skipped.
                    std::size_t close = input_.find('>', pos_);
                    pos_ = close == std::string_view::npos ? input_.size() : close + 1;
                } else if (n == '?') {
                    parsePI();
                } else if (isLetter(n)) {
                    parseStartTag();
                } else {
                    // A "<" that starts no tag is text. In "a < b" the three parts are joined by
                    // appendText into one node.
                    appendText("<");
                    ++pos_;
                }
            } else if (b == '&') {
                std::string text = parseReference();
                // A numeric reference to a character that is not allowed gives an empty string,
                // and no empty text node is made for it.
                if (!text.empty()) appendText(text);
            } else {
                parseCharData();
            }
        }
        return std::move(root_);
    }

private:
    // Reading past the end gives NUL, so the look-ahead needs no bounds checks, but a real NUL in
    // the input looks the same.
    char at(std::size_t i) const { return i < input_.size() ? input_[i] : '\0'; }
    // The stack is never empty: the loops that pop stop before index 0, where the root sits.
    htmlNode* current() const { return stack_.back(); }

    // The returned pointer stays valid when children grows, because the vector moves the owning
    // pointers and not the nodes.
    htmlNode* append(std::unique_ptr<htmlNode> node) {
        node->parent = current();
        current()->children.push_back(std::move(node));
        return current()->children.back().get();
    }

    // Joins text to a text node that comes directly before, so "a&amp;b" ends as one node "a&b". A
    // comment in between keeps the two parts apart.
    void appendText(std::string_view text) {
        auto& children = current()->children;
        if (!children.empty() && children.back()->typ == htmlTextNode) {
            children.back()->data.append(text);
            return;
        }
        auto node = std::make_unique<htmlNode>();
        node->typ = htmlTextNode;
        node->data = std::string(text);
        append(std::move(node));
    }

    void skipBlanks() {
        while (pos_ < input_.size() && isBlank(input_[pos_])) ++pos_;
    }

    // Names are lowercased, so the tables and attribute lookups can use lowercase alone. When no
    // name starts here the result is empty and pos_ does not move, and the caller must then
    // advance it.
    std::string parseName() {
        if (!isNameStart(at(pos_))) return {};
        std::string name;
        while (pos_ < input_.size() && isNameByte(input_[pos_])) {
            char c = input_[pos_++];
            name += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        return name;
    }

    void parseCharData() {
        std::size_t start = pos_;
        while (pos_ < input_.size() && input_[pos_] != '<' && input_[pos_] != '&') ++pos_;
        std::string run(input_.substr(start, pos_ - start));
        std::replace(run.begin(), run.end(), '\0', ' ');
        // areBlanks looks at the character after the run, so pos_ must already stand behind it.
        if (!areBlanks(run)) appendText(run);
    }

    // Decides whether a blank run is only layout. In "<table> <tr>" it is dropped; in
    // "<span>a</span> <span>b</span>" it is kept, because the span before it is a text element.
    bool areBlanks(std::string_view run) const {
        if (!std::all_of(run.begin(), run.end(), isBlank)) return false;
        // Blanks at the very end of the input are dropped, but blanks before a reference are kept,
        // as more text follows.
        if (pos_ >= input_.size()) return true;
        if (input_[pos_] != '<') return false;
        const htmlNode* last = nullptr;
        // Comments are passed over, so putting one in does not change whether the blanks beside it
        // count.
        for (auto it = current()->children.rbegin(); it != current()->children.rend(); ++it)
            if ((*it)->typ != htmlCommentNode) {
                last = it->get();
                break;
            }
        // For the first content of an element the element itself decides: a blank inside a span is
        // kept, one inside a tr is dropped.
        if (!last) return !kTextElements.count(current()->name);
        if (last->typ == htmlTextNode) return false;
        if (last->typ == htmlElementNode) return !kTextElements.count(last->name);
        return true;
    }

    // The search for the end starts behind "<!--", so its own hyphens cannot close it. An unclosed
    // comment swallows the rest of the input and leaves no node.
    void parseComment() {
        pos_ += 4;
        std::size_t close = input_.find("-->", pos_);
        if (close == std::string_view::npos) {
            pos_ = input_.size();
            return;
        }
        auto node = std::make_unique<htmlNode>();
        node->typ = htmlCommentNode;
        node->data = std::string(input_.substr(pos_, close - pos_));
        append(std::move(node));
        pos_ = close + 3;
    }

    // Ends at the first ">" and not at "?>", so "<?x a ?>" gives the name "x" and the data "a ?".
    // Without a name it is skipped and leaves no node.
    void parsePI() {
        pos_ += 2;
        std::string target = parseName();
        if (target.empty()) {
            std::size_t close = input_.find('>', pos_);
            pos_ = close == std::string_view::npos ? input_.size() : close + 1;
            return;
        }
        skipBlanks();
        std::size_t close = input_.find('>', pos_);
        std::size_t end = close == std::string_view::npos ? input_.size() : close;
        auto node = std::make_unique<htmlNode>();
        node->typ = htmlPINode;
        node->name = std::move(target);
        node->data = std::string(input_.substr(pos_, end - pos_));
        pos_ = close == std::string_view::npos ? end : close + 1;
        append(std::move(node));
    }

    void parseStartTag() {
        ++pos_;
        std::string name = parseName();
        // Closing stops at the first open element that is not in the set. In "<li><span>a<li>" the
        // span is on top and not listed for li, so the second li lands inside it.
        if (auto closes = autoClose().find(name); closes != autoClose().end())
            while (stack_.size() > 1 && closes->second.count(current()->name)) stack_.pop_back();
        // These three tags make no node; their content goes to the element that is open, and their
        // attributes are parsed but dropped. The depth lets parseEndTag tell a matched "</body>"
        // from a stray one.
        bool wrapper = name == "html" || name == "head" || name == "body";
        if (wrapper) ++wrapperDepth_;
        auto element = std::make_unique<htmlNode>();
        element->name = name;
        skipBlanks();
        while (pos_ < input_.size()) {
            char c = input_[pos_];
            // At the end of the input or at a NUL the tag counts as finished, so a cut-off "<div
            // class='x'" still gives an element.
            if (c == '\0' || c == '>' || (c == '/' && at(pos_ + 1) == '>')) break;
            std::string attrName = parseName();
            if (!attrName.empty()) {
                // Blanks are allowed around "=", and an attribute without a value is stored with
                // an empty one.
                skipBlanks();
                std::string value;
                if (at(pos_) == '=') {
                    ++pos_;
                    skipBlanks();
                    value = parseAttValue();
                }
                bool duplicate = std::any_of(element->attrs.begin(), element->attrs.end(),
                                             [&](const htmlAttr& a) { return a.name == attrName; });
                // The first of two attributes with the same name wins.
                if (!duplicate) element->attrs.push_back({std::move(attrName), std::move(value)});
            } else {
                // Skips bytes that cannot begin a name, such as a stray quote. Blanks and the
                // tag's end were ruled out before, so at least one byte is passed and the outer
                // loop goes on.
                while (pos_ < input_.size()) {
                    char d = input_[pos_];
                    if (isBlank(d) || d == '>' || d == '\0' || (d == '/' && at(pos_ + 1) == '>')) break;
                    ++pos_;
                }
            }
            skipBlanks();
        }
        bool selfClosed = false;
        if (input_.compare(pos_, 2, "/>") == 0) {
            pos_ += 2;
            selfClosed = true;
        } else if (at(pos_) == '>') {
            ++pos_;
        }
        if (wrapper) return;
        htmlNode* node = append(std::move(element));
        // "/>" is honoured on any element, so "<div/>" takes no content.
        if (selfClosed || kVoidElements.count(node->name)) return;
        stack_.push_back(node);
        // Raw text is read after the push, so that it lands inside the script or style element.
        if (node->name == "script" || node->name == "style") parseRawText();
    }

    // Stops at any "</" followed by a letter, not just at the matching end tag; the main loop then
    // handles that tag. Tags and references before it stay plain text.
    void parseRawText() {
        std::size_t start = pos_;
        while (pos_ < input_.size()) {
            char c = input_[pos_];
            if (c == '\0' || (c == '<' && at(pos_ + 1) == '/' && isLetter(at(pos_ + 2)))) break;
            ++pos_;
        }
        if (pos_ > start) appendText(input_.substr(start, pos_ - start));
    }

    std::string parseAttValue() {
        if (pos_ >= input_.size()) return {};
        char quote = input_[pos_];
        if (quote == '"' || quote == '\'') {
            ++pos_;
            std::string value = parseAttribute(quote);
            // If the closing quote is missing, the value has run to the end of the input or a NUL
            // and there is nothing to step over.
            if (at(pos_) == quote) ++pos_;
            return value;
        }
        // Here NUL means unquoted: the value ends at a blank or ">". A slash belongs to it, so "<a
        // href=x/>" has the value "x/" and is not self-closed.
        return parseAttribute('\0');
    }

    std::string parseAttribute(char terminator) {
        std::string value;
        // A character reference that is not allowed cuts the value there, but reading goes on to
        // the terminator so that pos_ ends up behind the value: "a&#0;b" gives "a".
        bool truncated = false;
        while (pos_ < input_.size()) {
            char c = input_[pos_];
            if (c == '\0') break;
            if (terminator ? c == terminator : (isBlank(c) || c == '>')) break;
            if (c == '&' && at(pos_ + 1) == '#') {
                char32_t cp = parseCharRef();
                if (cp == 0)
                    truncated = true;
                else if (!truncated)
                    appendUtf8(value, cp);
                continue;
            }
            if (c == '&') {
                std::string text = parseReferenceAt();
                if (!truncated) value += text;
                continue;
            }
            if (!truncated) value += c;
            ++pos_;
        }
        return value;
    }

    std::string parseReference() {
        if (at(pos_ + 1) == '#') {
            char32_t cp = parseCharRef();
            // In text, other than in attributes, only the bad reference goes missing: "a&#0;b"
            // becomes "ab".
            return cp ? utf8(cp) : std::string();
        }
        return parseReferenceAt();
    }

    // A name is replaced only if it is known and ends in ";". Otherwise it stays as written:
    // "&amp" is kept, and for "&foo;" the result is "&foo", with the ";" left in the input for the
    // caller to read as text.
    std::string parseReferenceAt() {
        ++pos_;
        std::string name = parseEntityName();
        // A lone "&", as in "a & b", stands for itself.
        if (name.empty()) return "&";
        if (at(pos_) == ';') {
            auto it = entities().find(name);
            if (it != entities().end()) {
                ++pos_;
                return utf8(it->second);
            }
        }
        return "&" + name;
    }

    // Keeps the case, unlike parseName, because the entity table tells "Prime" from "prime".
    // Characters beyond ASCII are taken in whole, and a malformed sequence ends the name.
    std::string parseEntityName() {
        std::size_t start = pos_;
        while (pos_ < input_.size()) {
            char c = input_[pos_];
            bool first = pos_ == start;
            if (isLetter(c) || c == ':' || c == '_') {
                ++pos_;
            } else if (!first && (isDigit(c) || c == '-' || c == '.')) {
                ++pos_;
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                MbUnit unit = mbDecode(input_.substr(pos_));
                if (!unit.valid || unit.codePoint == 0xFFFD) break;
                pos_ += unit.length;
            } else {
                break;
            }
        }
        return std::string(input_.substr(start, pos_ - start));
    }

    // Returns 0 for a reference that names no allowed character, having consumed it all the same.
    // The ";" is optional: "&#x41;" and "&#x41" both give 4 * 16 + 1 = 65, the letter A.
    char32_t parseCharRef() {
        pos_ += 2;
        unsigned base = 10;
        if (at(pos_) == 'x' || at(pos_) == 'X') {
            base = 16;
            ++pos_;
        }
        std::uint32_t value = 0;
        while (pos_ < input_.size()) {
            char c = input_[pos_];
            int digit;
            if (isDigit(c))
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            // Growth stops once the value is past the last code point. The largest step, 0x10FFFF
            // * 16 + 15, still fits 32 bits, and the remaining digits are consumed without effect.
            if (value < 0x110000) value = value * base + unsigned(digit);
            ++pos_;
        }
        if (at(pos_) == ';') ++pos_;
        // Control characters other than tab, line feed and carriage return, surrogates, U+FFFE and
        // U+FFFF are refused, so "&#27;" cannot bring an escape character into the text.
        bool valid = value == 9 || value == 10 || value == 13 || (value >= 0x20 && value <= 0xD7FF) ||
                     (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
        return valid ? char32_t(value) : 0;
    }

    void parseEndTag() {
        pos_ += 2;
        std::string name = parseName();
        // For "</>" just the "</" is consumed, and the ">" is then read as text.
        if (name.empty()) return;
        skipBlanks();
        while (pos_ < input_.size() && input_[pos_] != '\0') {
            if (input_[pos_++] == '>') break;
        }
        bool wrapper = name == "html" || name == "head" || name == "body";
        // The depth does not record names, so any of the three end tags pays off any of the three
        // start tags. In "<body>x</body>y" the y is therefore still parsed.
        if (wrapperDepth_ > 0 && wrapper) {
            --wrapperDepth_;
            return;
        }
        // A "</body>" or "</html>" with no open counterpart ends the document and the rest is
        // ignored. A stray "</head>" goes on and finds nothing to close.
        if (name == "body" || name == "html") {
            stopped_ = true;
            return;
        }
        std::size_t found = 0;
        // Index 0 is the root and is not searched, which lets found == 0 mean that no such element
        // is open.
        for (std::size_t i = stack_.size() - 1; i >= 1; --i)
            if (stack_[i]->name == name) {
                found = i;
                break;
            }
        if (found == 0) return;
        int priority = endPriority(name);
        for (std::size_t i = found + 1; i < stack_.size(); ++i)
            if (endPriority(stack_[i]->name) > priority) return;
        // Drops the element and everything opened inside it. Only the pointers go; the nodes stay
        // in the tree.
        stack_.resize(found);
    }

    std::string_view input_;
    std::size_t pos_ = 0;
    std::unique_ptr<htmlNode> root_;
    // The open elements from the root at the front to the innermost at the back; new nodes go
    // under the last one.
    std::vector<htmlNode*> stack_;
    bool stopped_ = false;
    int wrapperDepth_ = 0;
};

}  // namespace

// Takes the tree apart with a list instead of recursion, so deep nesting cannot exhaust the call
// stack. Each node's children are moved out before it is destroyed, so its own destructor finds
// none.
htmlNode::~htmlNode() {
    std::vector<std::unique_ptr<htmlNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<htmlNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

// A missing attribute and one with an empty value both give an empty string. Parsed names are
// lowercase, so a lookup must be too.
std::string htmlNode::attr(std::string_view attrName) const {
    for (const auto& a : attrs)
        if (a.name == attrName) return a.value;
    return {};
}

std::unique_ptr<htmlNode> parseHTMLBody(std::string_view markup) { return htmlParser(markup).parse(); }

std::size_t htmlEntityCount() { return entities().size(); }

}  // namespace ravlin::console
