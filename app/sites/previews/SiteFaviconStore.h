#pragma once
// Each site's favicon. Looked for first where the site's code does not run: a static front page's head and the icon
// files in the site's folder (its public/ folder when it has one), then the icon found at an earlier run; only then
// is the running site asked (its start page's head, then "/favicon.ico" and "/favicon.svg"), and only where
// `siteMayBeAsked` allows it (a picture of the site is due anyway). An icon the site gave is kept on disk for the
// next runs, every icon in memory for this one. A site whose icon cannot be fetched keeps its candidate list and is
// asked again on the next call. Failures are silent: the caller shows its initial.
#include <QCache>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace plix {

class TessikSite;

class SiteFaviconStore : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QImage>)>;

    static SiteFaviconStore& shared();
    SiteFaviconStore();

    static constexpr std::chrono::milliseconds requestTimeout{2000};
    static constexpr qint64 bodyLimit = 2 * 1024 * 1024;
    // Keyed by the site's URL string; images costed in kilobytes, candidate lists one each.
    QCache<QString, QImage> imageCache;
    QCache<QString, QList<QUrl>> candidateCache;

    // Whether the running site may be asked for its icon now: its front page runs for that. Empty: always.
    std::function<bool(const TessikSite&)> siteMayBeAsked;
    // Where the icons the sites gave are kept between runs; empty: <base>/SiteIcons.
    QString iconsFolder;

    // done is called on the main thread while receiver lives.
    void favicon(const TessikSite& site, QObject* receiver, Done done);
    // The icon of the site's own files: the one a static front page (index.html) declares when it lies in the
    // folder, else favicon.ico, favicon.svg or favicon.png of the document root. Reads no more than the files.
    static std::optional<QImage> folderIcon(const TessikSite& site);
    void faviconCandidates(const TessikSite& site, QObject* receiver, std::function<void(QList<QUrl>)> done);
    void iconLinkURL(const QUrl& page, QObject* receiver, std::function<void(std::optional<QUrl>)> done);
    void downloadImage(const QUrl& url, QObject* receiver, Done done);

    // "/favicon.ico", then "/favicon.svg", on the page's origin.
    static QList<QUrl> fallbackFaviconURLs(const QUrl& page);
    // The body as an image (PNG, ICO, SVG and the rest Qt reads); none when it is not one.
    static std::optional<QImage> decodeImage(const QByteArray& body);

private:
    void tryCandidates(const QString& key, QList<QUrl> candidates, QObject* receiver, Done done);
    QString storedIconPath(const QString& key) const;
    std::optional<QImage> storedIcon(const QString& key) const;
    void storeIcon(const QString& key, const QImage& image) const;
    QNetworkAccessManager* network_;
};

}  // namespace plix
