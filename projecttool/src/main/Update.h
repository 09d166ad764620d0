#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projecttool/src/main/Error.h"

// The newest release of a repository on the code host, the daily release check of the tool and its self-update.
namespace quandor::update {

// A tag, or nothing when the repository has no published release.
Result<std::optional<std::string>> latest_release(std::string_view repository_url, unsigned timeout_seconds);

// A version text as numbers: cut at the first "-" or "+", split at ".", each piece a number (0 when it is not).
std::vector<std::uint64_t> parse_version(std::string_view text);
// Whether the latest version is strictly newer than the installed one.
bool is_newer(std::string_view latest, std::string_view installed);

// Whether a cache written at `modified` is fresh at `now` (below a day old, or from the future).
bool cache_is_fresh(std::int64_t modified_seconds, std::int64_t now_seconds);

// The tool's own arguments, kept for the re-run after a self-update.
void remember_arguments(std::vector<std::string> args);

// Warns about a newer release (at most one lookup a day), offers the update when interactive, and after a
// successful update replaces the process with the new tool run with the same arguments.
Result<void> check_for_update(bool interactive);

// Downloads the installer and its published SHA-256 over https, checks it and only then runs it.
Result<void> self_update();

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace quandor::update
