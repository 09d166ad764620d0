// A parked site served by the real nginx and php-fpm 8.2 (ServedSites.h): its picture is taken on a real X display
// and stored under the base folder.
#include <gtest/gtest.h>

#include <QDir>

#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

TEST(ServedSitePicture, AParkedSiteUnderNginxAndPhpFpmGivesAPicture) {
    previewtest::ServedSites served;
    previewtest::serveSites(
        {"blog"},
        [](const QString&) {
            // PHP fills in the folder name and the version. The marker "Served by PHP 8.2" is not
            // in this source as it stands, so an answer holding it proves that php-fpm ran the
            // page.
            return std::string(R"(<!doctype html><html><head><title>Blog</title><style>
body { margin: 0; font-family: sans-serif; background: #f4f1ea; }
header { background: #2b4c7e; color: #fff; padding: 40px 60px; font-size: 48px; }
main { padding: 40px 60px; font-size: 28px; color: #333; }
</style></head><body><header>Hello from <?= basename(__DIR__) ?></header>
<main>Served by PHP <?= PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION ?> through nginx.</main></body></html>
)");
        },
        "Served by PHP 8.2", served);
    // A failed assertion or a skip inside serveSites returns from that function alone, so this
    // test has to stop by itself.
    if (HasFatalFailure() || IsSkipped()) return;
    // The stack must still be up while this runs: the destructor of served ends nginx and php-fpm.
    plix::testing::runOnXvfb("ServedSitePictureOnDisplay.*");
}

// Relies on the test above having nginx running and blog.test resolving to the loopback address.
TEST(ServedSitePictureOnDisplay, TheBlogsPictureIsTakenAndKept) {
    auto& service = SitePreviewSnapshotService::shared();
    const auto blog = previewtest::siteAt("http://blog.test", "blog");
    previewtest::Answer<std::optional<QImage>> answer;
    service.preview(*blog, nullptr, answer.callback());
    ASSERT_TRUE(answer.wait(90000));
    // The outer optional is set once the callback has run, the inner one holds a value only when
    // there is a picture.
    ASSERT_TRUE(answer.value && *answer.value);
    const QImage& picture = **answer.value;
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/site-picture-screenshots");
    QDir().mkpath(folder);
    // Saved ahead of the checks, so a failing run still leaves the picture to look at.
    picture.save(folder + "/served-blog.png");
    EXPECT_FALSE(SitePreviewSnapshotService::isBlankSnapshot(picture));
    EXPECT_EQ(picture.size(), QSize(480, 270)) << "the cards get it at their size";
    // The header's blue band at the top, the page's own background below it (20 and 600 of the page's 720 points).
    const QColor header = picture.pixelColor(picture.width() * 20 / 1280, picture.height() * 20 / 720),
                 body = picture.pixelColor(picture.width() * 20 / 1280, picture.height() * 600 / 720);
    // At 480 by 270 the samples fall on (7, 7) and (7, 225), left of the text, which starts after
    // 60 points of padding. Red and blue may differ from the style sheet's colours by less than 40
    // in sum, which leaves room for scaling and compression.
    EXPECT_LT(std::abs(header.blue() - 0x7e) + std::abs(header.red() - 0x2b), 40) << header.name().toStdString();
    EXPECT_LT(std::abs(body.red() - 0xf4) + std::abs(body.blue() - 0xea), 40) << body.name().toStdString();
    const QString key = service.previewRequest(*blog).cacheKey;
    // The stored file keeps the page's full size, while the callback's picture was the smaller one
    // for the cards.
    EXPECT_EQ(QImage(service.pictureFile(key), "JPG").size(), QSize(1280, 720));
    const auto record = service.metadata(key);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->finalURL);
    EXPECT_TRUE(record->finalURL->startsWith("http://blog.test")) << record->finalURL->toStdString();
    EXPECT_TRUE(record->finalURL->endsWith("?plix=preview")) << record->finalURL->toStdString();
}

}  // namespace
}  // namespace plix
