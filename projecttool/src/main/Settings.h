#pragma once
#include <string>
#include <string_view>

// Fixed settings of the tool, and the web addresses that tests (and mirrors) point elsewhere through the environment.
namespace quandor::settings {

inline constexpr std::string_view kVersion = "0.4.0";
inline constexpr std::string_view kVersionLine = "Quandor CLI 0.4.0";

// Where the install hints of `new` send the user.
inline constexpr std::string_view kPhpInstallUrl = "https://www.php.net/downloads";
inline constexpr std::string_view kComposerUrl = "https://getcomposer.org";
inline constexpr std::string_view kNodeUrl = "https://nodejs.org";
inline constexpr std::string_view kRustInstallUrl = "https://rustup.rs";
inline constexpr std::string_view kGoDownloadUrl = "https://go.dev/dl/";

// The framework's documentation host; the summary of `new` adds "/php/docs", "/rust/docs" or "/go/docs".
inline constexpr std::string_view kDocumentationHost = "https://quandor.dev";

// The code host that holds the firm's repositories (`QUANDOR_CLI_CODE_HOST`).
std::string code_host();
// The base of the starter repositories: `QUANDOR_CLI_REPOSITORIES` when set (even empty), else the code host.
std::string repositories_base();
// The tool's own release repository on the code host (`QUANDOR_CLI_RELEASE_REPOSITORY` names it).
std::string release_repository_url();
// The firm's installer script and its published SHA-256 beside it (`QUANDOR_CLI_INSTALLER_HOST`).
std::string installer_url();
// The module path under which the framework's Go package is published (`QUANDOR_CLI_GO_MODULE`).
std::string go_module_path();

}  // namespace quandor::settings
