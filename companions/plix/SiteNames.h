#pragma once
// Checks of the names and versions the command line gives, made before any of them reaches a path or a file's text.
#include <QString>

#include <optional>

namespace plix::tool {

// A site name that becomes one entry of a folder (a link in Sites/): not empty, no leading "-", not "." or "..",
// no "/" and no control characters. The reason when refused.
std::optional<QString> siteNameError(const QString& name);

// A name that also goes into a host name, a file name and the web server's configuration text: a site name made
// of ASCII letters, digits, "-", "_" and "." only, without a leading or trailing "." or an empty label.
std::optional<QString> hostNameError(const QString& name);

// "8.2", "php8.2", "php@8.2" and "82" give "8.2" when it is one of the supported PHP versions; none otherwise.
std::optional<QString> phpVersion(const QString& text);

// A Node version as the version manager takes it: digits with up to two dots after an optional "v", or an alias
// such as "lts/iron" or "node" (letters, digits, "-", "_" and one "/").
bool isNodeVersion(const QString& text);

// A local address to forward to: http:// or https://, a host and an optional port and path, nothing that could
// end the web server's directive.
bool isProxyTarget(const QString& url);

}  // namespace plix::tool
