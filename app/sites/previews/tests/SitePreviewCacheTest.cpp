// The picture cache on its own: keys and page addresses, the metadata file's bytes, freshness and failure rules
// under a clock of the test's, invalidation with its notification, and pruning of the folder.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <optional>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using previewtest::siteAt;

const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

struct Cache : ::testing::Test {
    SitePreviewSnapshotService service{QString::fromStdString(testing::makeTempDir("previews"))};
    QDateTime clock = t0;
    Cache() {
        service.now = [this] { return clock; };
    }
    void write(const QString& key, const SitePreviewMetadata& record) { service.writeMetadata(record, key); }
    static SitePreviewMetadata success(QDateTime at, int version = SitePreviewSnapshotService::rendererVersion) {
        SitePreviewMetadata r;
        r.kind = QStringLiteral("local");
        r.rendererVersion = version;
        r.capturedAt = at;
        r.pixelWidth = 1280;
        r.pixelHeight = 720;
        return r;
    }
    void picture(const QString& key, QColor colour = Qt::red) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(service.pictureFile(key), "JPG"));
    }
    static QImage filled(QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }
    void card(const QString& key, QSize size, QColor colour) {
        const QByteArray png = SitePreviewSnapshotService::encodeCard(filled(size, colour));
        ASSERT_FALSE(png.isEmpty());
        testing::writeFile(service.cardFile(key).toStdString(), png.toStdString());
    }
};

bool isBlue(const QImage& image) {
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.blue() > 200 && c.red() < 60;
}

TEST(SitePreviewPageURL, ThePreviewItemEndsTheQueryAndEveryOtherPlixItemGoes) {
    const struct {
        const char* address;
        const char* expected;
    } cases[] = {
        {"http://blog.test", "http://blog.test?plix=preview"},
        {"https://blog.test/", "https://blog.test/?plix=preview"},
        {"http://blog.test/?a=1&plix=x&b=2&plix", "http://blog.test/?a=1&b=2&plix=preview"},
        {"http://blog.test/p?q=a%20b&plix=preview", "http://blog.test/p?q=a%20b&plix=preview"},
        // Not an address: the item is appended as text.
        {"not a url", "not a url?plix=preview"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SitePreviewSnapshotService::previewPageURL(QString::fromUtf8(c.address)),
                  QString::fromUtf8(c.expected))
            << c.address;
}

TEST_F(Cache, KeysAreTheDigestOfVersionURLAndPathSoOnePathOrVersionApartIsAnotherKey) {
    const auto blog = siteAt("http://blog.test", "blog", "/home/u/Plix/blog/");
    const auto copy = siteAt("http://blog.test", "blog", "/home/u/Other/blog/");
    const SitePreviewRequest request = service.previewRequest(*blog);
    EXPECT_EQ(request.kind, "local");
    EXPECT_EQ(request.url, "http://blog.test?plix=preview");
    // Files on disk are named by this digest: its text must not drift.
    EXPECT_EQ(request.cacheKey, QCryptographicHash::hash("desktop-preview-v4|http://blog.test|/home/u/Plix/blog/",
                                                         QCryptographicHash::Sha256)
                                    .toHex());
    EXPECT_NE(service.previewRequest(*copy).cacheKey, request.cacheKey);
    EXPECT_TRUE(service.pictureFile(request.cacheKey).endsWith("/" + request.cacheKey + ".jpg"));
}

TEST(SitePreviewFolder, PicturesLiveInSitePreviewsOfTheBaseFolder) {
    EXPECT_EQ(SitePreviewSnapshotService::shared().previewsDirectory(), Paths::shared().baseDir + "/SitePreviews");
    EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/SitePreviews").isDir());
}

TEST(SitePreviewMetadataRecord, IsWrittenCompactWithReferenceDatesAndNeedsItsFiveFields) {
    SitePreviewMetadata record;
    record.kind = "local";
    record.rendererVersion = 4;
    record.capturedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40, 500), QTimeZone::utc());
    record.failureCount = 0;
    record.finalURL = "http://blog.test/?plix=preview";
    record.pixelWidth = 1280;
    record.pixelHeight = 720;
    EXPECT_EQ(record.encode(),
              R"({"kind":"local","rendererVersion":4,"capturedAt":100.5,"failureCount":0,)"
              R"("finalURL":"http:\/\/blog.test\/?plix=preview","pixelWidth":1280,"pixelHeight":720})");
    EXPECT_EQ(SitePreviewMetadata::decode(record.encode()), record);
    // A failure on a name that did not resolve says so; the record without it is as before.
    record.unresolvedName = true;
    EXPECT_TRUE(record.encode().endsWith(R"("pixelHeight":720,"unresolvedName":true})"));
    EXPECT_EQ(SitePreviewMetadata::decode(record.encode()), record);
    // Any of the five required fields missing, or not JSON at all: no record.
    for (const char* text : {R"({"rendererVersion":4,"failureCount":0,"pixelWidth":1,"pixelHeight":1})",
                             R"({"kind":"local","failureCount":0,"pixelWidth":1,"pixelHeight":1})",
                             R"({"kind":"local","rendererVersion":4,"pixelWidth":1,"pixelHeight":1})",
                             R"({"kind":"local","rendererVersion":4,"failureCount":0,"pixelHeight":1})",
                             R"({"kind":"local","rendererVersion":4,"failureCount":0,"pixelWidth":1})", "{", ""})
        EXPECT_FALSE(SitePreviewMetadata::decode(text)) << text;
}

