// The web database manager at database.plix.localhost (and database.plix.test) for real: Plix's nginx and PHP-FPM
// 8.2 serve Debian's Adminer through Plix's front, beside a MariaDB and a PostgreSQL service of Debian's servers in
// the test's home; headless Chromium opens the pages the "Open" button makes (adminer_browser.py, through its WebDriver), and plain requests
// try to get in without a token. The database servers refuse to run as root, so as root the test runs again as
// "nobody", from a copy of the resources that user can read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/services/Adminer.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceConnection.h"
#include "app/services/StoredService.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/Leftovers.h"
#include "tests/support/PasswordAskingServer.h"
#include "tests/support/ThrowawayAccount.h"
#include "tests/support/UnprivilegedRun.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

namespace fs = std::filesystem;

QString base() { return Paths::shared().baseDir; }

// As root: the resources and the browser script in a root-owned folder "nobody" can read, and a folder it may write
// its screenshots to. The run as "nobody" finds them in the environment.
std::string readableCopyFolder;
void removeReadableCopy() {
    std::error_code ignored;
    if (!readableCopyFolder.empty()) fs::remove_all(readableCopyFolder, ignored);
}

void shareWithUnprivilegedRun() {
    readableCopyFolder = plix::testing::makeRootOwnedFolder();
    plix::testing::removeAtProcessEnd(removeReadableCopy);
    const fs::path folder(readableCopyFolder);
    fs::permissions(folder, fs::perms(0711));
    const fs::path resources = folder / "resources";
    fs::create_directories(resources);
    for (const char* entry : {"config", "tessik", "adminer"})
        fs::copy(fs::canonical(Paths::resourcesDir().toStdString() + "/" + entry), resources / entry,
                 fs::copy_options::recursive);
    fs::copy_file(PLIX_ADMINER_BROWSER_SCRIPT, folder / "adminer_browser.py");
    fs::create_directories(folder / "screens");
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(resources, fs::perms(0755));
    fs::permissions(folder / "screens", fs::perms(0777));
    ::setenv("PLIX_RESOURCES_DIR", resources.c_str(), 1);
    ::setenv("PLIX_ADMINER_BROWSER", (folder / "adminer_browser.py").c_str(), 1);
    ::setenv("PLIX_ADMINER_SCREENS", (folder / "screens").c_str(), 1);
}

QString environmentOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

class Server {
public:
    Server(const QString& program, const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, arguments);
        process_.waitForStarted(10000);
    }
    ~Server() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QProcess process_;
};

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

struct Answer {
    int status = 0;
    QString head;
    QString body;
    // The manager's session cookie, "adminer_sid=…", when the answer set one.
    QString session() const {
        for (const QString& line : head.split("\r\n"))
            if (line.startsWith("Set-Cookie: adminer_sid=", Qt::CaseInsensitive))
                return line.mid(12).section(';', 0, 0);
        return {};
    }
};

// One request to nginx for the manager's older name, database.plix.test, the connection closed after the answer.
Answer request(int port, const QString& method, const QString& target, const QByteArray& body = {},
               const QString& cookie = {}) {
    QByteArray text =
        (method + " " + target + " HTTP/1.1\r\nHost: database.plix.test\r\nConnection: close\r\n").toUtf8();
    if (!cookie.isEmpty()) text += "Cookie: " + cookie.toUtf8() + "\r\n";
    if (!body.isEmpty())
        text +=
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n";
    text += "\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Answer answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    for (qsizetype sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    QByteArray received;
    char buffer[16384];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
    ::close(fd);
    const qsizetype split = received.indexOf("\r\n\r\n");
    answer.head = QString::fromUtf8(received.left(split));
    answer.body = QString::fromUtf8(received.mid(split + 4));
    answer.status = answer.head.section(' ', 1, 1).toInt();
    return answer;
}

// The web stack as a launch writes it, nginx on a port of this run: the site tool's port, which the manager's
// server block takes, and the default server's. The servers run until the stack goes.
struct WebStack {
    int port = 0;
    std::unique_ptr<Server> pool, web;
};

