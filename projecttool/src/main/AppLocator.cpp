/*
 * Finds the application that a directory belongs to by walking up towards the filesystem root and
 * testing each directory's manifests. The Rust, Go and PHP checks run in that order, and the first
 * match ends the walk. A check answers false when its manifest isn't there or describes something
 * else. A manifest that exists but can't be read or parsed is an error, which stops the walk
 * instead of letting an outer directory match.
 */
#include "projecttool/src/main/AppLocator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "projecttool/src/main/Settings.h"
#include "projecttool/src/main/Text.h"

namespace quandor::app {
namespace {

// `stat` follows symbolic links, so a linked manifest counts. A failing `stat` reads as "not
// there", whatever the cause.
bool regular_file_at(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string read_context(const std::filesystem::path& path) {
    return fmt::format("couldn't read `{}`", display_path(path));
}

std::string parse_context(const std::filesystem::path& path) {
    return fmt::format("couldn't parse `{}`", display_path(path));
}

Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(read_context(path)));
    if (!text::is_valid_utf8(*bytes))
        return std::unexpected(Error::io_text("stream did not contain valid UTF-8").context(read_context(path)));
    return bytes;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

Result<std::string> read_bytes(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // `errno` is taken before anything else can overwrite it; the read error below is saved ahead
    // of `close` for the same reason.
    if (fd < 0) return std::unexpected(Error::io(errno));
    std::string out;
    char buffer[65536];
    while (true) {
        // A read may return less than the buffer holds, so only 0 means end of file. A call
        // interrupted by a signal is repeated.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(Error::io(err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<bool> is_rust_app(const std::filesystem::path& cargo_toml) {
    if (!regular_file_at(cargo_toml)) return false;
    auto text = read_text(cargo_toml);
    if (!text) return std::unexpected(std::move(text.error()));
    toml::table document;
    try {
        document = toml::parse(*text, cargo_toml.native());
    } catch (const toml::parse_error& error) {
        std::string message = fmt::format("{} at line {} column {}", error.description(), error.source().begin.line,
                                          error.source().begin.column);
        return std::unexpected(Error::toml(std::move(message)).context(parse_context(cargo_toml)));
    }
    // A missing key or one that isn't a table gives a null pointer here, so such a manifest is
    // simply not a match.
    const toml::table* lib = document["lib"].as_table();
    const toml::table* dependencies = document["dependencies"].as_table();
    if (lib == nullptr || dependencies == nullptr) return false;
    std::optional<std::string_view> name = (*lib)["name"].value<std::string_view>();
    // Both marks are needed: `name = "app"` under `[lib]` and a `quandor-rust` key under
    // `[dependencies]`, whatever version or form that dependency has.
    return name && *name == "app" && dependencies->contains("quandor-rust");
}

Result<bool> is_go_app(const std::filesystem::path& go_mod) {
    if (!regular_file_at(go_mod)) return false;
    auto text = read_text(go_mod);
    if (!text) return std::unexpected(std::move(text.error()));
    // The trailing space ends the module path, so a longer path that merely starts the same, such
    // as one with `/v2` added, doesn't match.
    std::string wanted = settings::go_module_path() + " ";
    std::string_view rest = *text;
    while (true) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = text::trim_start(line);
        // Covers both forms: `require <path> v1.0.0` loses its first 7 characters and the blanks
        // after them, while a line inside a `require (` block starts with the path already.
        if (line.starts_with("require")) line = text::trim_start(line.substr(7));
        if (line.starts_with(wanted)) return true;
        // Checked after the comparison, so a last line without a newline is still examined.
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + 1);
    }
}

Result<bool> is_php_app(const std::filesystem::path& directory) {
    if (!regular_file_at(directory / "tolvane")) return false;
    std::filesystem::path composer = directory / "composer.json";
    if (!regular_file_at(composer)) return false;
    // The raw bytes are enough here, since the JSON parser reports invalid UTF-8 as a parse error
    // itself.
    auto bytes = read_bytes(composer);
    if (!bytes) return std::unexpected(std::move(bytes.error()).context(read_context(composer)));
    nlohmann::ordered_json document;
    try {
        document = nlohmann::ordered_json::parse(*bytes);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(Error::json(error.what()).context(parse_context(composer)));
    }
    // Valid JSON of another shape is no match rather than an error; `find` and `contains` below
    // then work on objects only.
    if (!document.is_object()) return false;
    auto require = document.find("require");
    return require != document.end() && require->is_object() && require->contains("quandor/framework");
}

Result<Located> locate(const std::filesystem::path& start) {
    std::filesystem::path dir = start;
    while (true) {
        auto rust = is_rust_app(dir / "Cargo.toml");
        if (!rust) return std::unexpected(std::move(rust.error()));
        if (*rust) return Located{Kind::Rust, dir};
        auto go = is_go_app(dir / "go.mod");
        if (!go) return std::unexpected(std::move(go.error()));
        if (*go) return Located{Kind::Go, dir};
        auto php = is_php_app(dir);
        if (!php) return std::unexpected(std::move(php.error()));
        if (*php) return Located{Kind::Php, dir};
        // From `/a/b` the walk tries `/a/b`, `/a` and `/`, then stops, because the parent of `/`
        // is `/` again. A relative start ends at the empty path, which stands for the working
        // directory, so directories above that aren't searched.
        if (!dir.has_relative_path()) break;
        dir = dir.parent_path();
    }
    return fail("no Quandor application found; run this command inside a Quandor application");
}

}  // namespace quandor::app
