/*
 * Finds the latest release of the tool, offers it to the user and installs it by running a
 * downloaded script once its SHA-256 matches the published one. check_for_update gets the version
 * from a cache in the home folder or from the release page, compares it with the built-in one, and
 * after a yes calls self_update and replaces the process with the new program. remember_arguments
 * has to be called before that, or the new process starts without the user's arguments. A failed
 * lookup is passed over quietly, while a failed installation is returned as an error.
 */
#include "projecttool/src/main/Update.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Settings.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/main/Version.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

extern char** environ;

namespace quandor::update {
namespace {

// Both values are in seconds; the second is curl's limit for the whole lookup, which bounds the
// delay on a dead network.
constexpr std::int64_t kCacheLifetime = 86400;
constexpr unsigned kCheckTimeout = 3;

// rerun points its argument array straight into these strings, so they have to stay unchanged
// until execve.
std::vector<std::string>& remembered_arguments() {
    static std::vector<std::string> args;
    return args;
}

// An empty HOME counts as unset, and the user's password entry is tried next. With neither, the
// update check is skipped.
std::optional<std::filesystem::path> home_directory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0])
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::string trimmed_text(std::string_view bytes) { return text::trim(text::lossy_utf8(bytes)); }

// The known latest version: the cache, refreshed by a lookup once it is a day old.
std::optional<std::string> latest_known(const std::filesystem::path& home) {
    std::filesystem::path cache = home / ".quandor" / "latest-version";
    std::optional<std::string> known;
    if (auto bytes = app::read_bytes(cache)) known = trimmed_text(*bytes);

    struct stat info {};
    // The age is taken from the file's modification time, so rewriting the cache below starts a
    // new day even when the version is the same.
    bool fresh = ::stat(cache.c_str(), &info) == 0 &&
                 cache_is_fresh(info.st_mtim.tv_sec, static_cast<std::int64_t>(std::time(nullptr)));
    if (fresh) return known;

    auto tag = latest_release(settings::release_repository_url(), kCheckTimeout);
    // A failed lookup and a repository without a release both fall back on the old cached version.
    // The file is left alone, so the next check tries again.
    if (!tag || !*tag) return known;
    // The first star unwraps the result and the second the optional. Leading v letters are
    // dropped, so the tag "v0.5.0" is cached and compared as "0.5.0".
    std::string_view version = **tag;
    while (version.starts_with('v')) version.remove_prefix(1);
    if (version.empty()) return known;
    // Failing to store the version does not matter to this run, which still returns it; the next
    // one just has to look it up again.
    std::error_code ignored;
    std::filesystem::create_directories(cache.parent_path(), ignored);
    (void)fs::write_in_place(cache, version);
    return std::string(version);
}

// Replaces the process with the freshly installed tool; returns only when that fails.
Error rerun(const std::filesystem::path& home) {
    std::filesystem::path program = home / ".quandor" / "bin" / "quandor";
    // The program's path becomes argument zero, so the remembered arguments must not include a
    // program name. execve takes non-const pointers but does not write through them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : remembered_arguments()) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv("QUANDOR_CLI_UPDATE_ATTEMPTED", "1", 1);
    // The new process inherits this through environ, along with the mark that an update has been
    // attempted.
    if (style::timeline_opened.load()) ::setenv("QUANDOR_CLI_TIMELINE", "1", 1);
    // execve throws away the stdio buffers with the rest of the process image, so pending output
    // has to be written first.
    std::fflush(nullptr);
    ::execve(program.c_str(), argv.data(), environ);
    return Error::io(errno).context("couldn't start the application command");
}

// Downloads to a file and returns its bytes as read back from disk. The -f option turns an HTTP
// error into a failing exit status, so an error page is not taken for the content.
Result<std::string> download(const std::string& url, const std::filesystem::path& into) {
    // https only, also after a redirect, so the host's certificate is always checked.
    auto output = process::capture(
        {"curl",
         {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "30", "-o", into.string(), url},
         {},
         {}});
    if (!output) return std::unexpected(std::move(output.error()).context("couldn't run the installer"));
    if (!output->succeeded()) return fail("couldn't update the Quandor CLI\n" + trimmed_text(output->err));
    auto bytes = app::read_bytes(into);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context("couldn't run the installer"));
    return std::move(*bytes);
}

Result<void> fetch_check_and_run(const std::filesystem::path& folder) {
    std::string url = settings::installer_url();
    // The host can come from the environment, so the scheme is checked before a request goes out.
    if (!url.starts_with("https://"))
        return fail("couldn't update the Quandor CLI\nthe installer address `" + url + "` isn't an https address");
    std::filesystem::path script = folder / "install.sh";
    auto installer = download(url, script);
    if (!installer) return std::unexpected(std::move(installer.error()));
    auto published = download(url + ".sha256", folder / "install.sh.sha256");
    if (!published) return std::unexpected(std::move(published.error()));
    // The published file holds the digest, optionally followed by the file name.
    std::string digest = text::to_lower(text::trim(*published));
    digest = digest.substr(0, digest.find_first_of(" \t\r\n"));
    // A SHA-256 has 32 bytes and so 64 hex digits; an empty or shortened checksum file ends here
    // too, before the script is run.
    if (digest.size() != 64 || digest != sha256_hex(*installer))
        return fail(
            "couldn't update the Quandor CLI\nthe downloaded installer doesn't match the checksum published "
            "at `" +
            url + ".sha256`");

    // The script is passed to sh as an argument, so the file needs no execute permission.
    auto ran = process::capture({"sh", {script.string()}, {}, {}});
    if (!ran) return std::unexpected(std::move(ran.error()).context("couldn't run the installer"));
    if (!ran->succeeded()) return fail("couldn't update the Quandor CLI\n" + trimmed_text(ran->err));
    return {};
}

}  // namespace

