#pragma once
#include <functional>
#include <string>
#include <vector>

#include "tunnel/console/prompts/Prompt.h"

// The scroll window and option rows that the select and multi-select prompts share.
namespace ravlin::console::prompts {

struct scrolling {
    int scroll = 5;
    int highlighted = 0;
    int firstVisible = 0;

    void highlight(int i);
    void highlightPrevious(int total);
    void highlightNext(int total);
    void initializeScrolling(int height);
    void scrollToHighlighted(int total);
    std::vector<int> visible(int total) const;
};

class listPrompt : public base {
public:
    listPrompt(Env env, requirement rule, options table) : base(std::move(env)), table(std::move(table)) {
        required = std::move(rule);
    }

    int firstLooseMatch(int p) const;
    // The visible rows, each made by `row` from its position and truncated label, with the scroll bar.
    std::string optionRows(const std::function<std::string(int, const std::string&)>& row) const;
    // The keys both list prompts move the highlight with; Ctrl-A and Ctrl-E only when `ctrlKeysMove`.
    bool moveHighlight(const std::string& key, bool ctrlKeysMove);

    scrolling window;
    std::string label;
    options table;
    std::string hint;
};

}  // namespace ravlin::console::prompts
