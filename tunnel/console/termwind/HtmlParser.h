#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A forgiving one-pass HTML 4 parser for the utility-class renderer: lower-cased names, implied end tags, character
// references, no errors. Everything lands under one root element named "body".
namespace ravlin::console {

enum htmlNodeType { htmlElementNode = 0, htmlTextNode = 1, htmlCommentNode = 2, htmlPINode = 3 };

struct htmlAttr {
    std::string name;
    std::string value;
};

struct htmlNode {
    htmlNodeType typ = htmlElementNode;
    std::string name;
    std::vector<htmlAttr> attrs;
    std::string data;
    htmlNode* parent = nullptr;
    std::vector<std::unique_ptr<htmlNode>> children;

    htmlNode() = default;
    htmlNode(const htmlNode&) = delete;
    htmlNode& operator=(const htmlNode&) = delete;
    // Frees the subtree with a work list, so that deep nesting does not deepen the call stack.
    ~htmlNode();

    // The value of the first attribute of that name; empty when there is none.
    std::string attr(std::string_view attrName) const;
};

std::unique_ptr<htmlNode> parseHTMLBody(std::string_view markup);

// Number of named character references the parser knows.
std::size_t htmlEntityCount();

}  // namespace ravlin::console
