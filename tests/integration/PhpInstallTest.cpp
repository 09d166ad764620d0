// Installing PHP 8.2 as the versions table does (no completion), both ways: from a loopback download host serving
// the distribution's real binaries, and by linking the distribution's binaries. The installed pool is started by
// the services manager under the real helper and answers a FastCGI request for a page.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/ShellStartup.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/PhpUpdates.h"
#include "app/services/Fpm.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"
#include "tests/integration/RealHelper.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }

// A file that cannot be opened gives the same empty result as an empty one. SetUp relies on this
// to notice a missing binary.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One FastCGI responder request for the script; the page's output, or empty when the pool does not answer.
std::string fastcgiGet(const QString& socketPath, const QString& script) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The copy stops one byte short of the field, and the address was zeroed above, so the path
    // stays null-terminated whatever its length.
    std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    // Builds one record: version 1, the type, request id 1, the content length as two bytes with
    // the high one first, no padding and a reserved byte. Content of 300 bytes gives the length
    // bytes 1 and 44; two bytes hold at most 65535.
    auto record = [](unsigned char type, const std::string& content) {
        std::string r{char(1), char(type), char(0), char(1), char(content.size() >> 8), char(content.size() & 0xff),
                      char(0), char(0)};
        return r + content;
    };
    // Each length takes a single byte, the FastCGI form for lengths below 128, so names and values
    // must stay shorter than that.
    auto pair = [](const std::string& name, const std::string& value) {
        return std::string{char(name.size()), char(value.size())} + name + value;
    };
    std::string params = pair("SCRIPT_FILENAME", script.toStdString()) + pair("REQUEST_METHOD", "GET") +
                         pair("SERVER_PROTOCOL", "HTTP/1.1") + pair("GATEWAY_INTERFACE", "CGI/1.1");
    // The order is fixed by the protocol: begin the request (role 1, responder), the parameters,
    // an empty record that ends them, then an empty input stream. The flags byte after the role is
    // 0, so the server closes the connection after answering; the read loop below depends on that
    // to end.
    std::string request =
        record(1, std::string{char(0), char(1), char(0), char(0), char(0), char(0), char(0), char(0)}) +
        record(4, params) + record(4, "") + record(5, "");
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) {
        ::close(fd);
        return {};
    }
    std::string received, chunk(65536, '\0');
    for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) received.append(chunk.data(), size_t(n));
    ::close(fd);
    std::string out;
    // Walks the records by their 8-byte headers. Length bytes 1 and 44 with a padding of 4 mean
    // 300 bytes of content and a step of 312 to the next header. Only type 6, standard output, is
    // kept; error output and the end record are stepped over.
    for (size_t at = 0; at + 8 <= received.size();) {
        const auto type = static_cast<unsigned char>(received[at + 1]);
        const size_t length =
            size_t(static_cast<unsigned char>(received[at + 4])) << 8 | static_cast<unsigned char>(received[at + 5]);
        const size_t padding = static_cast<unsigned char>(received[at + 6]);
        if (type == 6) out += received.substr(at + 8, length);
        at += 8 + length + padding;
    }
    // The output starts with the CGI headers; the page follows the first blank line.
    const size_t body = out.find("\r\n\r\n");
    return body == std::string::npos ? out : out.substr(body + 4);
}

