/*
 * Completes the options for a new PHP application where the caller left them open. Plain defaults
 * come first; after that, a chosen frontend stack or package ends the work, and a non-interactive
 * run settles for no authentication. In the remaining case a dialogue asks about starter kit,
 * stack, authentication and teams, and writes the answers into the same options object. A prompt
 * that fails passes its error up at once, and the defaults set before it stay in the options.
 */
#include "projecttool/src/main/Choices.h"

namespace quandor::newapp {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<SelectItem<FrontendStack>>& plain_stacks() {
    static const std::vector<SelectItem<FrontendStack>> items{
        {FrontendStack::Shelk, "Shelk", "No additional frontend scaffolding"},
        {FrontendStack::React, "React", "Quandor, Inertia, React, Tailwind"},
        {FrontendStack::Svelte, "Svelte", "Quandor, Inertia, Svelte, Tailwind"},
        {FrontendStack::Vue, "Vue", "Quandor, Inertia, Vue, Tailwind"},
        {FrontendStack::Livewire, "Livewire", "Quandor, Livewire, Tailwind"},
    };
    return items;
}

// `Shelk` is left out, so a choice from this list sets a stack flag in `set_stack_flag`.
const std::vector<SelectItem<FrontendStack>>& kit_stacks() {
    static const std::vector<SelectItem<FrontendStack>> items{
        {FrontendStack::React, "React", ""},
        {FrontendStack::Svelte, "Svelte", ""},
        {FrontendStack::Vue, "Vue", ""},
        {FrontendStack::Livewire, "Livewire", ""},
    };
    return items;
}

Result<AuthProvider> select_auth_provider() {
    static const std::vector<SelectItem<AuthProvider>> items{
        {AuthProvider::BuiltIn, "Quandor's built-in authentication", ""},
        {AuthProvider::WorkOS, "WorkOS (Requires WorkOS account)", ""},
    };
    return select_from_list("Which authentication provider do you prefer?", items,
                            std::optional(AuthProvider::BuiltIn));
}

namespace {

void set_stack_flag(cli::PhpOptions& options, FrontendStack stack) {
    switch (stack) {
    case FrontendStack::React: options.react = true; break;
    case FrontendStack::Svelte: options.svelte = true; break;
    case FrontendStack::Vue: options.vue = true; break;
    case FrontendStack::Livewire: options.livewire = true; break;
    // No flag stands for this choice, so the options look the same afterwards as if no stack had
    // been picked.
    case FrontendStack::Shelk: break;
    }
}

Result<void> starter_kit_dialogue(cli::PhpOptions& options) {
    auto kit = style::confirm("Do you want to use a starter kit?", false);
    if (!kit) return std::unexpected(std::move(kit.error()));

    if (!*kit) {
        auto stack = select_from_list("Which frontend stack do you want to build on?", plain_stacks(),
                                      std::optional(FrontendStack::Shelk));
        if (!stack) return std::unexpected(std::move(stack.error()));
        set_stack_flag(options, *stack);
        // Without a starter kit, authentication is switched off, whichever stack was chosen.
        options.no_authentication = true;
        return {};
    }

    auto stack = select_from_list("Which frontend stack should your starter kit use?", kit_stacks(),
                                  std::optional(FrontendStack::React));
    if (!stack) return std::unexpected(std::move(stack.error()));
    auto provider = select_auth_provider();
    if (!provider) return std::unexpected(std::move(provider.error()));

    bool ask_teams = false;
    // Livewire with built-in authentication has one more question, and its answer decides whether
    // teams are offered. Answering no sets `livewire_class_components` to true and skips teams;
    // answering yes goes on to the teams question. In the other cases teams depend on the provider
    // and on authentication: React with built-in authentication gets the question, React with
    // WorkOS doesn't.
    if (*stack == FrontendStack::Livewire && *provider == AuthProvider::BuiltIn && !options.no_authentication) {
        auto single_file = style::confirm("Would you like to use single-file Livewire components?", true);
        if (!single_file) return std::unexpected(std::move(single_file.error()));
        options.livewire_class_components = !*single_file;
        ask_teams = *single_file;
    } else {
        ask_teams = *provider != AuthProvider::WorkOS && !options.no_authentication;
    }
    // Teams requested beforehand stay on without a question.
    if (ask_teams && !options.teams) {
        auto teams = style::confirm("Would you like to add teams support to your application?", false);
        if (!teams) return std::unexpected(std::move(teams.error()));
        options.teams = *teams;
    }
    // Stack and provider are stored after the last prompt, so an error in an earlier one leaves
    // these flags as they were.
    set_stack_flag(options, *stack);
    options.workos = *provider == AuthProvider::WorkOS;
    return {};
}

}  // namespace

Result<void> complete_php_options(cli::PhpOptions& options, bool interactive) {
    if (!options.database) options.database = "sqlite";
    // Each of these defaults gives way to its opposite: with `phpunit` set, `pest` isn't turned
    // on, and `no_node` keeps `npm` from being turned on.
    if (!options.phpunit) options.pest = true;
    if (!options.no_virel) options.virel = true;
    if (!options.no_node) options.npm = true;
    // A stack or package given up front skips the dialogue even in an interactive run, and
    // `no_authentication` keeps the value it came with.
    if (options.react || options.svelte || options.vue || options.livewire || options.using_package) return {};
    if (!interactive) {
        options.no_authentication = true;
        return {};
    }
    return starter_kit_dialogue(options);
}

}  // namespace quandor::newapp
