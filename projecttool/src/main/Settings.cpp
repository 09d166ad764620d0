/*
 * Takes web addresses and the module path from environment variables, with built-in defaults
 * behind them. The environment is read again on each call.
 */
#include "projecttool/src/main/Settings.h"

#include <cstdlib>

#include "projecttool/src/main/Text.h"

namespace quandor::settings {
namespace {

std::string setting(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    // An empty value or one that is not valid UTF-8 counts as unset.
    if (value != nullptr && value[0] != '\0' && text::is_valid_utf8(value)) return value;
    return std::string(fallback);
}

}  // namespace

std::string code_host() { return setting("QUANDOR_CLI_CODE_HOST", "https://github.com"); }

std::string repositories_base() {
    const char* value = std::getenv("QUANDOR_CLI_REPOSITORIES");
    if (value != nullptr && text::is_valid_utf8(value)) return value;
    // With no usable value of its own, this follows an override of the code host.
    return code_host();
}

std::string release_repository_url() {
    return code_host() + "/quandor/" + setting("QUANDOR_CLI_RELEASE_REPOSITORY", "cli");
}

std::string installer_url() { return setting("QUANDOR_CLI_INSTALLER_HOST", "https://quandor.dev") + "/install.sh"; }

std::string go_module_path() { return setting("QUANDOR_CLI_GO_MODULE", "quandor.dev/framework"); }

}  // namespace quandor::settings
