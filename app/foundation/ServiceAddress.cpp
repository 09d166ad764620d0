/*
 * Turns a stored setting into a checked, normalized URL, or into an error text that names the
 * rejected input or the key.
 */
#include "app/foundation/ServiceAddress.h"

#include <QHostAddress>

#include "platform/defaults/UserDefaults.h"

namespace plix {

bool isSecureOrLoopbackAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    const QHostAddress host(url.host());
    // QHostAddress parses literal addresses and looks no names up, so "localhost" is compared as
    // text, and any other host name leaves host null and fails over http.
    const bool loopback = url.host() == QLatin1String("localhost") || (!host.isNull() && host.isLoopback());
    return scheme == QLatin1String("http") && loopback;
}

std::expected<QUrl, QString> checkedServiceAddress(const QString& text) {
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::unexpected(QStringLiteral("not an address: ") + text);
    if (!isSecureOrLoopbackAddress(url))
        return std::unexpected(QStringLiteral("only https addresses are used: ") + text);
    // A path of "/api//" becomes "/api" and "/" becomes empty; a query or fragment is kept.
    QString path = url.path();
    while (path.endsWith('/')) path.chop(1);
    url.setPath(path);
    return url;
}

std::expected<QUrl, QString> serviceAddress(const QString& defaultsKey) {
    const auto stored = platform::UserDefaults::standard().string(defaultsKey);
    if (!stored || stored->trimmed().isEmpty())
        return std::unexpected(QStringLiteral("no address is set in ") + defaultsKey);
    return checkedServiceAddress(*stored);
}

}  // namespace plix
