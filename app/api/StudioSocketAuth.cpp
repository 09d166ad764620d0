/*
 * Signs and checks the short-lived tokens that open the Studio's socket, and remembers which
 * Studio windows hold powers. A token is a base64url JSON payload, a dot and the payload's
 * HMAC-SHA256 in hex; signStudioToken builds it, and StudioSocketAuth::admit verifies it under its
 * key and then spends it. The window ids live in a list that is read from a file when its path
 * changes and written back at each new id. Both classes guard what they change with a lock.
 */
#include "app/api/StudioSocketAuth.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <algorithm>

#include "app/api/Logging.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"

namespace plix {
// The loop runs to the end wherever the first difference lies, so the time taken does not tell how
// much of a guessed signature was right.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString signStudioToken(const QByteArray& key, const QString& site, const QString& origin, double expires,
                        const QJsonObject& extra) {
    // The extra members go in first, so that site, origin and expires overwrite any of the same
    // name.
    QJsonObject payload = extra;
    payload.insert("site", site);
    payload.insert("origin", origin);
    payload.insert("expires", expires);
    const QByteArray text = QJsonDocument(payload)
                                .toJson(QJsonDocument::Compact)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The signature covers the encoded text, which lets admit verify it before decoding anything.
    // Base64url has no dot, so a split at dots gives exactly two pieces.
    return QString::fromLatin1(text + '.' +
                               QMessageAuthenticationCode::hash(text, key, QCryptographicHash::Sha256).toHex());
}

bool isBareWebOrigin(const QString& origin) {
    QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid()) return false;
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty() && url.userName().isEmpty() &&
           url.password().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

namespace {

// Lower-cased, without a port.
QString hostOnly(const QString& host) {
    const QStringList pieces = host.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

}  // namespace

bool StudioSocketAuth::isStudioOfSite(const QString& origin, const QString& site) const {
    const ServedOrigins served = served_();
    if (origin != studioOrigin(served)) return false;
    return servedSiteHost(site, served).has_value();
}

std::optional<QString> servedSiteHost(const QString& site, const ServedOrigins& served) {
    const QString host = hostOnly(site);
    if (host.isEmpty()) return std::nullopt;
    const QString domain = QLatin1Char('.') + served.topLevelDomain.toLower();
    const QString full = host.endsWith(domain) ? host : host + domain;
    return servedOriginHost(
        QStringLiteral("http://") + full +
            (served.httpPort == 80 ? QString() : QLatin1Char(':') + QString::number(served.httpPort)),
        served);
}

std::optional<StudioPower> StudioSocketAuth::admit(const std::optional<QString>& token,
                                                   const std::optional<QString>& origin, const QString& site,
                                                   double now) {
    if (!token || !origin) return std::nullopt;
    const QByteArray bytes = token->toUtf8();
    if (bytes.size() > maxTokenBytes) return std::nullopt;
    const QList<QByteArray> pieces = bytes.split('.');
    if (pieces.size() != 2) return std::nullopt;
    const QByteArray& payload = pieces[0];
    const QByteArray& signature = pieces[1];
    // fromHex would also take capitals and skip foreign characters. One signature could then be
    // spelled several ways, and used_, which compares the token's text, would miss a second use.
    if (signature.size() != 64) return std::nullopt;
    for (char c : signature)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    const QByteArray expected = QMessageAuthenticationCode::hash(payload, key_, QCryptographicHash::Sha256);
    if (!constantTimeEqual(expected, QByteArray::fromHex(signature))) return std::nullopt;

    QByteArray standard = payload;
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0) standard.append('=');
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value("origin").isString() || object.value("origin").toString() != *origin) return std::nullopt;
    // Compared as text: a token signed for "shop.test" does not open a socket that asks for
    // "shop".
    if (!object.value("site").isString() || object.value("site").toString() != site) return std::nullopt;
    if (!object.value("expires").isDouble()) return std::nullopt;
    const double expires = object.value("expires").toDouble();
    // At now = 1000, an expiry above 1000 and up to 1060 passes. The upper bound also limits how
    // long a spent token stays in used_.
    if (!(now < expires && expires <= now + 60)) return std::nullopt;
    if (!isBareWebOrigin(*origin)) return std::nullopt;
    if (!isStudioOfSite(*origin, site)) return std::nullopt;

    // Held from the lookup to the insert, so two sockets bringing the same token at once cannot
    // both get in. Refusals above leave the token unspent.
    std::lock_guard guard(lock_);
    for (auto it = used_.begin(); it != used_.end();) {
        if (it.value() <= now)
            it = used_.erase(it);
        else
            ++it;
    }
    if (used_.contains(*token)) return std::nullopt;
    // When full, new tokens are refused; dropping a live entry instead would let that token be
    // used again.
    if (used_.size() >= maxRecorded) return std::nullopt;
    used_.insert(*token, expires);
    return object.value("powers") == QJsonValue(QStringLiteral("window")) ? StudioPower::window : StudioPower::none;
}

namespace {

bool isWindowId(QStringView id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(),
                                          [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

}  // namespace

// The file's ids, oldest first, one a line; a line that is no id is passed over.
void StudioWindowGrants::follow() const {
    // Needs lock_ held. While the path stays the same, the list in memory counts and the file is
    // not read again.
    const QString path = file_ ? file_() : QString();
    if (readFrom_ == path) return;
    // Set before the file is opened, so a missing file means an empty list, not a new attempt at
    // each call.
    readFrom_ = path;
    order_.clear();
    ids_.clear();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
    // An id and its line break take 33 bytes, so 64 for each is ample and still bounds the read.
    const QByteArray text = file.read(kept * 64);
    for (const QByteArray& line : text.split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (!isWindowId(id) || ids_.contains(id)) continue;
        ids_.insert(id);
        order_.append(id);
    }
    while (order_.size() > kept) ids_.remove(order_.takeFirst());
}

// A failed write is only logged: the ids still hold in memory until the path changes or the
// process ends.
void StudioWindowGrants::save() const {
    if (!readFrom_ || readFrom_->isEmpty()) return;
    QString error;
    if (!replaceFile(*readFrom_, order_.join(QLatin1Char('\n')).toLatin1() + '\n', &error))
        qCInfo(lcApi).noquote()
            << QStringLiteral("The Studio windows opened could not be kept in %1: %2").arg(*readFrom_, error);
    else if (!QFile::setPermissions(*readFrom_, QFile::ReadOwner | QFile::WriteOwner))
        qCInfo(lcApi).noquote() << QStringLiteral("Could not set the permissions of %1").arg(*readFrom_);
}

bool StudioWindowGrants::record(const QString& id) {
    if (!isWindowId(id)) return false;
    std::lock_guard guard(lock_);
    follow();
    // A known id keeps its place in the order, and the file is not rewritten.
    if (ids_.contains(id)) return true;
    ids_.insert(id);
    order_.append(id);
    if (order_.size() > kept) ids_.remove(order_.takeFirst());
    save();
    return true;
}

bool StudioWindowGrants::holds(const QString& id) const {
    std::lock_guard guard(lock_);
    follow();
    return ids_.contains(id);
}

QString studioWindowGrantsFile() { return Paths::shared().baseDir + QStringLiteral("/config/studio-auth/windows"); }

StudioWindowGrants& studioWindowGrants() {
    // The function is passed, not its result, so each follow() asks for the path anew and notices
    // a changed base directory.
    static StudioWindowGrants grants(&studioWindowGrantsFile);
    return grants;
}

}  // namespace plix
