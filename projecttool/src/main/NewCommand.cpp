#include "projecttool/src/main/NewCommand.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Build.h"
#include "projecttool/src/main/Choices.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Settings.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/main/Update.h"
#include "projecttool/src/new/php/PhpCreate.h"
#include "projecttool/src/new/starter/Starter.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp {
namespace {

constexpr std::string_view kRequiredExtensions[] = {"ctype",   "filter",  "hash",     "mbstring",
                                                    "openssl", "session", "tokenizer"};

std::string display(const std::filesystem::path& path) { return app::display_path(path); }

// The first PHP option given, in the fixed order, by its long form.
std::optional<std::string_view> first_php_option(const cli::PhpOptions& o) {
    const std::pair<bool, std::string_view> given[] = {
        {o.database.has_value(), "--database"},
        {o.react, "--react"},
        {o.svelte, "--svelte"},
        {o.vue, "--vue"},
        {o.livewire, "--livewire"},
        {o.livewire_class_components, "--livewire-class-components"},
        {o.workos, "--workos"},
        {o.teams, "--teams"},
        {o.no_authentication, "--no-authentication"},
        {o.pest, "--pest"},
        {o.phpunit, "--phpunit"},
        {o.npm, "--npm"},
        {o.no_node, "--no-node"},
        {o.virel, "--virel"},
        {o.no_virel, "--no-virel"},
        {o.using_package.has_value(), "--using"},
        {o.force, "--force"},
    };
    for (const auto& [set, name] : given)
        if (set) return name;
    return std::nullopt;
}

Result<Language> settle_language(const cli::Options& options, bool interactive) {
    auto php_option = first_php_option(options.php_options);
    if (options.rust || options.go) {
        if (php_option) return fail("the `" + std::string(*php_option) + "` option only applies to PHP applications");
        return options.rust ? Language::Rust : Language::Go;
    }
    if (options.php || php_option) return Language::Php;
    if (!interactive) return fail("choose a language with `--php`, `--rust`, or `--go`");
    static const std::vector<SelectItem<Language>> items{
        {Language::Php, "PHP", ""}, {Language::Rust, "Rust", ""}, {Language::Go, "Go", ""}};
    auto language = select_from_list("Which language would you like to use?", items, std::optional(Language::Php));
    if (!language) return std::unexpected(std::move(language.error()));
    return *language;
}

Result<std::string> settle_name(std::optional<std::string> name, bool interactive, bool force, Language language) {
    if (name) return std::move(*name);
    if (!interactive) return fail("missing required argument `<NAME>`");
    prompt::InputOptions input{.placeholder = "E.g. example-app",
                               .validate = [force, language](const std::string& text) {
                                   return validate_project_name(force, language, text);
                               }};
    auto answer = style::input("What is the name of your project?", input);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(*answer);
}

struct Requirement {
    std::string_view program;
    std::string hint;
};

// Only a program that cannot be started counts as missing; what it answers does not matter.
Result<void> check_installed(const std::vector<Requirement>& requirements) {
    for (const Requirement& requirement : requirements) {
        auto probe = process::capture({std::string(requirement.program), {"--version"}, {}, {}});
        if (!probe) return fail("`" + std::string(requirement.program) + "` isn't installed; " + requirement.hint);
    }
    return {};
}

Result<void> check_php_extensions() {
    auto listing = process::capture({"php", {"-r", "echo implode(PHP_EOL, get_loaded_extensions());"}, {}, {}});
    if (!listing) return std::unexpected(std::move(listing.error()).context("couldn't run PHP"));
    if (auto message = missing_extensions_message(text::lossy_utf8(listing->out))) return fail(*message);
    return {};
}

std::string hint(std::string_view what, std::string_view address) {
    return "install " + std::string(what) + " from " + std::string(address);
}

std::uint32_t random_number() {
    std::uint8_t bytes[4] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return 0;
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void show_banner() {
    if (::isatty(STDERR_FILENO) != 1 || style::term_is_dumb() || std::getenv("QUANDOR_CLI_TIMELINE") != nullptr) return;
    style::print_block(banner_lines(style::terminal_width(), random_number(), style::colors_enabled()));
}

std::string documentation(std::string_view path) {
    return std::string(settings::kDocumentationHost) + std::string(path);
}

Result<void> run_php(cli::Options& options, const std::string& name, bool interactive,
                     std::optional<std::filesystem::path>& target_dir) {
    cli::PhpOptions& php = options.php_options;
    if (!php.force) {
        auto target = resolve_target_dir(name);
        if (!target) return std::unexpected(std::move(target.error()));
        if (fs::path_exists(*target)) return fail("Application already exists!");
    }
    std::vector<Requirement> programs{{"php", hint("PHP", settings::kPhpInstallUrl)},
                                      {"composer", hint("Composer", settings::kComposerUrl)}};
    if (!php.no_node) programs.push_back({"npm", hint("Node.js", settings::kNodeUrl)});
    if (auto checked = check_installed(programs); !checked) return checked;
    if (auto checked = check_php_extensions(); !checked) return checked;

    if (auto completed = complete_php_options(php, interactive); !completed) return completed;

    auto target = resolve_target_dir(name);
    if (!target) return std::unexpected(std::move(target.error()));
    target_dir = *target;

    auto next_steps = php::create(name, php, interactive);
    if (!next_steps) return std::unexpected(std::move(next_steps.error()));
    print_summary(*next_steps, "Check out our documentation:", documentation("/php/docs"));
    return {};
}

Result<void> run_compiled(Language language, const std::string& name,
                          std::optional<std::filesystem::path>& target_dir) {
    auto cwd = fs::working_directory();
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    target_dir = *cwd / name;
    if (auto refusal = validate_app_name(name)) return fail(*refusal);
    std::vector<Requirement> programs;
    if (language == Language::Rust)
        programs.push_back({"cargo", hint("Rust", settings::kRustInstallUrl)});
    else
        programs.push_back({"go", hint("Go", settings::kGoDownloadUrl)});
    programs.push_back({"npm", hint("Node.js", settings::kNodeUrl)});
    if (auto checked = check_installed(programs); !checked) return checked;
    auto kind = language == Language::Rust ? starter::Kind::Rust : starter::Kind::Go;
    if (auto created = starter::create(kind, *target_dir, name); !created) return created;
    if (auto finished = install_and_compile(language, *target_dir); !finished) return finished;
    print_summary({"cd " + name, "quandor migrate", "quandor dev"}, "Check out the documentation:",
                  documentation(language == Language::Rust ? "/rust/docs" : "/go/docs"));
    return {};
}

}  // namespace

std::string_view trim_name(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    return name;
}

Result<std::filesystem::path> resolve_target_dir(std::string_view name) {
    std::string_view trimmed = trim_name(name);
    if (trimmed == ".") return std::filesystem::path(".");
    if (trimmed.starts_with("/")) return std::filesystem::path(std::string(trimmed));
    auto cwd = fs::working_directory();
    if (!cwd) return std::unexpected(std::move(cwd.error()));
    return *cwd / std::string(trimmed);
}

std::optional<std::string> validate_app_name(std::string_view text) {
    auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool valid = !text.empty() && ascii_letter(text.front());
    for (char c : text) valid = valid && (ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (!valid)
        return "application names must start with a letter and contain only letters, digits, hyphens or underscores";
    auto cwd = fs::working_directory();
    if (!cwd) return std::nullopt;
    std::filesystem::path joined = *cwd / std::string(text);
    if (fs::path_exists(joined)) return "`" + display(joined) + "` already exists; choose another name";
    return std::nullopt;
}

std::optional<std::string> validate_project_name(bool force, Language language, std::string_view text) {
    if (language != Language::Php) return validate_app_name(text);
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0) return "The name may only contain letters, numbers, dashes, underscores, and periods.";
        auto category = utf8proc_category(cp);
        bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
        bool digit = category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO;
        if (!letter && !digit && cp != '-' && cp != '_' && cp != '.')
            return "The name may only contain letters, numbers, dashes, underscores, and periods.";
        i += static_cast<std::size_t>(n);
    }
    if (force) return std::nullopt;
    auto target = resolve_target_dir(text);
    if (target && fs::path_exists(*target)) return "Application already exists.";
    return std::nullopt;
}

