#pragma once
// Each site's favicon, found in its start page or at "/favicon.ico" and "/favicon.svg", downloaded from the running
// site and kept in memory for the run. Only images are kept for good; a site whose icon cannot be fetched keeps
// its candidate list and is asked again on the next call. Failures are silent: the caller shows its initial.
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

    // done is called on the main thread while receiver lives.
    void favicon(const TessikSite& site, QObject* receiver, Done done);
    void faviconCandidates(const TessikSite& site, QObject* receiver, std::function<void(QList<QUrl>)> done);
    void iconLinkURL(const QUrl& page, QObject* receiver, std::function<void(std::optional<QUrl>)> done);
    void downloadImage(const QUrl& url, QObject* receiver, Done done);

    // "/favicon.ico", then "/favicon.svg", on the page's origin.
    static QList<QUrl> fallbackFaviconURLs(const QUrl& page);
    // The body as an image (PNG, ICO, SVG and the rest Qt reads); none when it is not one.
    static std::optional<QImage> decodeImage(const QByteArray& body);

private:
    void tryCandidates(const QString& key, QList<QUrl> candidates, QObject* receiver, Done done);
    QNetworkAccessManager* network_;
};

}  // namespace plix
