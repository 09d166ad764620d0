// A parked site served by the real nginx and php-fpm 8.2, with the files a launch writes, in a network namespace
// of the test's own (nginx takes port 80 there) with "blog.test" in a private hosts file: its picture is taken on
// a real X display and stored under the base folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "app/foundation/Paths.h"
#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "app/sites/previews/tests/PreviewFixtures.h"
#include "tests/integration/WebStackFiles.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

// A program of the stack, ended when the test is.
struct Running {
    QProcess process;
    Running(const QString& program, const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    ~Running() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

QByteArray pageOfBlog() {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", 80);
    if (!socket.waitForConnected(2000)) return {};
    socket.write("GET / HTTP/1.1\r\nHost: blog.test\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) answer += socket.readAll();
    return answer;
}

TEST(ServedSitePicture, AParkedSiteUnderNginxAndPhpFpmGivesAPicture) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: a network and mount namespace of its own, port 80";
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty() || fpm.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "nginx and php-fpm8.2 are needed (scripts/install-deps.sh)";
    std::string error;
    ASSERT_TRUE(testing::enterOwnNetwork(&error)) << error;
    // blog.test resolves to the loopback address for this process and its children only.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const QString hosts = QString::fromStdString(testing::makeTempDir("hosts")) + "/hosts";
    testing::writeFile(hosts.toStdString(), "127.0.0.1 localhost\n127.0.0.1 blog.test\n");
    ASSERT_EQ(::mount(QFile::encodeName(hosts).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    // The launch's files with PHP 8.2 from the distribution; nginx keeps port 80 in this namespace.
    const QString base = Paths::shared().baseDir;
    QDir().mkpath(base + "/bin");
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", base + "/bin/php82"));
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    testing::writeLaunchConfiguration();
    ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
    ASSERT_TRUE(QFile::link(base + "/plix-debug82.sock", base + "/plix-debug.sock"));
    const QString site = base + "/config/tessik/Sites/blog";
    QDir().mkpath(site);
    testing::writeFile((site + "/index.php").toStdString(), R"(<!doctype html><html><head><title>Blog</title><style>
body { margin: 0; font-family: sans-serif; background: #f4f1ea; }
header { background: #2b4c7e; color: #fff; padding: 40px 60px; font-size: 48px; }
main { padding: 40px 60px; font-size: 28px; color: #333; }
</style></head><body><header>Hello from <?= basename(__DIR__) ?></header>
<main>Served by PHP <?= PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION ?> through nginx.</main></body></html>
)");
    Running pool(fpm, {"-y", base + "/config/fpm/8.2-fpm.conf", "-c", base + "/config/php/82/php.ini", "-R"});
    Running web(nginx, {"-e", base + "/Log/nginx-error.log", "-g", "daemon off; env HOME;", "-c",
                        base + "/config/nginx/nginx.conf"});
    QByteArray page;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = pageOfBlog()).contains("Served by PHP 8.2"); }, 30000))
        << page.toStdString() << pool.process.readAll().toStdString() << web.process.readAll().toStdString();
    plix::testing::runOnXvfb("ServedSitePictureOnDisplay.*");
}

TEST(ServedSitePictureOnDisplay, TheBlogsPictureIsTakenAndKept) {
    auto& service = SitePreviewSnapshotService::shared();
    const auto blog = previewtest::siteAt("http://blog.test", "blog");
    previewtest::Answer<std::optional<QImage>> answer;
    service.preview(*blog, nullptr, answer.callback());
    ASSERT_TRUE(answer.wait(90000));
    ASSERT_TRUE(answer.value && *answer.value);
    const QImage& picture = **answer.value;
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/site-picture-screenshots");
    QDir().mkpath(folder);
    picture.save(folder + "/served-blog.png");
    EXPECT_FALSE(SitePreviewSnapshotService::isBlankSnapshot(picture));
    // The header's blue band at the top, the page's own background below it.
    const QColor header = picture.pixelColor(20, 20), body = picture.pixelColor(20, 600);
    EXPECT_LT(std::abs(header.blue() - 0x7e) + std::abs(header.red() - 0x2b), 40) << header.name().toStdString();
    EXPECT_LT(std::abs(body.red() - 0xf4) + std::abs(body.blue() - 0xea), 40) << body.name().toStdString();
    const QString key = service.previewRequest(*blog).cacheKey;
    EXPECT_EQ(QImage(service.pictureFile(key), "JPG").size(), QSize(1280, 720));
    const auto record = service.metadata(key);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->finalURL);
    EXPECT_TRUE(record->finalURL->startsWith("http://blog.test")) << record->finalURL->toStdString();
    EXPECT_TRUE(record->finalURL->endsWith("?plix=preview")) << record->finalURL->toStdString();
}

}  // namespace
}  // namespace plix