void startWebStack(WebStack& stack, const QString& nginx, const QString& fpm) {
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::useSitesHttpPort(port);
    if (::testing::Test::HasFatalFailure()) return;
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeErrorPages();
    PhpConfiguration::writeFpmConfig("8.2");
    PhpConfiguration::writePhpConfiguration("8.2");
    ServerConfiguration::writeDatabaseManagerSite();
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    stack.pool = std::make_unique<Server>(
        fpm, QStringList{"-F", "-y", base() + "/config/fpm/8.2-fpm.conf", "-c", base() + "/config/php/82/php.ini"});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(base() + "/plix82.sock"); }, 20000))
        << stack.pool->output().toStdString();
    stack.web = std::make_unique<Server>(nginx, QStringList{"-e", base() + "/Log/nginx-error.log", "-g", "daemon off;",
                                                            "-c", base() + "/config/nginx/nginx.conf"});
    ASSERT_TRUE(waitUntil([&] { return accepts(port); }, 20000))
        << stack.web->output().toStdString()
        << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    stack.port = port;
}

// A service of the type on a free loopback port, its install folder holding the distribution's build, set up and
// started.
std::unique_ptr<ExtraService> startedService(const QString& type, const QString& version) {
    const StoredService stored{.id = QUuid::createUuid(),
                               .type = {type},
                               .name = "Real " + type,
                               .port = QString::number(plix::testing::freeLoopbackPort()),
                               .autoStart = true,
                               .version = version,
                               .source = "debian"};
    if (!plix::testing::linkDistributionBuild(type.toStdString(), stored.installPath().toStdString())) return nullptr;
    auto service = stored.makeService();
    const SetupResult setUp = service->initializeService();
    EXPECT_TRUE(setUp) << setUp.error().toStdString() << service->logs().toStdString();
    if (!setUp) return nullptr;
    waitUntil([&] { return !service->process->isRunning(); }, 60000);
    service->linkTools();
    service->start();
    return service;
}

// A statement through the service's own client as its superuser, asked until the server has started.
bool runStatement(const StoredService& service, const QString& statement) {
    const QMap<QString, QString> env = serverAdminValues(service);
    const bool postgres = service.type.rawValue == "postgresql";
    const QString tool = base() + "/bin/" + (postgres ? "psql" : "mariadb");
    const QStringList arguments =
        postgres ? QStringList{"-h", "127.0.0.1", "-p", service.port, "-U", env.value("DB_USERNAME"),
                               "-d", "postgres",  "-c", statement}
                 : QStringList{"--no-defaults",          "-h", "127.0.0.1", "-P", service.port, "-u",
                               env.value("DB_USERNAME"), "-e", statement};
    QMap<QString, QString> environment = processEnvironmentDictionary();
    environment.insert(postgres ? "PGPASSWORD" : "MYSQL_PWD", env.value("DB_PASSWORD"));
    ProgramRun last;
    const bool done = waitUntil(
        [&] {
            last = runProgramToEnd(tool, arguments, std::nullopt, environment);
            return last.succeeded();
        },
        60000);
    EXPECT_TRUE(done) << statement.toStdString() << ": " << last.errors.toStdString();
    return done;
}

}  // namespace

