/*
 * Creates a Rust or Go application directory from the latest stable release of a starter
 * repository. The entry point looks up the release tag, makes the directory, pipes the archive
 * from curl into tar, adapts the manifest to the kind of application and writes `.env` with a
 * fresh key. The steps run in that order because the later ones read files that came out of the
 * archive. Failures travel back as Result values, and a failure after the directory was made
 * deletes it. The text edits at the end take and return strings without touching the disk.
 */
#include "projecttool/src/new/starter/Starter.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/NewCommand.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Settings.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/main/Update.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp::starter {
namespace {

// Bounds the release lookup only; the curl download has its own connect timeout on its command
// line.
constexpr unsigned kLookupTimeout = 30;

std::string display(const std::filesystem::path& path) { return app::display_path(path); }

std::string trimmed(std::string_view bytes) { return text::trim(text::lossy_utf8(bytes)); }

// Drains the descriptor to its end before waiting for the process. Waiting first could hang,
// because a child blocked on a full pipe never exits. The descriptor is closed here, and the raw
// wait status goes out through `status`, to be read with WIFEXITED and WEXITSTATUS.
Result<std::string> wait_output(int fd, pid_t pid, int& status) {
    std::string out;
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(Error::io(errno));
    return out;
}

// curl streams the archive straight into tar; nothing is stored. tar keeps its defaults, so members with
// absolute names or ".." never land outside the directory.
Result<void> download_and_unpack(const std::string& url, const std::filesystem::path& directory) {
    // `-f` turns an HTTP error into a failing exit status instead of feeding the error page to
    // tar, and `-S` keeps error messages despite `-s`, so there is text to report. The 30 seconds
    // limit connecting, not the whole transfer.
    auto curl = process::spawn({"curl", {"-fsSL", "--connect-timeout", "30", url}, {}, {}});
    if (!curl) return std::unexpected(std::move(curl.error()).context("couldn't run `curl`"));
    if (curl->out_fd < 0) return fail("couldn't read `curl`'s output");

    // `--strip-components=1` drops the archive's top-level folder so its contents land directly in
    // the directory. The parent closes its copy of the pipe once tar has been started: while it
    // stayed open, curl could block on a full pipe after tar had gone, instead of getting a write
    // error.
    auto tar = process::spawn_with_input(
        {"tar", {"-xzf", "-", "--strip-components=1", "-C", directory.string()}, {}, {}}, curl->out_fd);
    ::close(curl->out_fd);
    std::optional<Result<process::Output>> tar_output;
    if (tar)
        tar_output = process::collect(*tar);
    else
        tar_output = std::unexpected(std::move(tar.error()));

    // Tar is collected before curl is waited for, since curl can only finish once something has
    // read its output.
    int curl_status = 0;
    auto curl_err = wait_output(curl->err_fd, curl->pid, curl_status);
    if (!curl_err) return std::unexpected(std::move(curl_err.error()).context("couldn't run `curl`"));
    // Curl's failure is reported ahead of tar's, because a broken download also makes tar complain
    // about truncated input, and that message would hide the cause.
    if (!(WIFEXITED(curl_status) && WEXITSTATUS(curl_status) == 0))
        return fail("couldn't download `" + url + "`\n" + trimmed(*curl_err));
    if (!*tar_output) return std::unexpected(std::move(tar_output->error()).context("couldn't run `tar`"));
    if (!(*tar_output)->succeeded()) return fail("couldn't extract `" + url + "`\n" + trimmed((*tar_output)->err));
    return {};
}

Result<void> adapt_go(const std::filesystem::path& directory) {
    auto go_mod = app::read_bytes(directory / "go.mod");
    std::optional<std::string> query;
    if (go_mod) query = go_version_query(text::lossy_utf8(*go_mod));
    if (!query) return fail("the starter app isn't a Quandor Go application");
    std::string module = settings::go_module_path() + "@" + *query;
    return run_captured({"go", {"get", module}, directory, {}}, "Go couldn't get `" + module + "`");
}

Result<void> adapt_rust(const std::filesystem::path& directory, std::string_view name) {
    std::filesystem::path manifest = directory / "Cargo.toml";
    auto rust = app::is_rust_app(manifest);
    // Two layers to test: the outer Result says whether the manifest could be examined, the inner
    // value whether it describes an application of the framework.
    if (!rust) return std::unexpected(std::move(rust.error()));
    if (!*rust) return fail("the starter app isn't a Quandor Rust application");
    auto text = app::read_bytes(manifest);
    if (!text) return std::unexpected(std::move(text.error()));
    auto edited = set_package_name(*text, name);
    if (!edited) return std::unexpected(std::move(edited.error()));
    return fs::write_in_place(manifest, *edited);
}

Result<void> write_env(const std::filesystem::path& directory) {
    auto example = app::read_bytes(directory / ".env.example");
    if (!example) return std::unexpected(std::move(example.error()).context("the starter app has no `.env.example`"));
    unsigned char key[32];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from
    // `got` until all 32 bytes are filled. A partly filled key is never written.
    while (got < sizeof key) {
        ssize_t n = ::getrandom(key + got, sizeof key - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::string("couldn't generate an application key: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    // 32 bytes make 11 base64 groups of 4 characters, 44 in all, and EVP_EncodeBlock adds a
    // terminating zero, hence 45. Only the 44 characters go into the file.
    unsigned char encoded[45] = {};
    EVP_EncodeBlock(encoded, key, sizeof key);
    std::string contents =
        env_with_key(text::lossy_utf8(*example), "APP_KEY=base64:" + std::string(reinterpret_cast<char*>(encoded), 44));
    return fs::write_in_place(directory / ".env", contents);
}

Result<void> fill(Kind kind, const std::filesystem::path& directory, std::string_view name,
                  const std::string& repository, const std::string& tag) {
    std::string archive = repository + "/archive/refs/tags/" + tag + ".tar.gz";
    if (auto unpacked = download_and_unpack(archive, directory); !unpacked) return unpacked;
    // The name matters only to Rust, where it becomes the Cargo package name.
    auto adapted = kind == Kind::Go ? adapt_go(directory) : adapt_rust(directory, name);
    if (!adapted) return adapted;
    return write_env(directory);
}

// Positions of `name`'s value in the [package] table of a Cargo manifest.
struct ValueSpan {
    // `start` is at the opening quote and `end` just past the closing one, so the quotes are
    // replaced along with the value. `npos` in `start` means no replaceable value was found, while
    // `header_end` may still be set.
    std::size_t start = std::string::npos;
    std::size_t end = std::string::npos;
    std::size_t header_end = std::string::npos;  // just after the [package] header line
};

// Meant for recognising table headers. It cuts at the first `#` even inside quotes, so it must not
// be used on lines whose values matter.
std::string_view strip_comment_and_space(std::string_view line) {
    std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    return text::trim_end(text::trim_start(line));
}

// The end of a TOML string value starting at `at` (a quote), or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
    char quote = text[at];
    for (std::size_t i = at + 1; i < text.size() && text[i] != '\n'; ++i) {
        // Only double-quoted TOML strings have escapes; in single quotes a backslash is an
        // ordinary character. For `"a\"b"` starting at 0, the quote at 3 is skipped and the result
        // is 6, just past the closing quote at 5.
        if (quote == '"' && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == quote) return i + 1;
    }
    return std::string_view::npos;
}

// Scans line by line instead of using the parsed document, because the edit needs byte positions
// in the original text to leave comments and layout alone. It does not understand all of TOML, so
// set_package_name parses the edited result again before accepting it.
ValueSpan find_package_name(std::string_view text) {
    ValueSpan span;
    bool in_package = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
        std::string_view bare = strip_comment_and_space(line);
        if (bare.starts_with('[')) {
            // Any other header, `[package.metadata]` or `[[bin]]` included, ends the package
            // table, so a `name` key there is not mistaken for the package's.
            in_package = bare == "[package]";
            if (in_package) span.header_end = next;
        } else if (in_package) {
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos) {
                std::string_view key = text::trim_end(text::trim_start(line.substr(0, eq)));
                if (key == "name" || key == "\"name\"" || key == "'name'") {
                    std::size_t value = eq + 1;
                    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
                    // Multi-line strings and values that are not strings are left unset. The
                    // caller then sees that the document has a name it cannot replace, and fails
                    // instead of adding a second one.
                    if (value < line.size() && (line[value] == '"' || line[value] == '\'') &&
                        !line.substr(value).starts_with("\"\"\"") && !line.substr(value).starts_with("'''")) {
                        std::size_t close = string_end(text, start + value);
                        if (close != std::string_view::npos) {
                            span.start = start + value;
                            span.end = close;
                        }
                    }
                    return span;
                }
            }
        }
        start = next;
    }
    return span;
}

std::string toml_basic_string(std::string_view value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Turns the exception toml++ throws into a Result, so callers handle a syntax error like any other
// failure.
Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(Error::toml(fmt::format("{} at line {} column {}", error.description(),
                                                       error.source().begin.line, error.source().begin.column)));
    }
}

}  // namespace