Result<void> run_captured(const process::Command& command, std::string_view label) {
    auto output = process::capture(command);
    if (!output) return std::unexpected(std::move(output.error()).context(std::string(label)));
    if (output->succeeded()) return {};
    return fail(std::string(label) + "\n" + process::failure_text(*output));
}

std::optional<std::string> missing_extensions_message(std::string_view loaded_listing) {
    std::vector<std::string> loaded;
    for (const std::string& line : style::split_lines(text::to_lower(loaded_listing)))
        loaded.push_back(text::trim(line));
    std::vector<std::string> missing;
    for (std::string_view extension : kRequiredExtensions) {
        bool present = false;
        for (const std::string& line : loaded) present = present || line == extension;
        if (!present) missing.push_back("`" + std::string(extension) + "`");
    }
    if (missing.empty()) return std::nullopt;
    if (missing.size() == 1) return "PHP extension " + missing.front() + " is required but isn't installed";
    std::string last = missing.back();
    missing.pop_back();
    return "PHP extensions " + text::join(missing, ", ") + " and " + last + " are required but aren't installed";
}

const std::vector<std::string>& banner_rows() {
    static const std::vector<std::string> rows{
        " ██████╗ ██╗   ██╗ █████╗ ███╗   ██╗██████╗  ██████╗ ██████╗ ",
        "██╔═══██╗██║   ██║██╔══██╗████╗  ██║██╔══██╗██╔═══██╗██╔══██╗",
        "██║   ██║██║   ██║███████║██╔██╗ ██║██║  ██║██║   ██║██████╔╝",
        "██║▄▄ ██║██║   ██║██╔══██║██║╚██╗██║██║  ██║██║   ██║██╔══██╗",
        "╚██████╔╝╚██████╔╝██║  ██║██║ ╚████║██████╔╝╚██████╔╝██║  ██║",
        " ╚══▀▀═╝  ╚═════╝ ╚═╝  ╚═╝╚═╝  ╚═══╝╚═════╝  ╚═════╝ ╚═╝  ╚═╝",
    };
    return rows;
}