TEST_F(Cache, APictureNeedsRefreshWhenMissingBrokenOfAnotherVersionUndatedOrADayOld) {
    struct Row {
        const char* name;
        std::optional<QByteArray> file;  // none: no metadata file
        bool expected;
    };
    auto bytes = [](const SitePreviewMetadata& r) { return std::optional<QByteArray>(r.encode()); };
    SitePreviewMetadata undated = success(t0);
    undated.capturedAt.reset();
    const Row rows[] = {
        {"missing", std::nullopt, true},
        {"malformed", QByteArray("{\"kind\":"), true},
        {"older renderer, recent", bytes(success(t0.addSecs(-60), 3)), true},
        {"never captured", bytes(undated), true},
        {"an hour old", bytes(success(t0.addSecs(-3600))), false},
        {"exactly a day old", bytes(success(t0.addSecs(-86400))), false},
        {"a day and a second old", bytes(success(t0.addSecs(-86401))), true},
    };
    for (const Row& row : rows) {
        const QString key = QString::fromUtf8(row.name).replace(' ', '-');
        if (row.file) testing::writeFile(service.metadataFile(key).toStdString(), row.file->toStdString());
        EXPECT_EQ(service.needsRefresh(key), row.expected) << row.name;
    }
}

TEST_F(Cache, ARecentFailureHoldsBackCapturesForHalfAnHourUnlessTheServerBecameReadyAfterIt) {
    service.recordFailure("local", "k");
    clock = t0.addSecs(10 * 60);
    EXPECT_TRUE(service.failedRecently("k", std::nullopt));
    EXPECT_TRUE(service.failedRecently("k", t0.addSecs(-5)));
    // The server became ready after the failure: it no longer counts.
    EXPECT_FALSE(service.failedRecently("k", t0.addSecs(60)));
    clock = t0.addSecs(31 * 60);
    EXPECT_FALSE(service.failedRecently("k", std::nullopt));
    EXPECT_FALSE(service.failedRecently("no-record", std::nullopt));
}

TEST_F(Cache, FailuresCountUpKeepThePictureAndItsCaptureDate) {
    write("k", success(t0.addSecs(-7200)));
    picture("k");
    for (int i = 1; i <= 3; ++i) {
        clock = t0.addSecs(i);
        service.recordFailure("url", "k");
    }
    const auto record = service.metadata("k");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->failureCount, 3);
    EXPECT_EQ(record->kind, "local");  // the record's own kind stays
    EXPECT_EQ(record->capturedAt, t0.addSecs(-7200));
    EXPECT_EQ(record->failedAt, t0.addSecs(3));
    EXPECT_EQ(record->pixelWidth, 1280);
    EXPECT_TRUE(QFileInfo::exists(service.pictureFile("k")));
    // Without a record the first failure starts one of the given kind.
    service.recordFailure("local", "fresh");
    const auto first = service.metadata("fresh");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->failureCount, 1);
    EXPECT_FALSE(first->capturedAt);
    EXPECT_EQ(first->pixelWidth, 0);
}