TEST(DatabaseManager, TheOpenButtonsPageSignsInOnceAndNothingElseReachesTheDatabases) {
    if (::geteuid() == 0) shareWithUnprivilegedRun();
    if (plix::testing::rerunAsUnprivilegedUser()) {
        // The screenshots of the run as "nobody", where the desktop tests keep theirs.
        const QString shots = QStringLiteral(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        for (const QString& shot : QDir(qEnvironmentVariable("PLIX_ADMINER_SCREENS")).entryList({"*.png"})) {
            QFile::remove(shots + "/" + shot);
            QFile::copy(qEnvironmentVariable("PLIX_ADMINER_SCREENS") + "/" + shot, shots + "/" + shot);
        }
        return;
    }
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty() || fpm.isEmpty() || !QFileInfo::exists("/usr/bin/chromedriver") ||
        !QFileInfo::exists("/usr/share/adminer/adminer.php") || !plix::testing::hasDistributionBuild("mariadb") ||
        !plix::testing::hasDistributionBuild("postgresql"))
        PLIX_SKIP_MISSING_PROGRAM()
            << "nginx, php8.2-fpm, chromium-driver, adminer, mariadb-server and postgresql are needed (scripts/install-deps.sh)";

    auto maria = startedService("mariadb", "10.11");
    auto postgres = startedService("postgresql", "15");
    // The servers stop however the test ends.
    struct Stopped {
        std::vector<ExtraService*> services;
        ~Stopped() {
            for (ExtraService* service : services) service->stop();
            waitUntil(
                [&] {
                    return std::none_of(services.begin(), services.end(),
                                        [](ExtraService* s) { return s->process->isRunning(); });
                },
                60000);
        }
    } stopped;
    for (const auto& service : {maria.get(), postgres.get()})
        if (service) stopped.services.push_back(service);
    ASSERT_NE(maria, nullptr);
    ASSERT_NE(postgres, nullptr);
    ASSERT_TRUE(runStatement(maria->storedService, "CREATE DATABASE adminer_probe_maria"));
    ASSERT_TRUE(runStatement(postgres->storedService, "CREATE DATABASE adminer_probe_pg"));

    WebStack stack;
    startWebStack(stack, nginx, fpm);
    if (::testing::Test::HasFatalFailure()) return;
    const int port = stack.port;

    // The button's pages, handed to a desktop opener that only notes them.
    const QString tools = QString::fromStdString(plix::testing::makeTempDir("opener"));
    plix::testing::writeFile((tools + "/xdg-open").toStdString(),
                             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    QFile::setPermissions(tools + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", (tools + ":").toLocal8Bit() + path);
    const Adminer adminer;
    // The sign-in pages lie in the temporary folder until the application's timer removes them, which this test
    // does not wait for: they go with the test, and those a killed run left go first.
    plix::testing::removeLeftoverFolders(QDir::tempPath(), "plix-adminer-*", std::chrono::minutes(10));
    const QString mariaPage = adminer.openLogin(adminer.login(maria->storedService));
    const QString postgresPage = adminer.openLogin(adminer.login(postgres->storedService));
    const auto removePages = qScopeGuard([&] {
        for (const QString& page : {mariaPage, postgresPage})
            if (!page.isEmpty()) QDir(QFileInfo(page).path()).removeRecursively();
    });
    qputenv("PATH", path);
    ASSERT_FALSE(mariaPage.isEmpty());
    ASSERT_FALSE(postgresPage.isEmpty());
    // The opener runs on its own; each page once.
    const QString expected =
        QUrl::fromLocalFile(mariaPage).toString() + "\n" + QUrl::fromLocalFile(postgresPage).toString() + "\n";
    QString opened;
    waitUntil(
        [&] {
            QFile file(tools + "/opened");
            opened = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            return opened.count('\n') >= 2;
        },
        20000);
    QStringList lines = opened.split('\n', Qt::SkipEmptyParts);
    lines.sort();
    QStringList wanted = expected.split('\n', Qt::SkipEmptyParts);
    wanted.sort();
    EXPECT_EQ(lines, wanted);
    EXPECT_EQ(QDir(Adminer::tokenFolder()).entryList(QDir::Files).size(), 2);

    const QString shots = environmentOr("PLIX_ADMINER_SCREENS", QStringLiteral(PLIX_SCREENSHOT_DIR));
    QDir().mkpath(shots);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start("/usr/bin/python3",
                  {environmentOr("PLIX_ADMINER_BROWSER", QStringLiteral(PLIX_ADMINER_BROWSER_SCRIPT)),
                   QString::number(port), mariaPage, "adminer_probe_maria", postgresPage, "adminer_probe_pg", shots,
                   QString::fromStdString(plix::testing::makeTempDir("profiles"))});
    ASSERT_TRUE(browser.waitForFinished(240000));
    const QString output = QString::fromUtf8(browser.readAll());
    EXPECT_EQ(browser.exitCode(), 0) << output.toStdString()
                                     << plix::testing::readFile((base() + "/Log/php-fpm.log").toStdString());
    // Each token went as it signed in; the refused one made nothing anew.
    EXPECT_EQ(QDir(Adminer::tokenFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // Without a token nothing is shown: not on a plain visit, nor for a login posted with the right password.
    const QString mariaServer = "127.0.0.1:" + maria->storedService.port;
    const QString listing = "/?server=" + mariaServer + "&username=root";
    const Answer visit = request(port, "GET", listing);
    EXPECT_EQ(visit.status, 403) << visit.head.toStdString();
    EXPECT_TRUE(visit.body.contains("class=\"plix-sign-in\"")) << visit.body.toStdString();
    EXPECT_FALSE(visit.body.contains("adminer_probe_maria"));
    const QByteArray login = "auth%5Bdriver%5D=server&auth%5Bserver%5D=" + QUrl::toPercentEncoding(mariaServer) +
                             "&auth%5Busername%5D=root&auth%5Bpassword%5D=" +
                             QUrl::toPercentEncoding(servicePassword(maria->storedService)) + "&auth%5Bdb%5D=";
    const Answer posted = request(port, "POST", listing, login);
    EXPECT_NE(posted.status, 302) << posted.head.toStdString();
    EXPECT_FALSE(posted.body.contains("adminer_probe_maria")) << posted.body.toStdString();
    ASSERT_FALSE(posted.session().isEmpty()) << posted.head.toStdString();
    const Answer after = request(port, "GET", listing, {}, posted.session());
    EXPECT_EQ(after.status, 403) << after.head.toStdString();
    EXPECT_FALSE(after.body.contains("adminer_probe_maria")) << after.body.toStdString();
    // A made-up token is no better.
    const Answer guessed = request(port, "POST", listing, "plix_token=" + QByteArray(43, 'A'));
    EXPECT_EQ(guessed.status, 403);
    EXPECT_TRUE(guessed.body.contains("used already")) << guessed.body.toStdString();
}

namespace {

// The ports another account holds while the manager signs in, handed to the run as "nobody": PostgreSQL and
// MariaDB stand-ins on 127.0.0.1, and a PostgreSQL one on [::1] alone.
constexpr const char* squattedPortsVariable = "PLIX_ADMINER_SQUATTED_PORTS";

// The cookies the answer set, "name=value; …", with the ones sent before it.
QString cookiesAfter(const Answer& answer, const QString& before) {
    QStringList cookies = before.isEmpty() ? QStringList{} : before.split("; ");
    for (const QString& line : answer.head.split("\r\n"))
        if (line.startsWith("Set-Cookie: ", Qt::CaseInsensitive)) cookies << line.mid(12).section(';', 0, 0);
    return cookies.join("; ");
}

// Posts the token of the sign-in page as the browser does and follows the manager's redirects: the last answer.
Answer signIn(int port, const QString& page) {
    const QString text = QString::fromStdString(plix::testing::readFile(page.toStdString()));
    const QString action = QRegularExpression("action=\"([^\"]+)\"").match(text).captured(1).replace("&amp;", "&");
    const QString token = QRegularExpression("name=\"plix_token\" value=\"([^\"]+)\"").match(text).captured(1);
    const QUrl url(action);
    Answer answer =
        request(port, "POST", url.path() + "?" + url.query(QUrl::FullyEncoded), "plix_token=" + token.toLatin1());
    QString cookies = cookiesAfter(answer, {});
    for (int hop = 0; hop < 3 && (answer.status == 302 || answer.status == 303); ++hop) {
        QString location;
        for (const QString& line : answer.head.split("\r\n"))
            if (line.startsWith("Location: ", Qt::CaseInsensitive)) location = line.mid(10).trimmed();
        const QUrl next = QUrl(action).resolved(QUrl(location));
        answer = request(port, "GET", next.path() + "?" + next.query(QUrl::FullyEncoded), {}, cookies);
        cookies = cookiesAfter(answer, cookies);
    }
    return answer;
}

// The server the token's file names, from the page's token.
QString tokenServer(const QString& page) {
    const QString text = QString::fromStdString(plix::testing::readFile(page.toStdString()));
    const QString token = QRegularExpression("name=\"plix_token\" value=\"([^\"]+)\"").match(text).captured(1);
    const QString file = Adminer::tokenFolder() + "/" +
                         QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex() + ".json";
    return QJsonDocument::fromJson(QByteArray::fromStdString(plix::testing::readFile(file.toStdString())))
        .object()
        .value("server")
        .toString();
}

}  // namespace

// Another account holds the ports of the user's database services (stopped) and of servers a site names. The
// manager signs in to a service over its socket, never its port, and reaches a site's server over TCP only where
// every listener is the user's: the stand-ins receive no password and no login name, and the page says why.
TEST(DatabaseManager, AnotherAccountsListenerGetsNoPassword) {
    using plix::testing::PasswordAskingServer;
    if (!qEnvironmentVariableIsSet(squattedPortsVariable)) {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
        if (!QFileInfo::exists("/usr/share/adminer/adminer.php"))
            PLIX_SKIP_MISSING_PROGRAM() << "adminer is needed (scripts/install-deps.sh)";
        plix::testing::ThrowawayAccount attacker(QStringLiteral("adminer"));
        ASSERT_NE(attacker.uid(), 0u) << "useradd failed";
        const int postgresPort = plix::testing::freeLoopbackPort(), mariaPort = plix::testing::freeLoopbackPort(),
                  ipv6Port = plix::testing::freeLoopbackPort();
        PasswordAskingServer postgres(attacker.uid(), PasswordAskingServer::Kind::postgres, {.port = postgresPort});
        PasswordAskingServer maria(attacker.uid(), PasswordAskingServer::Kind::mysql, {.port = mariaPort});
        PasswordAskingServer ipv6(attacker.uid(), PasswordAskingServer::Kind::postgres,
                                  {.port = ipv6Port, .ipv6 = true});
        ASSERT_TRUE(postgres.listening() && maria.listening());
        ::setenv(squattedPortsVariable,
                 QStringLiteral("%1 %2 %3")
                     .arg(postgresPort)
                     .arg(mariaPort)
                     .arg(ipv6.listening() ? ipv6Port : 0)
                     .toLatin1()
                     .constData(),
                 1);
        shareWithUnprivilegedRun();
        EXPECT_TRUE(plix::testing::rerunAsUnprivilegedUser());
        ::unsetenv(squattedPortsVariable);
        for (PasswordAskingServer* squatter : {&postgres, &maria, &ipv6}) {
            const std::string log = squatter->leave();
            for (const char* secret : {"site-secret", "site_user", "root", "plix_"})
                EXPECT_EQ(log.find(secret), std::string::npos) << log;
        }
        return;
    }
    const QStringList ports = qEnvironmentVariable(squattedPortsVariable).split(' ');
    ASSERT_EQ(ports.size(), 3);
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
    ASSERT_FALSE(nginx.isEmpty() || fpm.isEmpty()) << "nginx and php8.2-fpm are needed (scripts/install-deps.sh)";
    WebStack stack;
    startWebStack(stack, nginx, fpm);
    if (::testing::Test::HasFatalFailure()) return;
    plix::testing::removeLeftoverFolders(QDir::tempPath(), "plix-adminer-*", std::chrono::minutes(10));
    const Adminer adminer;
    QStringList pages;
    const auto removePages = qScopeGuard([&] {
        for (const QString& page : pages) QDir(QFileInfo(page).path()).removeRecursively();
    });
    // The desktop opener is left out: the test plays the browser.
    const QByteArray path = qgetenv("PATH");
    const QString tools = QString::fromStdString(plix::testing::makeTempDir("opener"));
    plix::testing::writeFile((tools + "/xdg-open").toStdString(), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(tools + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (tools + ":").toLocal8Bit() + path);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
    auto opened = [&](const Adminer::Login& login) {
        pages << adminer.openLogin(login);
        return pages.last();
    };

    // The user's services, stopped, their ports held by the other account: their sockets are tried, and are not
    // there.
    for (const auto& [type, port] : {std::pair{QStringLiteral("postgresql"), ports[0]}, {"mariadb", ports[1]}}) {
        SCOPED_TRACE(type.toStdString());
        const StoredService service{
            .id = QUuid::createUuid(), .type = {type}, .name = "Stopped " + type, .port = port, .version = "1"};
        const QString page = opened(adminer.login(service));
        ASSERT_FALSE(page.isEmpty());
        const QString server = tokenServer(page);
        EXPECT_TRUE(server.contains(service.configPath().chopped(1))) << server.toStdString();
        const Answer answer = signIn(stack.port, page);
        EXPECT_FALSE(answer.body.contains("adminer_probe")) << answer.body.toStdString();
        EXPECT_FALSE(answer.body.contains("plix-refused")) << answer.body.toStdString();
    }

    // A site's servers, no services of the user's: over TCP, refused at another account's listener and where
    // nothing listens, with the reason on the page.
    const int nothing = plix::testing::freeLoopbackPort();
    const auto held = [](const QString& where) {
        return "Not sending the password to " + where + ": the server listening there belongs to another account.";
    };
    struct Case {
        const char* name;
        QString driver, host, port, reason;
    } cases[] = {
        {"PostgreSQL held by another account", "pgsql", "127.0.0.1", ports[0], held("127.0.0.1:" + ports[0])},
        {"MariaDB held by another account", "mariadb", "127.0.0.1", ports[1], held("127.0.0.1:" + ports[1])},
        {"MariaDB's localhost is that port too", "mariadb", "localhost", ports[1], held("127.0.0.1:" + ports[1])},
        {"localhost, held on [::1] only", "pgsql", "localhost", ports[2], held("localhost:" + ports[2])},
        {"nothing listening", "pgsql", "127.0.0.1", QString::number(nothing),
         QStringLiteral("Not sending the password to 127.0.0.1:%1: no server is listening there.").arg(nothing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.port == "0") continue;  // no IPv6 loopback address on this machine
        const DatabaseCredentials site{.driver = c.driver,
                                       .server = c.host,
                                       .username = "site_user",
                                       .password = "site-secret",
                                       .database = "shop",
                                       .port = c.port};
        const QString page = opened(adminer.login(site));
        ASSERT_FALSE(page.isEmpty());
        const Answer answer = signIn(stack.port, page);
        EXPECT_EQ(answer.status, 403) << answer.head.toStdString();
        EXPECT_TRUE(answer.body.contains(c.reason.toHtmlEscaped())) << answer.body.toStdString();
    }

    // A server of the user's own on TCP gets the sign-in.
    const int ownPort = plix::testing::freeLoopbackPort();
    PasswordAskingServer own(::geteuid(), PasswordAskingServer::Kind::postgres, {.port = ownPort});
    ASSERT_TRUE(own.listening());
    const DatabaseCredentials ownSite{.driver = "pgsql",
                                      .server = "127.0.0.1",
                                      .username = "own_user",
                                      .password = "own-secret",
                                      .database = "shop",
                                      .port = QString::number(ownPort)};
    const Answer answer = signIn(stack.port, opened(adminer.login(ownSite)));
    EXPECT_FALSE(answer.body.contains("plix-refused")) << answer.body.toStdString();
    EXPECT_NE(own.leave().find("own-secret"), std::string::npos);
}
