#pragma once
#include <string_view>

// Fixed settings of the tool.
namespace quandor::settings {

inline constexpr std::string_view kVersionLine = "Quandor CLI 0.4.0";
// The module path under which the framework's Go package is published.
inline constexpr std::string_view kGoModulePath = "quandor.dev/framework";

// Where the install hints of `new` send the user.
inline constexpr std::string_view kPhpInstallUrl = "https://www.php.net/downloads";
inline constexpr std::string_view kComposerUrl = "https://getcomposer.org";
inline constexpr std::string_view kNodeUrl = "https://nodejs.org";
inline constexpr std::string_view kRustInstallUrl = "https://rustup.rs";
inline constexpr std::string_view kGoDownloadUrl = "https://go.dev/dl/";

// The framework's documentation host; the summary of `new` adds "/php/docs", "/rust/docs" or "/go/docs".
inline constexpr std::string_view kDocumentationHost = "https://quandor.dev";

}  // namespace quandor::settings