// Both tests share this fixture: SetUp empties the install folders and writes the page, each test
// prepares its source of binaries, and installAndServe then runs the same install and checks.
class PhpInstall : public plix::testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        cli = bytesOf("/usr/bin/php8.2");
        fpm = bytesOf("/usr/sbin/php-fpm8.2");
        if (cli.isEmpty() || fpm.isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        QDir(base() + "/bin").removeRecursively();
        QDir(base() + "/config").removeRecursively();
        ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
        // The list as the launch sets it up, before any version is installed.
        ServicesManager::shared().setUpServices();
        page = base() + "/page.php";
        QFile script(page);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // ini_get returns the setting as text with its unit, so a limit of 512 megabytes would end
        // the answer in "512M".
        script.write(
            "<?php echo 'Hello from PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, ' at ', ini_get('memory_limit');");
    }

    void TearDown() override {
        // The process ids are collected first, because they can no longer be looked up through the
        // list once the services are removed.
        QList<qint64> running;
        for (Service* service : ServicesManager::shared().services())
            if (service->process->task && service->process->isRunning())
                running << service->process->task->processIdentifier();
        // Iterates over a copy, since removeService changes the manager's own list.
        for (Service* service : QList<Service*>(ServicesManager::shared().services()))
            ServicesManager::shared().removeService(service->name);
        // The kills go through the helper: it stays until they are done. Cleanup only, so a late one fails nothing.
        for (qint64 pid : running) (void)QTest::qWaitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, 10000);
        QCoreApplication::processEvents();
        RealHelperTest::TearDown();
    }

    // Installs as the versions table's button does and waits for the pool to serve the page.
    void installAndServe() {
        PhpVersion* v82 = nullptr;
        for (PhpVersion* v : RuntimeCatalogue::phpVersions())
            if (v->version() == "8.2") v82 = v;
        ASSERT_NE(v82, nullptr);
        ::testing::internal::CaptureStdout();
        v82->install();
        // The install finishes after install() has returned; the pool appearing among the services
        // is the sign to go on.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ServicesManager::shared().firstServiceNamed("FPM-8.2") != nullptr; }, 60000));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Service FPM-8.2 is not running...adding it now\n"), std::string::npos) << log;
        EXPECT_TRUE(v82->isInstalled());
        const QString socket = fpmPaths("8.2", false).socket;
        std::string answer;
        // A listed pool may not accept connections yet. A failed connect gives an empty answer, so
        // the request is repeated until the page arrives or 20 seconds pass.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !(answer = fastcgiGet(socket, page)).empty(); }, 20000));
        // The php.ini the install wrote is the one the pool runs with.
        EXPECT_EQ(answer, "Hello from PHP 8.2 at " + PhpConfigManager::currentLimits("8.2").first.toStdString() + "M");
    }

    QByteArray cli, fpm;
    QString page;
};

TEST_F(PhpInstall, FromTheDownloadHost) {
    platform::http::HttpServer host;
    const std::string arch = phpBuildArchitecture().toStdString();
    host.router().add("GET", "/8.2/php82-" + arch, [this](platform::http::Request&) {
        platform::http::Response r;
        r.body = cli.toStdString();
        return r;
    });
    host.router().add("GET", "/8.2/php82-fpm-" + arch, [this](platform::http::Request&) {
        platform::http::Response r;
        r.body = fpm.toStdString();
        return r;
    });
    ASSERT_TRUE(host.start(0));
    // Port 0 lets the system choose a free port, so the address can only be composed after the
    // start, and must be stored before the install reads it.
    platform::UserDefaults::standard().set(phpDownloadHostDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1/").arg(*host.boundPort()));
    installAndServe();
    EXPECT_EQ(bytesOf(base() + "/bin/php82-fpm"), fpm);
    // Equal bytes alone would not prove a download, because reading through a link to the
    // distribution's binary gives the same content.
    EXPECT_FALSE(QFileInfo(base() + "/bin/php82-fpm").isSymLink());
}

TEST_F(PhpInstall, FromTheDistribution) {
    // QFile::link does not create missing folders, so they are made first.
    QDir().mkpath(systemRoot + "/usr/bin");
    QDir().mkpath(systemRoot + "/usr/sbin");
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", systemRoot + "/usr/bin/php8.2"));
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", systemRoot + "/usr/sbin/php-fpm8.2"));
    // Without a download host set, the install is expected to link the binaries found under
    // systemRoot.
    platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
    installAndServe();
    // symLinkTarget follows one link only, so this names the entry under systemRoot and not the
    // real binary that entry points to.
    EXPECT_EQ(QFileInfo(base() + "/bin/php82-fpm").symLinkTarget(), systemRoot + "/usr/sbin/php-fpm8.2");
}

}  // namespace
