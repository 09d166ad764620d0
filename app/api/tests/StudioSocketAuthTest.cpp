// Studio socket tokens minted here the way the widget's minter does, then verified.
#include "app/api/StudioSocketAuth.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QMessageAuthenticationCode>

#include <functional>

#include "tests/support/TempHome.h"

namespace {

using plix::StudioSocketAuth;

const QByteArray key = QByteArray(64, 'k');
// The Studio's own origin on the web server's default port: the only one tokens are for.
const QString origin = QStringLiteral("http://studio.plix.localhost");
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
    EXPECT_FALSE(auth.verify(token, "HTTP://studio.plix.localhost", "myapp", now));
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

// What a token grants is what it was minted with: the Studio window's powers only for exactly "powers": "window".
TEST(StudioSocketAuthTest, ATokenGrantsTheWindowsPowersOnlyWhenMintedWithThem) {
    const struct {
        QJsonValue powers;
        plix::StudioPower granted;
    } cases[] = {
        {QJsonValue("window"), plix::StudioPower::window}, {QJsonValue(QJsonValue::Undefined), plix::StudioPower::none},
        {QJsonValue("none"), plix::StudioPower::none},     {QJsonValue(true), plix::StudioPower::none},
        {QJsonValue("Window"), plix::StudioPower::none},   {QJsonValue(QJsonArray{"window"}), plix::StudioPower::none},
    };
    for (const auto& c : cases) {
        QJsonObject claims = payload(now + 30);
        if (!c.powers.isUndefined()) claims.insert("powers", c.powers);
        EXPECT_EQ(StudioSocketAuth(key, sites()).admit(mint(claims), origin, "myapp", now), c.granted)
            << QJsonDocument(claims).toJson().toStdString();
    }
}

// The Studio windows' record takes only the web server's request ids and keeps the newest, in its file: Plix's next
// start holds what this one recorded (an open window keeps its powers), passes over what is no id, and follows the
// file another base folder names.
TEST(StudioWindowGrantsTest, KeepsTheNewestIdsInItsFileForTheNextStart) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("grants"));
    QString file = folder + "/windows";
    const auto named = [&] { return file; };
    plix::StudioWindowGrants grants(named);
    EXPECT_FALSE(grants.record("0123"));
    EXPECT_FALSE(grants.record(QString(32, 'A')));
    EXPECT_FALSE(grants.holds(QString(32, 'A')));
    const auto id = [](int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); };
    for (int n = 0; n <= plix::StudioWindowGrants::kept; ++n) ASSERT_TRUE(grants.record(id(n)));
    EXPECT_FALSE(grants.holds(id(0))) << "the oldest went";
    EXPECT_TRUE(grants.holds(id(1)));
    EXPECT_TRUE(grants.holds(id(plix::StudioWindowGrants::kept)));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther | QFile::ExeOwner;
    EXPECT_EQ(QFile::permissions(file) & (others | QFile::ReadOwner | QFile::WriteOwner),
              QFile::ReadOwner | QFile::WriteOwner);

    const plix::StudioWindowGrants next(named);
    EXPECT_FALSE(next.holds(id(0)));
    for (const int n : {1, 2, int(plix::StudioWindowGrants::kept)}) EXPECT_TRUE(next.holds(id(n))) << n;

    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an id\n" + QString(32, 'A').toLatin1() + "\n" + id(7).toLatin1() + "\n\n");
    text.close();
    const plix::StudioWindowGrants damaged(named);
    EXPECT_TRUE(damaged.holds(id(7)));
    EXPECT_FALSE(damaged.holds(id(8)));
    EXPECT_FALSE(damaged.holds(QString(32, 'A')));

    // Another base folder's file, none there yet: nothing of the first is held.
    file = folder + "/elsewhere";
    EXPECT_FALSE(grants.holds(id(1)));
    ASSERT_TRUE(grants.record(id(9)));
    EXPECT_TRUE(plix::StudioWindowGrants(named).holds(id(9)));
    EXPECT_FALSE(plix::StudioWindowGrants().holds(id(9))) << "in memory alone";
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
        {"ws scheme", mint(payload(now + 10, "ws://studio.plix.localhost")), "ws://studio.plix.localhost"},
        {"origin with a path", mint(payload(now + 10, origin + "/x")), origin + "/x"},
        {"origin with a user", mint(payload(now + 10, "http://u@studio.plix.localhost")),
         "http://u@studio.plix.localhost"},
    };
    for (const auto& c : cases) {
        StudioSocketAuth auth(key, sites());
        EXPECT_FALSE(auth.verify(c.token, c.origin, "myapp", now)) << c.what;
    }
    EXPECT_TRUE(StudioSocketAuth(key, sites()).verify(mint(payload(now + 60)), origin, "myapp", now))
        << "exactly 60 s ahead";
}

TEST(StudioSocketAuthTest, TheOriginMustBeTheStudiosOwnAndTheSiteAServedOne) {
    // Every token here is signed as a lax minter would sign it: for whatever site and origin it was asked. A page of
    // a site, where every script of the site runs, is never the Studio.
    struct Case {
        const char* what;
        QString site, origin, topLevelDomain;
        int httpPort;
        bool accepted;
    } cases[] = {
        {"the site's key under the domain", "myapp", origin, "test", 80, true},
        {"the site's host", "myapp.test", origin, "test", 80, true},
        {"a port on the site", "myapp.test:443", origin, "test", 80, true},
        {"the web server's other port", "myapp", "http://studio.plix.localhost:8080", "test", 8080, true},
        {"the Studio's port written though it is the default", "myapp", "http://studio.plix.localhost:80", "test", 80,
         false},
        {"another port than the web server's", "myapp", "http://studio.plix.localhost:48123", "test", 80, false},
        {"the Studio over https", "myapp", "https://studio.plix.localhost", "test", 80, false},
        {"the site's own page", "myapp", "https://myapp.test", "test", 80, false},
        {"the site's own page over http", "myapp.test", "http://myapp.test", "test", 80, false},
        {"another site's page", "myapp", "http://evil.test", "test", 80, false},
        {"a host under the Studio's", "myapp", "http://x.studio.plix.localhost", "test", 80, false},
        {"a site the web server does not serve", "nosite", origin, "test", 80, false},
        {"a sub-domain of the site", "api.myapp.test", origin, "test", 80, false},
        {"the site under another domain", "myapp.test", origin, "local", 80, false},
    };
    for (const Case& c : cases) {
        const int port = c.httpPort;
        const QString domain = c.topLevelDomain;
        StudioSocketAuth auth(key, [port, domain] {
            return plix::ServedOrigins{domain, port, 443,
                                       [](const QString& name) { return name == "myapp" || name == "evil"; }};
        });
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