std::optional<std::string> go_version_query(std::string_view go_mod) {
    const std::string module = settings::go_module_path();
    for (const std::string& line : style::split_lines(go_mod)) {
        std::vector<std::string> tokens;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t from = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > from) tokens.push_back(line.substr(from, i - from));
        }
        // Accepts both `require module v0.3.1` on one line and a bare `module v0.3.1` inside a
        // require block. Lines without a version after the module path are passed over.
        std::size_t k = 0;
        while (k < tokens.size() && tokens[k] == "require") ++k;
        if (k + 1 >= tokens.size() || tokens[k] != module) continue;
        const std::string& version = tokens[k + 1];
        std::size_t dot = version.find('.');
        std::string major = version.substr(0, dot);
        // From v1 on the major version is enough, so `v1.4.2` gives `v1`. Under v0 the minor is
        // kept as well: in `v0.3.1` the dots are at 2 and 4, one character is taken and the result
        // is `v0.3`. A bare `v0` gives nothing.
        if (major != "v0") return major;
        if (dot == std::string::npos) return std::nullopt;
        std::size_t second = version.find('.', dot + 1);
        return "v0." + version.substr(dot + 1, second == std::string::npos ? std::string::npos : second - dot - 1);
    }
    return std::nullopt;
}

Result<std::string> set_package_name(std::string_view cargo_toml, std::string_view name) {
    auto document = parse_toml(cargo_toml);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!(*document)["package"].is_table()) return fail("the starter app's `Cargo.toml` has no `[package]` table");

    ValueSpan span = find_package_name(cargo_toml);
    std::string out;
    if (span.start != std::string::npos) {
        out = std::string(cargo_toml.substr(0, span.start)) + toml_basic_string(name) +
              std::string(cargo_toml.substr(span.end));
    } else if (span.header_end != std::string::npos && !(*document)["package"]["name"]) {
        // With no name in the table, one is inserted right after the header line. A header that
        // ends the file without a line break gets one first.
        out = std::string(cargo_toml.substr(0, span.header_end));
        if (!out.ends_with('\n')) out += '\n';
        out += "name = " + toml_basic_string(name) + "\n" + std::string(cargo_toml.substr(span.header_end));
    } else {
        return fail("couldn't set the package name in the starter app's `Cargo.toml`");
    }
    // The edit must mean exactly what was asked.
    auto check = parse_toml(out);
    // Parses the result again and compares the name, so a misread by the line scan becomes an
    // error instead of a damaged manifest.
    if (!check || (*check)["package"]["name"].value<std::string_view>() != name)
        return fail("couldn't set the package name in the starter app's `Cargo.toml`");
    return out;
}

