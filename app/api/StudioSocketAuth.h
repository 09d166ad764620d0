#pragma once
// Checks the tokens with which the Studio widget opens its socket: signed with the socket key of this server
// start, naming the site and the page's exact origin, expiring within a minute, and accepted once.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

#include "app/api/ServedOrigin.h"
#include "app/studio/host/StudioPower.h"

namespace plix {

// Equal bytes, compared in a time that does not depend on where they differ.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

// An http or https origin with a host and nothing else: no user, password, path (not even "/"), query or fragment.
bool isBareWebOrigin(const QString& origin);

// A token for a page: {"site", "origin", "expires"} in URL-safe base64 without padding, ".", and the HMAC-SHA-256
// of that text under the key in lower-case hexadecimal. extra: further members (tests make tokens unique with it).
QString signStudioToken(const QByteArray& key, const QString& site, const QString& origin, double expires,
                        const QJsonObject& extra = {});

// The lower-case host of a site ("shop" or "shop.test", a port aside) when the web server serves it.
std::optional<QString> servedSiteHost(const QString& site, const ServedOrigins& served);

class StudioSocketAuth {
public:
    // key: the bytes of the key file's text (the 64 hexadecimal digits, not the 32 bytes they spell).
    // served: what the web server serves (read at each check), so that the site "shop" is the page of shop.test.
    explicit StudioSocketAuth(QByteArray key, std::function<ServedOrigins()> served = localServedOrigins)
        : key_(std::move(key)), served_(std::move(served)) {}

    // now: seconds since 1970. True accepts the socket and records the token as used. Besides the token's own
    // checks, the origin must be the Studio's own (`studioOrigin`) and the site one the web server serves: a token
    // that a lax minter signed for a page of a site, where any of its scripts could have asked for it, opens no
    // socket.
    bool verify(const std::optional<QString>& token, const std::optional<QString>& origin, const QString& site,
                double now) {
        return admit(token, origin, site, now).has_value();
    }
    // As verify; what the token grants (its "powers": "window" member, minted for a Studio window the user opened).
    std::optional<StudioPower> admit(const std::optional<QString>& token, const std::optional<QString>& origin,
                                     const QString& site, double now);

    const QByteArray& key() const { return key_; }

    static constexpr qsizetype maxTokenBytes = 4096;
    static constexpr qsizetype maxRecorded = 4096;

private:
    bool isStudioOfSite(const QString& origin, const QString& site) const;

    const QByteArray key_;
    const std::function<ServedOrigins()> served_;
    std::mutex lock_;
    QHash<QString, double> used_;  // token → its "expires"
};

// The Studio windows the user opened: each load of the Studio window's document whose navigation no other site
// started, as the web server names it (its request id, which it also writes into that document) before it serves
// the document. A token asked with that id is minted with the window's powers. The newest are kept, in the file
// given (read again whenever it names another), so that an open window keeps its powers when Plix starts again and
// its socket comes back.
class StudioWindowGrants {
public:
    // No file: in memory alone.
    explicit StudioWindowGrants(std::function<QString()> file = {}) : file_(std::move(file)) {}
    // An id is 32 lower-case hexadecimal digits; anything else is not kept.
    bool record(const QString& id);
    bool holds(const QString& id) const;

    static constexpr qsizetype kept = 512;

private:
    void follow() const;
    void save() const;

    std::function<QString()> file_;
    mutable std::mutex lock_;
    mutable std::optional<QString> readFrom_;
    mutable QList<QString> order_;
    mutable QSet<QString> ids_;
};

// <base>/config/studio-auth/windows, beside the Studio's key (a folder only the user reaches).
QString studioWindowGrantsFile();
// The one record of the application's life.
StudioWindowGrants& studioWindowGrants();

}  // namespace plix
