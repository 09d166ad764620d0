#pragma once
// The widget socket tokens of the running server, minted as the site's page gets them.
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QString>

#include <atomic>

#include "app/api/InternalAPIServer.h"
#include "app/api/StudioSocketAuth.h"
#include "tests/support/TempHome.h"

namespace plix::apitest {

// A token for the site and the page's origin, signed with the key file's text, with the Studio window's powers
// (as the server mints them for the user's own programs) unless told otherwise.
inline QString signStudioToken(const QString& site, const QString& origin, const QByteArray& key, bool powers = true) {
    // Every token is new: the server takes each one once.
    static std::atomic<int> minted{0};
    QJsonObject extra{{"nonce", ++minted}};
    if (powers) extra.insert("powers", "window");
    return plix::signStudioToken(key, site, origin, double(QDateTime::currentSecsSinceEpoch() + 30), extra);
}

// The same with the key of the server's current start in this process's base folder.
inline QString mintStudioToken(const QString& site, const QString& origin, bool powers = true) {
    return signStudioToken(site, origin,
                           QByteArray::fromStdString(
                               plix::testing::readFile((InternalAPIServer::studioKeyFolder() + "/key").toStdString())),
                           powers);
}

}  // namespace plix::apitest
