#include "projecttool/src/new/php/PhpCreate.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/new/php/EnvEdits.h"
#include "projecttool/src/new/php/Pest.h"
#include "projecttool/src/new/php/Virel.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp::php {
namespace {

using process::Command;

const std::pair<std::string, std::string> kDeferHooks{"QUANDOR_INSTALLER_DEFER_HOOKS", "1"};

bool uses_starter_kit(const cli::PhpOptions& o) {
    return o.react || o.svelte || o.vue || o.livewire || o.using_package.has_value();
}

// The kit package with the branch its options ask for.
std::string with_branch(std::string package, const cli::PhpOptions& o) {
    if (!package.starts_with("quandor/")) return package;
    if (o.livewire_class_components) package += ":dev-components";
    if (o.workos)
        package += o.teams ? ":dev-workos-teams" : ":dev-workos";
    else if (o.teams)
        package += ":dev-teams";
    return package;
}

std::vector<Command> creation_commands(const cli::PhpOptions& o, const std::string& dir,
                                       const std::filesystem::path& target) {
    auto package = starter_kit_package(o);
    if (!package)
        return {{"composer",
                 {"create-project", "quandor/quandor", dir, "--remove-vcs", "--prefer-dist", "--no-scripts"},
                 {},
                 {kDeferHooks}}};
    if (!package->starts_with("quandor/") && package->find("://") != std::string::npos)
        return {{"npx", {"tiged@latest", *package, dir}, {}, {kDeferHooks}},
                {"composer", {"install"}, target, {kDeferHooks}}};
    return {{"composer", {"create-project", with_branch(*package, o), dir, "--stability=dev"}, {}, {kDeferHooks}}};
}

Result<void> run_all(const std::vector<Command>& commands) {
    for (const Command& command : commands)
        if (auto ran = process::run_command(command); !ran) return ran;
    return {};
}

void warn_on_failure(const Result<void>& result) {
    if (!result) style::print_warning(result.error().render());
}

// The kit's CI workflow tests against the PHP version of this machine.
void align_workflow(const std::filesystem::path& target) {
    std::filesystem::path workflow = target / ".github" / "workflows" / "tests.yml";
    auto text = app::read_bytes(workflow);
    if (!text || !text::is_valid_utf8(*text)) return;
    auto probe = process::capture({"php", {"-r", "echo PHP_MAJOR_VERSION.'.'.PHP_MINOR_VERSION;"}, {}, {}});
    if (!probe) return;
    std::string version = text::trim(text::lossy_utf8(probe->out));
    if (version.empty()) return;
    std::string updated = set_workflow_php_versions(*text, version);
    if (updated != *text) (void)fs::write_atomically(workflow, updated);
}

}  // namespace

std::optional<std::string> starter_kit_package(const cli::PhpOptions& o) {
    const char* kit = o.react ? "react" : o.svelte ? "svelte" : o.vue ? "vue" : o.livewire ? "livewire" : nullptr;
    if (kit == nullptr) return o.using_package;
    return std::string("quandor/") + (o.no_authentication ? "blank-" : "") + kit + "-starter-kit";
}

std::string set_workflow_php_versions(std::string_view text, std::string_view version) {
    constexpr std::string_view kKey = "php-version: '";
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string out;
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(kKey, from);
        if (at == std::string_view::npos) break;
        std::size_t value = at + kKey.size();
        out.append(text.substr(from, value - from));
        from = value;
        std::size_t close = text.find('\'', value);
        if (close == std::string_view::npos) continue;
        std::string_view quoted = text.substr(value, close - value);
        std::size_t dot = quoted.find('.');
        if (dot != std::string_view::npos && digits(quoted.substr(0, dot)) && digits(quoted.substr(dot + 1))) {
            out.append(version);
            from = close;
        }
    }
    out.append(text.substr(from));
    return out;
}

Result<std::vector<std::string>> create(std::string_view name, const cli::PhpOptions& options, bool interactive) {
    std::string trimmed(trim_name(name));
    if (options.force && trimmed == ".")
        return fail("Cannot use --force option when using current directory for installation!");
    auto resolved = resolve_target_dir(trimmed);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const std::filesystem::path target = *resolved;
    const std::string dir = app::display_path(target);
    bool present = fs::path_exists(target);
    if (!options.force && present) return fail("Application already exists!");

    if (options.force && present) {
        auto removed = progress_step(
            "Removing the existing directory...", "Removed existing directory `" + trimmed + "`",
            [&]() -> Result<void> {
                std::error_code error;
                // A link goes itself; what it points to stays.
                std::filesystem::remove_all(target, error);
                if (error) return std::unexpected(Error::io(error).context("couldn't remove the existing directory"));
                return {};
            });
        if (!removed) return std::unexpected(std::move(removed.error()));
    }

    auto created = progress_step("Creating Quandor application...", "Application installed",
                                 [&] { return run_all(creation_commands(options, dir, target)); });
    if (!created) return std::unexpected(std::move(created.error()));

    auto initialized = progress_step("Initializing the application...", "Application initialized", [&] {
        auto ran = run_all({{"composer", {"run", "post-root-package-install", "-d", dir}, {}, {kDeferHooks}},
                            {"php", {app::display_path(target / "tolvane"), "key:generate", "--no-ansi"}, {}, {}}});
        if (!ran) return ran;
        if (::chmod((target / "tolvane").c_str(), 0755) != 0) return Result<void>(std::unexpected(Error::io(errno)));
        return Result<void>();
    });
    if (!initialized) return std::unexpected(std::move(initialized.error()));

    std::vector<std::string> hooks = post_create_hooks(target);
    if (!hooks.empty()) {
        auto ran = progress_step("Running starter kit hooks...", "Starter kit hooks ran", [&] {
            std::vector<Command> commands;
            std::vector<std::pair<std::string, std::string>> env;
            if (options.no_node) env.emplace_back("QUANDOR_INSTALLER_NO_NODE", "1");
            for (const std::string& hook : hooks) commands.push_back({"sh", {"-c", hook}, target, env});
            return run_all(commands);
        });
        if (!ran) return std::unexpected(std::move(ran.error()));
    }

    if (uses_starter_kit(options)) align_workflow(target);

    AppUrl url = application_url(trimmed, target);
    set_env_url(target, url.url);
    configure_database(target, options.database.value_or("sqlite"), trimmed);

    std::vector<std::string> migrate{"tolvane", "migrate"};
    if (!interactive) migrate.push_back("--no-interaction");
    warn_on_failure(progress_step("Running database migrations...", "Database migrated", [&] {
        return process::run_command({"php", migrate, target, {}});
    }));

    if (options.pest) setup_pest(target, options);

    if (!options.no_node) {
        for (const char* lock : {"yarn.lock", "pnpm-lock.yaml", "bun.lock", "bun.lockb"}) {
            std::error_code ignored;
            std::filesystem::remove(target / lock, ignored);
        }
        warn_on_failure(progress_step("Installing npm packages...", "Packages installed", [&] {
            return process::run_command({"npm", {"install", "--ignore-scripts"}, target, {}});
        }));
        warn_on_failure(progress_step("Building assets...", "Assets built", [&] {
            return process::run_command({"npm", {"run", "build"}, target, {}});
        }));
    }

    if (options.virel && !options.no_virel) setup_virel(target);

    return std::vector<std::string>{"cd " + trimmed, url.served ? "Open: " + url.url : "composer run dev"};
}

}  // namespace quandor::newapp::php
