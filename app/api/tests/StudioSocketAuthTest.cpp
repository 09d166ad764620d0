// Studio socket tokens minted here the way the widget's minter does, then verified.
#include "app/api/StudioSocketAuth.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <functional>

namespace {

using plix::StudioSocketAuth;

const QByteArray key = QByteArray(64, 'k');
const QString origin = QStringLiteral("https://myapp.test");
const double now = 1'700'000'000.0;

// The web server's sites on its default ports.
std::function<plix::ServedOrigins()> sites(const QString& topLevelDomain = "test") {
    return [topLevelDomain] {
        return plix::ServedOrigins{topLevelDomain, 80, 443,
                                   [](const QString& name) { return name == "myapp" || name == "evil"; }};
    };
}

QString mint(const QJsonObject& payload, bool keepPadding = false, const QByteArray& signingKey = key) {
    QByteArray text = QJsonDocument(payload)
                          .toJson(QJsonDocument::Compact)
                          .toBase64(QByteArray::Base64UrlEncoding |
                                    (keepPadding ? QByteArray::KeepTrailingEquals : QByteArray::OmitTrailingEquals));
    QByteArray signature = QMessageAuthenticationCode::hash(text, signingKey, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(text + '.' + signature);
}

QJsonObject payload(double expires, const QString& o = origin, const QString& site = "myapp") {
    return {{"site", site}, {"origin", o}, {"expires", expires}};
}

TEST(StudioSocketAuthTest, AcceptsAFreshSignedTokenOnceAndOnlyForItsSiteAndOrigin) {
    StudioSocketAuth auth(key, sites());
    const QString token = mint(payload(now + 30));
    EXPECT_FALSE(auth.verify(token, origin, "other", now));
    EXPECT_FALSE(auth.verify(token, origin + "/", "myapp", now));
    EXPECT_FALSE(auth.verify(token, "https://MyApp.test", "myapp", now));
    EXPECT_FALSE(auth.verify(token, std::nullopt, "myapp", now));
    EXPECT_FALSE(auth.verify(std::nullopt, origin, "myapp", now));
    EXPECT_TRUE(auth.verify(token, origin, "myapp", now));
    EXPECT_FALSE(auth.verify(token, origin, "myapp", now)) << "a replay";
    // A new start has a new key: the token no longer verifies.
    StudioSocketAuth restarted(QByteArray(64, 'n'), sites());
    EXPECT_FALSE(restarted.verify(token, origin, "myapp", now));
    EXPECT_TRUE(StudioSocketAuth(key, sites()).verify(mint(payload(now + 30), true), origin, "myapp", now))
        << "padding kept";
}

TEST(StudioSocketAuthTest, RefusesMalformedExpiredAndForeignTokens) {
    auto signedPart = [](const QString& token) { return token.section('.', 1); };
    const QString good = mint(payload(now + 10));
    struct Case {
        const char* what;
        QString token;
        QString origin;
    } cases[] = {
        {"expires now", mint(payload(now)), origin},
        {"60.5 s ahead", mint(payload(now + 60.5)), origin},
        {"expiry as text", mint({{"site", "myapp"}, {"origin", origin}, {"expires", QString::number(now + 5)}}),
         origin},
        {"three pieces", good + ".x", origin},
        {"no dot", good.section('.', 0, 0), origin},
        {"63 digits", good.left(good.size() - 1), origin},
        {"65 digits", good + "0", origin},
        {"upper-case digits", good.section('.', 0, 0) + '.' + signedPart(good).toUpper(), origin},
        {"other key", mint(payload(now + 10), false, QByteArray(64, 'x')), origin},
        {"ws scheme", mint(payload(now + 10, "ws://myapp.test")), "ws://myapp.test"},
        {"origin with a path", mint(payload(now + 10, "https://myapp.test/x")), "https://myapp.test/x"},
        {"origin with a user", mint(payload(now + 10, "https://u@myapp.test")), "https://u@myapp.test"},
    };
    for (const auto& c : cases) {
        StudioSocketAuth auth(key, sites());
        EXPECT_FALSE(auth.verify(c.token, c.origin, "myapp", now)) << c.what;
    }
    EXPECT_TRUE(StudioSocketAuth(key, sites()).verify(mint(payload(now + 60)), origin, "myapp", now))
        << "exactly 60 s ahead";
}

TEST(StudioSocketAuthTest, TheOriginMustBeAPageOfTheSite) {
    // Every token here is signed as a lax minter would sign it: for whatever site and origin it was asked.
    struct Case {
        const char* what;
        QString site, origin, topLevelDomain;
        bool accepted;
    } cases[] = {
        {"the site's key under the domain", "myapp", "https://myapp.test", "test", true},
        {"the site's host", "myapp.test", "http://myapp.test", "test", true},
        {"the web server's port written", "myapp.test", "https://myapp.test:443", "test", true},
        {"another port on the page", "myapp.test", "http://myapp.test:8080", "test", false},
        {"another account's port on the page", "myapp", "http://myapp.test:48123", "test", false},
        {"a port on the site", "myapp.test:443", "https://myapp.test", "test", true},
        {"another site's page", "myapp", "http://evil.test", "test", false},
        {"another site's host", "myapp.test", "http://evil.test", "test", false},
        {"a sub-domain of the site", "myapp.test", "http://api.myapp.test", "test", false},
        {"the site under another domain", "myapp", "https://myapp.test", "local", false},
        {"a host ending in the site's name", "myapp.test", "http://notmyapp.test", "test", false},
    };
    for (const Case& c : cases) {
        StudioSocketAuth auth(key, sites(c.topLevelDomain));
        EXPECT_EQ(auth.verify(mint(payload(now + 30, c.origin, c.site)), c.origin, c.site, now), c.accepted) << c.what;
    }
}

TEST(StudioSocketAuthTest, TheLengthLimitIsFourThousandNinetySixBytes) {
    // Pad the payload with an ignored key until the whole token has the wanted length.
    auto tokenOfLength = [](int length) {
        QJsonObject p = payload(now + 10);
        for (int pad = 0;; ++pad) {
            p["pad"] = QString(pad, 'p');
            QString token = mint(p);
            if (token.size() >= length) return token;
        }
    };
    // Every payload length is reachable, so both sizes are hit exactly.
    QString t4096 = tokenOfLength(4096), t4097 = tokenOfLength(4097);
    ASSERT_EQ(t4096.size(), 4096);
    ASSERT_EQ(t4097.size(), 4097);
    EXPECT_TRUE(StudioSocketAuth(key, sites()).verify(t4096, origin, "myapp", now));
    EXPECT_FALSE(StudioSocketAuth(key, sites()).verify(t4097, origin, "myapp", now));
}

}  // namespace