TEST_F(Cache, CachedPicturesComeFromMemoryFirstThenFromDisk) {
    const auto shown = service.holdPictures();
    EXPECT_FALSE(service.cachedImage("k"));
    picture("k", Qt::blue);
    const auto fromDisk = service.cachedImage("k");
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->size(), QSize(64, 36));
    EXPECT_TRUE(service.cache.contains("k"));
    // Once in memory the file is not read again.
    QFile::remove(service.pictureFile("k"));
    EXPECT_TRUE(service.cachedImage("k"));
    // A file that is no picture counts as none.
    testing::writeFile(service.pictureFile("broken").toStdString(), "not a jpeg");
    EXPECT_FALSE(service.cachedImage("broken"));
}

// The cards read a picture's copy made at their size when it has one that covers them; a picture kept before there
// were copies, or whose copy is broken or too small for the screens, is read from its whole JPEG.
TEST_F(Cache, PicturesAreReadFromTheirCardCopyWhenItCoversTheCardsAndFromTheWholeJpegOtherwise) {
    const struct {
        const char* what;
        bool jpeg;
        std::optional<QSize> card;  // red; the JPEG is blue
        bool broken;
        bool fromCard;
    } cases[] = {
        {"a JPEG without a copy", true, std::nullopt, false, false},
        {"a copy at the cards' size", true, QSize(480, 270), false, true},
        {"a copy made for a denser screen", true, QSize(960, 540), false, true},
        {"a copy smaller than the cards", true, QSize(240, 135), false, false},
        {"a broken copy", true, QSize(480, 270), true, false},
        {"a copy whose JPEG is gone", false, QSize(480, 270), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = QString::fromLatin1(c.what).replace(u' ', u'-').replace(u'\'', u'-');
        if (c.jpeg) {
            ASSERT_TRUE(filled({1280, 720}, Qt::blue).save(service.pictureFile(key), "JPG"));
        }
        if (c.card) card(key, *c.card, Qt::red);
        if (c.broken) testing::writeFile(service.cardFile(key).toStdString(), "\x89PNG\r\n\x1a\nnot a picture");
        const auto image = service.cachedImage(key);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(480, 270));
        EXPECT_EQ(!isBlue(*image), c.fromCard);
    }
}

// A capture that failed on a name that did not resolve is taken again as soon as the name resolves; while it does
// not, and after an ordinary failure, the usual wait holds.
TEST_F(Cache, AFailureOnANameThatDidNotResolveIsRetriedOnceItResolves) {
    QStringList asked;
    service.captureElsewhere = [&](const QString& url, const SitePreviewSnapshotService::CaptureDone& done) {
        asked << url;
        QTimer::singleShot(0, &service, [done] { done(std::unexpected(SitePreviewSnapshotService::CaptureMiss{})); });
    };
    const struct {
        const char* url;
        bool unresolved;
        bool retried;
    } cases[] = {
        {"http://localhost/", true, true},
        {"http://plix-nowhere.invalid/", true, false},
        {"http://127.0.0.1/", false, false},
    };
    for (const auto& c : cases) {
        const auto site = previewtest::siteAt(c.url);
        const SitePreviewRequest request = service.previewRequest(*site);
        service.recordFailure(request.kind, request.cacheKey, c.unresolved);
        ASSERT_EQ(service.metadata(request.cacheKey)->unresolvedName, c.unresolved);
        std::optional<std::optional<QImage>> answer;
        service.preview(*site, nullptr, [&](std::optional<QImage> image) { answer = std::move(image); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000)) << c.url;
        EXPECT_FALSE(*answer) << c.url;
        EXPECT_EQ(asked.contains(request.url), c.retried) << c.url;
        // A name that still does not resolve is looked up again by itself, until it does.
        EXPECT_EQ(service.watchesName(QUrl(c.url).host()), c.unresolved && !c.retried) << c.url;
        // The retry failed on something else: that failure is an ordinary one.
        if (c.retried) {
            EXPECT_FALSE(service.metadata(request.cacheKey)->unresolvedName);
        }
    }
}

