/*
 * Judges names, versions and addresses by their text alone, without touching the disk or network.
 * The error functions return a reason, or nullopt when the text passes; hostNameError runs
 * siteNameError first, so its names meet both sets of rules. The patterns end in \z because $
 * would also match before a final line break.
 */
#include "companions/plix/SiteNames.h"

#include <QRegularExpression>
#include <QStringList>

namespace plix::tool {

std::optional<QString> siteNameError(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("The site name is empty.");
    if (name.startsWith('-')) return QStringLiteral("The site name \"%1\" starts with \"-\".").arg(name);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\"%1\" is not a site name.").arg(name);
    if (name.contains('/')) return QStringLiteral("The site name \"%1\" contains \"/\".").arg(name);
    // The category test also catches U+0080 to U+009F, which the two comparisons miss.
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("The site name contains a control character.");
    // Counted in UTF-8 bytes, not characters: 128 times "é" makes 256 bytes and is refused.
    if (name.toUtf8().size() > 255) return QStringLiteral("The site name is longer than 255 bytes.");
    return std::nullopt;
}

std::optional<QString> hostNameError(const QString& name) {
    if (auto error = siteNameError(name)) return error;
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\z"));
    if (!allowed.match(name).hasMatch())
        return QStringLiteral(
                   "The site name \"%1\" can only hold letters, digits, \"-\", \"_\" and \".\" to be served.")
            .arg(name);
    if (name.size() > 200) return QStringLiteral("The site name \"%1\" is too long for a host name.").arg(name);
    return std::nullopt;
}

std::optional<QString> phpVersion(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(?:php@?)?([0-9])\\.?([0-9])\\z"));
    auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // "php@82" is captured as "8" and "2" and joined to "8.2"; "8.10" has already failed the
    // one-digit groups.
    const QString version = match.captured(1) + "." + match.captured(2);
    static const QStringList supported{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"};
    if (!supported.contains(version)) return std::nullopt;
    return version;
}

bool isNodeVersion(const QString& text) {
    static const QRegularExpression numbered(QStringLiteral("^v?[0-9]+(\\.[0-9]+){0,2}\\z"));
    static const QRegularExpression alias(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]*(/[A-Za-z0-9_-]+)?\\z"));
    // Neither pattern limits the length, so the size check does.
    return text.size() <= 64 && (numbered.match(text).hasMatch() || alias.match(text).hasMatch());
}

bool isProxyTarget(const QString& url) {
    // Spaces, ";", "$", "#", "?" and braces match nowhere, so a query string is refused; brackets
    // admit IPv6 hosts such as "[::1]:3000".
    static const QRegularExpression form(QStringLiteral(
        "^https?://(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._-]+)(:[0-9]{1,5})?(/[A-Za-z0-9._~%/!&'()*+,=:@-]*)?\\z"));
    return url.size() <= 2048 && form.match(url).hasMatch();
}

}  // namespace plix::tool
