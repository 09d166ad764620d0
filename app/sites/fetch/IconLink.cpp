/*
 * Finds a page's icon by running regular expressions over the start of its HTML instead of parsing
 * it. findIconHref walks the link tags, reads rel and href of each through attribute, stops at the
 * first plain icon and keeps the first touch icon as a fallback. The chosen href is then resolved
 * against the page's address.
 */
#include "app/sites/fetch/IconLink.h"

#include <QRegularExpression>
#include <QUrl>

namespace plix {

namespace {

constexpr qsizetype scannedCharacters = 65536;

// A match fills one of three groups: the double-quoted, the single-quoted or the bare value. The
// test is on the group's position, not its text, so href="" gives an empty string while a missing
// attribute gives nullopt.
std::optional<QString> attribute(const QString& tag, const QRegularExpression& pattern) {
    const auto match = pattern.match(tag);
    if (!match.hasMatch()) return std::nullopt;
    for (int group = 1; group <= 3; ++group)
        if (match.capturedStart(group) >= 0) return match.captured(group);
    return std::nullopt;
}

QRegularExpression attributePattern(const char* name) {
    return QRegularExpression(
        QStringLiteral("\\b") + QLatin1String(name) + QStringLiteral("\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
        QRegularExpression::CaseInsensitiveOption);
}

}  // namespace

std::optional<QString> findIconHref(const QString& html, const QString& baseURL) {
    static const QRegularExpression linkTag(QStringLiteral("<link\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rel = attributePattern("rel");
    static const QRegularExpression href = attributePattern("href");
    std::optional<QString> firstTouchIcon;
    // A tag cut in two by the bound has no closing ">" left and is not matched.
    auto tags = linkTag.globalMatch(QStringView(html).left(scannedCharacters));
    std::optional<QString> winner;
    while (tags.hasNext() && !winner) {
        const QString tag = tags.next().captured(0);
        // contains is case-sensitive, so rel="Shortcut Icon" is found only through toLower.
        const QString relation = attribute(tag, rel).value_or(QString()).toLower();
        const QString reference = attribute(tag, href).value_or(QString()).trimmed();
        if (!relation.contains(QLatin1String("icon")) || reference.isEmpty()) continue;
        if (!relation.contains(QLatin1String("apple-touch-icon")))
            winner = reference;
        else if (!firstTouchIcon)
            firstTouchIcon = reference;
    }
    if (!winner) winner = firstTouchIcon;
    if (!winner) return std::nullopt;
    const QUrl reference(*winner, QUrl::StrictMode);
    const QUrl base(baseURL, QUrl::StrictMode);
    if (!reference.isValid()) return winner;
    const QUrl resolved = base.isValid() ? base.resolved(reference) : reference;
    // With an invalid base, a relative href such as "/favicon.ico" stays relative and comes back
    // as written.
    return resolved.isRelative() ? *winner : resolved.toString(QUrl::FullyEncoded);
}

}  // namespace plix