std::string env_with_key(std::string_view example, std::string_view key_line) {
    std::vector<std::string> lines = style::split_lines(example);
    bool replaced = false;
    for (std::string& line : lines) {
        // The match is exact: a line that already has a value, or has spaces around it, stays, and
        // the key line is then appended at the end.
        if (line == "APP_KEY=") {
            line = std::string(key_line);
            replaced = true;
            break;
        }
    }
    std::string out = text::join(lines, "\n") + "\n";
    if (!replaced) out += std::string(key_line) + "\n";
    return out;
}

Result<void> create(Kind kind, const std::filesystem::path& directory, std::string_view name) {
    return progress_step("Downloading the starter app...", "Starter app downloaded", [&]() -> Result<void> {
        // Trailing slashes are removed so the join below puts exactly one between the base and the
        // repository name.
        std::string base = settings::repositories_base();
        while (base.ends_with('/')) base.pop_back();
        std::string repository = base + "/" + (kind == Kind::Rust ? "quandor/rust" : "quandor/go");
        auto tag = update::latest_release(repository, kLookupTimeout);
        if (!tag) return std::unexpected(std::move(tag.error()));
        // A successful lookup can still hold no tag, which is a different failure from the lookup
        // itself going wrong.
        if (!*tag) return fail("`" + repository + "` has no stable release yet");
        // mkdir fails when the path already exists, so the removal below can only delete a
        // directory this call made. It comes after the lookup, so a failed lookup leaves nothing
        // on disk.
        if (::mkdir(directory.c_str(), 0777) != 0)
            return std::unexpected(Error::io(errno).context("couldn't create `" + display(directory) + "`"));
        auto filled = fill(kind, directory, name, repository, **tag);
        if (!filled) {
            // A cleanup error is dropped so the user sees why the creation failed.
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
        return filled;
    });
}

}  // namespace quandor::newapp::starter