// A name watched after a failure is posted once it resolves, without anyone asking for the picture again, and is
// watched no more; one that does not resolve stays watched and is not posted.
TEST_F(Cache, ANameThatResolvesLaterIsPostedForTheCardsToAskAgain) {
    service.nameRecheckInterval = std::chrono::milliseconds(20);
    QStringList posted;
    QObject receiver;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &receiver,
                     [&](const QString& name, const QVariantMap& userInfo, const QVariant&) {
                         if (name == QLatin1String("SitePreviewNameResolved"))
                             posted << userInfo.value(QStringLiteral("host")).toString();
                     });
    service.watchUntilResolved("plix-nowhere.invalid");
    service.watchUntilResolved("localhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.contains("localhost"); }, 30000));
    EXPECT_FALSE(service.watchesName("localhost"));
    EXPECT_TRUE(service.watchesName("plix-nowhere.invalid"));
    EXPECT_EQ(posted, QStringList{"localhost"});
}

// A picture taken in another process comes as the bytes of its files: they are kept as they came, and decoded only
// for someone waiting for the picture, from the copy when it came with one.
TEST_F(Cache, APictureTakenElsewhereIsKeptUndecodedAndReadFromItsCopyOnlyWhenAwaited) {
    const QByteArray jpeg = SitePreviewSnapshotService::encodePicture(filled({1280, 720}, Qt::blue));
    const QByteArray png = SitePreviewSnapshotService::encodeCard(filled({480, 270}, Qt::red));
    ASSERT_FALSE(jpeg.isEmpty());
    ASSERT_FALSE(png.isEmpty());
    QByteArray answeredJpeg = jpeg, answeredCard = png;
    service.captureElsewhere = [&](const QString& url, const SitePreviewSnapshotService::CaptureDone& done) {
        QTimer::singleShot(0, &service, [=] {
            done(CapturedPicture{QImage(), url + "#landed", answeredJpeg, answeredCard, QSize(1280, 720)});
        });
    };
    const SitePreviewRequest request{QStringLiteral("local"), QString(64, u'c'), QStringLiteral("http://a.test/")};
    auto readBack = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    std::optional<std::optional<QImage>> answer;
    service.snapshot(request, true, nullptr, [&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->size(), QSize(480, 270));
    EXPECT_FALSE(isBlue(**answer)) << "the cards get the copy";
    EXPECT_EQ(readBack(service.pictureFile(request.cacheKey)), jpeg);
    EXPECT_EQ(readBack(service.cardFile(request.cacheKey)), png);
    const auto record = service.metadata(request.cacheKey);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pixelWidth, 1280);
    EXPECT_EQ(record->pixelHeight, 720);
    EXPECT_EQ(record->finalURL.value_or(QString()), "http://a.test/#landed");

    // Shown, then refreshed in the background with nobody waiting: the new files are written, the picture shown
    // before is dropped from memory, and nothing is decoded until a view reads it.
    const auto shown = service.holdPictures();
    ASSERT_TRUE(service.cachedImage(request.cacheKey));
    ASSERT_TRUE(service.cache.contains(request.cacheKey));
    const QByteArray greener = SitePreviewSnapshotService::encodeCard(filled({480, 270}, Qt::green));
    answeredCard = greener;
    service.refreshInBackground(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isCapturing(request.cacheKey); }, 10000));
    EXPECT_EQ(readBack(service.cardFile(request.cacheKey)), greener);
    EXPECT_FALSE(service.cache.contains(request.cacheKey));
    const auto refreshed = service.cachedImage(request.cacheKey);
    ASSERT_TRUE(refreshed);
    EXPECT_GT(refreshed->pixelColor(240, 135).green(), 100);
    EXPECT_LT(refreshed->pixelColor(240, 135).red(), 60);

    // One that came without its copy (too large to go with it) is kept, and the cards read the whole picture; the
    // copy of the picture before it is gone.
    answeredCard.clear();
    answer.reset();
    service.snapshot(request, true, nullptr, [&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->size(), QSize(480, 270));
    EXPECT_TRUE(isBlue(**answer));
    EXPECT_FALSE(QFileInfo::exists(service.cardFile(request.cacheKey)));
    EXPECT_EQ(readBack(service.pictureFile(request.cacheKey)), jpeg);

    // Without the whole picture there is none: a failure is recorded and the file kept before stays.
    answeredJpeg.clear();
    answer.reset();
    service.snapshot(request, true, nullptr, [&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(service.metadata(request.cacheKey)->failureCount, 1);
    EXPECT_EQ(readBack(service.pictureFile(request.cacheKey)), jpeg);
}

TEST(SitePreviewCardSize, APictureIsKeptCoveringTheLargestCardAndNeverEnlarged) {
    // The test's screens are of single density: the cards' size in points is their size in pixels.
    for (const QScreen* screen : QGuiApplication::screens()) ASSERT_EQ(screen->devicePixelRatio(), 1.0);
    const struct {
        QSize full, kept;
    } cases[] = {
        {{1280, 720}, {480, 270}},  {{2560, 1440}, {480, 270}},  // taken on a display of double density
        {{1280, 1440}, {480, 540}},  // taller than the cards: the width covers them
        {{2000, 400}, {1350, 270}},  // wider: the height covers them
        {{480, 270}, {480, 270}},   {{64, 36}, {64, 36}},
        {{300, 1000}, {300, 1000}},  // narrower than a card already
    };
    for (const auto& c : cases)
        EXPECT_EQ(SitePreviewSnapshotService::cardPixelSize(c.full), c.kept)
            << c.full.width() << "x" << c.full.height();
}

// A view shows pictures: they are read once, at the cards' size, and kept while it holds them.
TEST_F(Cache, PicturesStayInMemoryAtTheCardsSizeOnlyWhileAViewHoldsThem) {
    QImage whole(1280, 720, QImage::Format_RGB32);
    whole.fill(QColor(0x20, 0x60, 0xa0));
    ASSERT_TRUE(whole.save(service.pictureFile("k"), "JPG"));
    const auto unheld = service.cachedImage("k");
    ASSERT_TRUE(unheld);
    EXPECT_EQ(unheld->size(), QSize(480, 270)) << "decoded at the cards' size, never whole";
    EXPECT_FALSE(service.cache.contains("k")) << "no view shows it: read, not kept";

    auto first = service.holdPictures();
    auto second = service.holdPictures();
    EXPECT_TRUE(service.holdsPictures());
    const auto held = service.cachedImage("k");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), QSize(480, 270));
    EXPECT_EQ(held->pixelColor(240, 135).blue(), unheld->pixelColor(240, 135).blue());
    ASSERT_TRUE(service.cache.contains("k"));
    EXPECT_LE(service.cache.totalCost(), 480 * 270 * 4 / 1024);
    first.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.cache.contains("k")) << "another view still shows it";
    // The last hold let go and another taken in the same turn (a view moved): nothing is dropped.
    second.reset();
    second = service.holdPictures();
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.cache.contains("k"));
    second.reset();
    EXPECT_FALSE(service.holdsPictures());
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.cache.isEmpty(); }, 5000)) << "no view is left to show it";
    EXPECT_TRUE(QFileInfo::exists(service.pictureFile("k")));
    // Shown again: read from its file again.
    const auto again = service.holdPictures();
    EXPECT_TRUE(service.cachedImage("k"));
    EXPECT_TRUE(service.cache.contains("k"));
}