// Learns the tag from a redirect: the latest-release page points to the tag's own page, and curl,
// not told to follow, prints the status and the target. "302 .../releases/tag/v0.5.0" gives
// "v0.5.0". The outcome is a tag, an empty optional when there is no release, or an error.
Result<std::optional<std::string>> latest_release(std::string_view repository_url, unsigned timeout_seconds) {
    std::string page = std::string(repository_url) + "/releases/latest";
    auto output = process::capture({"curl",
                                    {"-sS", "--max-time", std::to_string(timeout_seconds), "-o", "/dev/null", "-w",
                                     "%{http_code} %{redirect_url}", page},
                                    {},
                                    {}});
    if (!output) return std::unexpected(std::move(output.error()).context("couldn't run `curl`"));
    if (!output->succeeded()) return fail("couldn't reach `" + page + "`\n" + trimmed_text(output->err));
    std::string answer = text::lossy_utf8(output->out);
    std::size_t space = answer.find(' ');
    std::string status = answer.substr(0, space);
    std::string target = space == std::string::npos ? "" : text::trim(answer.substr(space + 1));
    constexpr std::string_view kTag = "/releases/tag/";
    std::size_t at = target.rfind(kTag);
    // The tag must have at least one character, so a target that ends right after the slash is not
    // accepted.
    if (at != std::string::npos && at + kTag.size() < target.size()) return target.substr(at + kTag.size());
    // A redirect to somewhere other than a tag means that the repository answers but has no
    // release.
    if (!status.empty() && status.front() == '3') return std::optional<std::string>();
    return fail("couldn't find `" + std::string(repository_url) + "` (HTTP " + status + ")");
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
    // Pre-release and build suffixes are cut off, so "1.2.0-beta" gives the same parts as "1.2.0".
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> parts;
    while (true) {
        std::size_t dot = text.find('.');
        parts.push_back(version::parse_component(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer(std::string_view latest, std::string_view installed) {
    return parse_version(latest) > parse_version(installed);
}

bool cache_is_fresh(std::int64_t modified_seconds, std::int64_t now_seconds) {
    // A modification time in the future, as after the clock was set back, counts as fresh. An age
    // of 86399 seconds is still fresh and 86400 is not.
    return modified_seconds > now_seconds || now_seconds - modified_seconds < kCacheLifetime;
}

void remember_arguments(std::vector<std::string> args) { remembered_arguments() = std::move(args); }

// Success means that the current version should carry on, also when the user declines. After a
// successful update and restart this does not return, because the process has been replaced.
Result<void> check_for_update(bool interactive) {
    auto home = home_directory();
    if (!home) return {};
    auto latest = latest_known(*home);
    if (!latest || !is_newer(*latest, settings::kVersion)) return {};
    // rerun sets this variable, so finding it while still outdated means that the update did not
    // take effect. Warning and going on keeps the tool from updating and restarting in a loop.
    if (std::getenv("QUANDOR_CLI_UPDATE_ATTEMPTED") != nullptr) {
        style::print_warning("The Quandor CLI couldn't be updated to version " + *latest +
                             ". You may need to update manually. Continuing with the current version...");
        return {};
    }
    style::print_warning("A new version of the Quandor CLI is available. You have version " +
                         std::string(settings::kVersion) + " installed, the latest version is " + *latest + ".");
    if (!interactive) return {};
    auto accepted = style::confirm("Would you like to update now?", true);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    if (!*accepted) return {};
    if (auto updated = self_update(); !updated) return updated;
    home = home_directory();
    if (!home) return fail("couldn't find your home directory");
    return std::unexpected(rerun(*home));
}

Result<void> self_update() {
    return newapp::progress_step("Updating the Quandor CLI...", "CLI updated", []() -> Result<void> {
        std::string folder = (fs::temporary_directory() / "quandor-update-XXXXXX").string();
        // mkdtemp fills in the X characters in place and makes the folder accessible to its owner
        // only.
        if (::mkdtemp(folder.data()) == nullptr)
            return std::unexpected(Error::io(errno).context("couldn't run the installer"));
        auto result = fetch_check_and_run(folder);
        std::error_code ignored;
        // The folder goes after success and failure alike, and an error while removing it does not
        // change the result.
        std::filesystem::remove_all(folder, ignored);
        return result;
    });
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: the byte 0xAF gives index 10, then 15, and so "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace quandor::update
