/*
 * Turns one address into calls on ShellActions and reports which route it took. handleURL first
 * drops text of another scheme, text that is too long and text that QUrl rejects, then compares
 * the host taken from the raw text and reads the arguments from the parsed URL. What matches no
 * branch ends as ignored, without a call to the shell. No state is kept between calls.
 */
#include "app/shell/UrlRouting.h"

#include <QUrlQuery>

namespace plix {

namespace {

const QString kScheme = QStringLiteral("plix");
// Longer arguments are no link of ours.
constexpr qsizetype kMaxUrlLength = 8 * 1024;

// The host as written: QUrl folds it to lower case.
QString writtenHost(const QString& text) {
    const qsizetype start = kScheme.size() + 3;  // "plix://"
    if (!text.mid(kScheme.size(), 3).startsWith(QStringLiteral("://"))) return {};
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?') &&
           text[end] != QLatin1Char('#'))
        ++end;
    return text.mid(start, end - start);
}

std::optional<QString> queryValue(const QUrl& url, const QString& key) {
    const QUrlQuery query(url);
    if (!query.hasQueryItem(key)) return std::nullopt;
    QString value = query.queryItemValue(key, QUrl::FullyDecoded);
    // An empty value counts as a missing one: "name=" reads like no name at all.
    if (value.isEmpty()) return std::nullopt;
    return value;
}

}  // namespace

bool isPlixUrl(const QString& text) { return text.startsWith(kScheme + QLatin1Char(':')); }

UrlRoute handleURL(const QString& text, ShellActions& actions) {
    if (!isPlixUrl(text) || text.size() > kMaxUrlLength) return UrlRoute::ignored;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return UrlRoute::ignored;
    const QString host = writtenHost(text);
    if (host == QStringLiteral("oauth")) {
        actions.handleOAuthCallback(url);
        return UrlRoute::oauth;
    }
    if (host == QStringLiteral("create-site")) {
        const auto starterKit = queryValue(url, QStringLiteral("starter-kit"));
        if (!starterKit) return UrlRoute::ignored;
        const auto name = queryValue(url, QStringLiteral("name"));
        // The wizard opens only after the user agreed; a refusal has a route of its own.
        if (!actions.confirmCreateSite(*starterKit, name)) return UrlRoute::createSiteDeclined;
        actions.showSiteWizard(starterKit, name);
        return UrlRoute::createSite;
    }
    if (host == QStringLiteral("settings")) {
        QString pane = queryValue(url, QStringLiteral("pane")).value_or(QString());
        if (pane.isEmpty()) {
            pane = url.path(QUrl::FullyDecoded);
            while (pane.startsWith(QLatin1Char('/'))) pane.remove(0, 1);
            while (pane.endsWith(QLatin1Char('/'))) pane.chop(1);
        }
        // The AI pane, the runtimes pane's pages and the Mail pane; every other pane name is ignored.
        static const QStringList opened{QStringLiteral("ai"),   QStringLiteral("runtimes"), QStringLiteral("php"),
                                        QStringLiteral("rust"), QStringLiteral("go"),       QStringLiteral("nvm"),
                                        QStringLiteral("mail"), QStringLiteral("mails")};
        if (!opened.contains(pane)) return UrlRoute::ignored;
        actions.showSettingsPane(pane);
        return UrlRoute::settings;
    }
    if (host == QStringLiteral("applications")) {
        actions.showSitesWindow(true, false);
        return UrlRoute::applications;
    }
    return UrlRoute::ignored;
}

}  // namespace plix
