#pragma once
// The request plugins that come with the tunnel client: the code host's webhooks, two billing services' webhooks
// and the form posts of the magic-login page. Each behaves as the PHP class of its name would, and its errors name
// that class's file and lines. Every text they take from the request goes into the details HTML-escaped, and only
// http and https addresses become links.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tunnel/php/laminas/Error.h"
#include "tunnel/php/laminas/LoggedMessage.h"
#include "tunnel/requestlog/plugins/Data.h"

namespace ravlin::plugins {

class plugin {
public:
    virtual ~plugin() = default;
    // False with a throwable when the request could not be read.
    virtual std::expected<bool, Throwable> matches(laminas::Request& request) const = 0;
    virtual std::expected<Data, Throwable> data(laminas::Request& request) const = 0;
};

struct builtIn {
    std::string_view className;
    const plugin* instance;
};

// In the order the configuration and the plugin commands list them.
std::span<const builtIn> builtInPlugins();
// The built-in plugin of that class name (one leading "\" dropped, ASCII case folded), or nullptr.
const plugin* builtInPlugin(std::string_view name);

Throwable fromLaminas(const laminas::Error& error);
std::expected<std::string, Throwable> firstHeaderValue(laminas::Request& request, std::string_view name);

// An anchor for an http or https address; any other address stays plain text.
std::string linkHTML(std::string_view address);

}  // namespace ravlin::plugins