const std::vector<int>& banner_gradient(std::uint32_t random) {
    static const std::vector<int> gradients[8] = {
        {196, 160, 124, 88, 52, 88},    {250, 248, 245, 243, 240, 238}, {81, 75, 69, 63, 57, 21},
        {213, 177, 141, 105, 69, 39},   {214, 208, 202, 196, 160, 124}, {51, 50, 49, 48, 47, 41},
        {227, 221, 215, 209, 203, 197}, {201, 165, 129, 93, 57, 21},
    };
    return gradients[random & 7];
}

std::vector<std::string> banner_lines(std::size_t terminal_width, std::uint32_t random, bool colors) {
    std::size_t widest = 0;
    for (const std::string& row : banner_rows()) widest = std::max(widest, style::display_width(row));
    if (terminal_width >= 3 && terminal_width - 3 >= widest) {
        const std::vector<int>& gradient = banner_gradient(random);
        std::vector<std::string> painted;
        for (std::size_t k = 0; k < banner_rows().size(); ++k)
            painted.push_back(style::paint("38;5;" + std::to_string(gradient[k]), banner_rows()[k], colors));
        return style::prefix_lines(style::paint("90", "│", colors), painted, colors);
    }
    return {style::paint("36", "▐", colors) + style::paint("1;30;46", "  New Quandor Application ", colors)};
}

Result<void> install_and_compile(Language language, const std::filesystem::path& target) {
    auto installed = progress_step("Installing npm dependencies...", "npm dependencies installed", [&] {
        return run_captured({"npm", {"install", "--no-audit", "--no-fund", "--loglevel=error"}, target, {}},
                            "npm couldn't install dependencies in `" + display(target) + "`");
    });
    if (!installed) return installed;
    return progress_step("Compiling the application...", "Application compiled", [&]() -> Result<void> {
        auto built = language == Language::Rust ? app::cargo_build(target, false) : app::go_build(target, false);
        if (built) return {};
        Error error = std::move(built.error());
        if (auto failed = error.take_failed())
            return fail("couldn't compile `" + display(target) + "`\n" +
                        std::string(text::trim_end(failed->diagnostics)));
        return std::unexpected(std::move(error));
    });
}

Result<void> run(cli::Options options, bool interactive, bool agent, std::optional<std::filesystem::path>& target_dir) {
    if (agent) interactive = false;
    if (!agent) {
        show_banner();
        if (auto checked = update::check_for_update(interactive); !checked) return checked;
    }

    auto language = settle_language(options, interactive);
    if (!language) return std::unexpected(std::move(language.error()));
    auto name = settle_name(std::move(options.name), interactive, options.php_options.force, *language);
    if (!name) return std::unexpected(std::move(name.error()));

    if (*language == Language::Php) return run_php(options, *name, interactive, target_dir);
    return run_compiled(*language, *name, target_dir);
}

}  // namespace quandor::newapp
