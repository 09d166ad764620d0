#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "projecttool/src/main/Error.h"
#include "projecttool/src/main/NewCommandLine.h"
#include "projecttool/src/style/PromptTheme.h"

// The PHP defaults of `new` and the starter-kit dialogue that settles what the command line left open.
namespace quandor::newapp {

enum class FrontendStack : std::uint8_t { Shelk = 0, React = 1, Svelte = 2, Vue = 3, Livewire = 4 };
enum class AuthProvider : std::uint8_t { BuiltIn = 0, WorkOS = 1 };

template <class Value>
struct SelectItem {
    Value value;
    std::string label;
    std::string hint;
};

const std::vector<SelectItem<FrontendStack>>& plain_stacks();
const std::vector<SelectItem<FrontendStack>>& kit_stacks();

// Shows a select prompt on the timeline, the cursor on the initial value (else the first item); a cancelled
// prompt is `Cancelled`.
template <class Value>
Result<Value> select_from_list(std::string_view title, const std::vector<SelectItem<Value>>& items,
                               std::optional<Value> initial) {
    std::vector<prompt::Choice> choices;
    std::size_t start = 0;
    bool found = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        choices.push_back({items[i].label, items[i].hint});
        if (!found && initial && items[i].value == *initial) {
            start = i;
            found = true;
        }
    }
    auto chosen = style::select(title, choices, start);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    return items[*chosen].value;
}

Result<AuthProvider> select_auth_provider();

// Database, Pest, Virel and npm defaults, then (unless a kit was chosen already) the dialogue, or without a
// terminal a plain application without authentication.
Result<void> complete_php_options(cli::PhpOptions& options, bool interactive);

}  // namespace quandor::newapp