TEST(SitePreviewInvalidation, DropsTheSitesPicturesAndAGoneSitesStandInAndPostsTheName) {
    // One parked site "blog" and its link "blog-admin"; "gone" is in no parked folder any more.
    const QString parked = sitetest::tempDir("parked") + "/";
    sitetest::write(parked + "blog/index.php", "<?php");
    sitetest::writeConfig({parked, sitetest::siteTool() + "Sites/"}, "local");
    auto& service = SitePreviewSnapshotService::shared();
    const auto shown = service.holdPictures();
    const auto blog = siteAt("http://blog.local", "blog", parked + "blog/");
    QString sites = Paths::ensureSitesDirectory();
    if (!sites.endsWith('/')) sites += '/';
    const auto gone = siteAt("http://gone.local", "gone", sites + "gone/");
    const auto other = siteAt("http://other.local", "other", parked + "other/");
    for (const auto& site : {blog, gone, other}) {
        const QString key = service.previewRequest(*site).cacheKey;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(service.pictureFile(key), "JPG"));
        testing::writeFile(service.cardFile(key).toStdString(),
                           SitePreviewSnapshotService::encodeCard(image).toStdString());
        service.recordFailure("local", key);
        ASSERT_TRUE(service.cachedImage(key));
    }
    QStringList posted;
    QObject listening;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &listening,
                     [&](const QString& name, const QVariantMap& info, const QVariant&) {
                         if (name == "SitePreviewInvalidated") posted << info.value("site").toString();
                     });
    service.invalidatePreviews("blog");
    service.invalidatePreviews("gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.size() == 2; }, 10000));
    EXPECT_EQ(posted, QStringList({"blog", "gone"}));
    for (const auto& site : {blog, gone}) {
        const QString key = service.previewRequest(*site).cacheKey;
        EXPECT_FALSE(QFileInfo::exists(service.pictureFile(key))) << site->site().toStdString();
        EXPECT_FALSE(QFileInfo::exists(service.cardFile(key))) << site->site().toStdString();
        EXPECT_FALSE(QFileInfo::exists(service.metadataFile(key))) << site->site().toStdString();
        EXPECT_FALSE(service.cache.contains(key));
    }
    const QString kept = service.previewRequest(*other).cacheKey;
    EXPECT_TRUE(QFileInfo::exists(service.pictureFile(kept)));
    EXPECT_TRUE(service.cache.contains(kept));
}

