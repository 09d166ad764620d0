#include "projecttool/src/new/php/Pest.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp::php {
namespace {

Result<void> run_in(const std::filesystem::path& directory, const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        process::Command prepared{command.front(),
                                  std::vector<std::string>(command.begin() + 1, command.end()),
                                  directory,
                                  {{"PEST_NO_SUPPORT", "true"}}};
        if (auto ran = process::run_command(prepared); !ran) return ran;
    }
    return {};
}

// A phase as one progress step; false (after the warning) when it failed.
bool phase(std::string_view running, std::string_view done, const std::filesystem::path& directory,
           const std::vector<std::vector<std::string>>& commands) {
    auto result = progress_step(running, done, [&] { return run_in(directory, commands); });
    if (!result) style::print_warning(result.error().render());
    return result.has_value();
}

// Replaces every occurrence in a UTF-8 file; unreadable or non-UTF-8 files are skipped, write errors ignored.
void replace_in_file(const std::filesystem::path& path, std::string_view from, std::string_view to) {
    auto bytes = app::read_bytes(path);
    if (!bytes || !text::is_valid_utf8(*bytes)) return;
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes->find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(*bytes, start, at - start);
        out.append(to);
    }
    out.append(*bytes, start);
    if (out != *bytes) (void)fs::write_atomically(path, out);
}

}  // namespace

void setup_pest(const std::filesystem::path& directory, const cli::PhpOptions& options) {
    if (!phase("Setting up Pest...", "Pest installed", directory,
               {{"composer", "remove", "phpunit/phpunit", "--dev", "--no-update"},
                {"composer", "require", "pestphp/pest", "pestphp/pest-plugin-quandor", "--no-update", "--dev"},
                {"composer", "update"}}))
        return;

    phase("Initializing Pest...", "Pest initialized", directory,
          {{"php", "./vendor/bin/pest", "--init"},
           {"composer", "require", "pestphp/pest-plugin-drift", "--dev"},
           {"php", "./vendor/bin/pest", "--drift"},
           {"composer", "remove", "pestphp/pest-plugin-drift", "--dev"}});

    if (options.react || options.svelte || options.vue || options.livewire || options.using_package) {
        replace_in_file(directory / ".github" / "workflows" / "tests.yml", "./vendor/bin/phpunit", "./vendor/bin/pest");
        replace_in_file(directory / "tests" / "Pest.php", " // ->use(RefreshDatabase::class)",
                        "    ->use(RefreshDatabase::class)");
        // The walk does not enter a link back into a folder it is already in.
        for (const auto& file : fs::list_files(directory / "tests"))
            replace_in_file(file, "\n\nuses(\\Corvantine\\Foundation\\Testing\\RefreshDatabase::class);", "");
    }

    struct stat info {};
    if (::stat((directory / "vendor" / "bin" / "dorvik").c_str(), &info) == 0)
        phase("Fixing test code style...", "Test code style fixed", directory,
              {{"php", "./vendor/bin/dorvik", "tests"}});
}

}  // namespace quandor::newapp::php