TEST_F(Cache, PruningKeepsCurrentSitesAndUrlRecordsUntilTheyAreAMonthOldAndDropsTheRest) {
    const auto current = siteAt("http://blog.test", "blog", "/p/blog/");
    const auto stale = siteAt("http://old.test", "old", "/p/old/");
    struct File {
        QString key;
        bool metadata;
        QString kind;
        qint64 ageDays;
        bool survives;
    };
    const File files[] = {
        {service.previewRequest(*current).cacheKey, true, "local", 2, true},
        {service.previewRequest(*stale).cacheKey, true, "local", 40, false},
        {"url-kind", true, "url", 3, true},
        {"old-url-kind", true, "url", 31, false},
        {"orphan", true, "local", 0, false},
        // A picture without metadata that is no current site's goes at once, whatever its age.
        {"bare", false, "", 0, false},
    };
    for (const File& f : files) {
        if (f.metadata) {
            SitePreviewMetadata r = success(t0);
            r.kind = f.kind;
            write(f.key, r);
        }
        picture(f.key);
        card(f.key, {64, 36}, Qt::red);
        for (const QString& path : {service.pictureFile(f.key), service.cardFile(f.key), service.metadataFile(f.key)}) {
            QFile file(path);
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(t0.addDays(-f.ageDays), QFileDevice::FileModificationTime);
        }
    }
    bool done = false;
    service.pruneCache({current, stale}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    for (const File& f : files) {
        EXPECT_EQ(QFileInfo::exists(service.pictureFile(f.key)), f.survives) << f.key.toStdString();
        EXPECT_EQ(QFileInfo::exists(service.cardFile(f.key)), f.survives) << f.key.toStdString();
        if (f.metadata) {
            EXPECT_EQ(QFileInfo::exists(service.metadataFile(f.key)), f.survives) << f.key.toStdString();
        }
    }

    // No sites at all: only the "url" record is left.
    done = false;
    service.pruneCache({}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    QStringList left = QDir(service.previewsDirectory()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, QStringList({"url-kind.card.png", "url-kind.jpg", "url-kind.json"}));
}

}  // namespace
}  // namespace plix
