// The share commands of the built ravlin, as a new user runs them with no network: the loopback tunnel server in
// routing mode (visitors reach a share by its Host), the loopback platform fake, and a PHP site served by nginx and
// php-fpm8.2 under a .test name that dnsmasq resolves.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/qrcode/tests/TerminalQR.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/commands/tests/support/GroupChild.h"
#include "tunnel/commands/tests/support/ShareProcess.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using plix::testing::makeTempDir;
using plix::testing::writeFile;
using ravlin::commands::testing::FakePlatform;
using ravlin::testing::json;
using ravlin::testing::ShareProcess;
using ravlin::testing::TestServer;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

using Child = ravlin::testing::GroupChild;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What a new user has: a home with a configuration that points at the fake platform and the loopback server.
struct NewUser {
    std::string home = makeTempDir("home");
    FakePlatform platform;
    TestServer server;
    int visitorPort = 0;

    explicit NewUser(const std::string& extra = "") {
        platform.setToken("share-token-1234", true, false);
        std::filesystem::create_directories(home + "/.ravlin");
        writeFile(
            home + "/.ravlin/config.yml",
            "platform_url: '" + platform.url() +
                "'\nauth_token: 'share-token-1234'\n"
                "servers:\n  local:\n    host: '127.0.0.1'\n    port: " +
                std::to_string(server.port()) +
                "\ndefault_server: 'local'\nrequest_plugins:\n  - 'Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin'\n" +
                extra);
        ::chmod((home + "/.ravlin/config.yml").c_str(), 0600);
        server.command(json{{"cmd", "route"}, {"host", "share.test"}});
        visitorPort = server.waitEvent("routing").value("http", 0);
    }
    std::vector<std::string> env(std::vector<std::string> more = {}) const {
        // What the caller adds comes first, so that it wins over the defaults.
        std::vector<std::string> e = more;
        std::vector<std::string> defaults{"PATH=/usr/bin:/bin",
                                          "HOME=" + home,
                                          "XDG_STATE_HOME=" + home + "/state",
                                          "XDG_DATA_HOME=" + home + "/data",
                                          "COLUMNS=120",
                                          "LINES=40",
                                          "RAVLIN_DISABLE_AUTOUPDATE=1"};
        e.insert(e.end(), defaults.begin(), defaults.end());
        return e;
    }
    ShareProcess ravlin(std::vector<std::string> args, std::vector<std::string> more = {},
                        const std::string& cwd = "") const {
        args.insert(args.begin(), RAVLIN);
        return ShareProcess(args, env(std::move(more)), false, cwd);
    }
    // A visitor's request to the public host through the server's visitor port.
    std::string visit(const std::string& publicHost, const std::string& curlArgs = "") const {
        std::string port = std::to_string(visitorPort);
        return run("curl -s -i --max-time 60 --resolve " + publicHost + ":" + port + ":127.0.0.1 " + curlArgs +
                   " http://" + publicHost + ":" + port + "/");
    }
    // The request log of a public host (the share holds it locked while it runs).
    std::string siteLog(const std::string& host) const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(home + "/state/ravlin/requests", ec))
            if (e.path().filename().string() == host + ".sqlite") return e.path().string();
        return "";
    }
};

std::string sqlite(const std::string& file, const std::string& sql) {
    return run("/usr/bin/sqlite3 '" + file + "' \"" + sql + "\"");
}

// The dashboard's address in the connection rows.
std::string dashboardOf(const std::string& out) {
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Dashboard[^\n]*?(http://127\\.0\\.0\\.1:[0-9]+)"))) return m[1];
    return "";
}

// php-fpm8.2 with one pool on a socket in a private folder.
class PhpFpm {
public:
    PhpFpm() {
        dir_ = makeTempDir("fpm");
        socket_ = dir_ + "/php.sock";
        std::string user = ::geteuid() == 0 ? "user = root\ngroup = root\n" : "";
        writeFile(dir_ + "/fpm.conf", "[global]\npid = " + dir_ + "/fpm.pid\nerror_log = " + dir_ +
                                          "/error.log\ndaemonize = no\n[site]\n" + user + "listen = " + socket_ +
                                          "\nlisten.mode = 0666\npm = static\npm.max_children = 2\n");
        std::vector<std::string> args{"/usr/sbin/php-fpm8.2", "-n", "-F", "-y", dir_ + "/fpm.conf"};
        if (::geteuid() == 0) args.push_back("-R");
        child_.emplace(args);
        waitFor([&] { return std::filesystem::exists(socket_); });
    }
    const std::string& socket() const { return socket_; }

private:
    std::string dir_, socket_;
    std::optional<Child> child_;
};

// dnsmasq answering every .test name with the loopback address, on a port of its own.
class Resolver {
public:
    Resolver() : port_(plix::testing::freeLoopbackPortForTcpAndUdp()) {
        std::vector<std::string> args{"/usr/sbin/dnsmasq",
                                      "--keep-in-foreground",
                                      "--no-resolv",
                                      "--no-hosts",
                                      "--bind-interfaces",
                                      "--listen-address=127.0.0.1",
                                      "--port=" + std::to_string(port_),
                                      "--address=/test/127.0.0.1",
                                      "--pid-file=",
                                      "--conf-file=/dev/null"};
        if (::geteuid() == 0) args.push_back("--user=root");
        child_.emplace(args);
        waitFor([&] {
            return has(run("dig +short +time=1 +tries=1 -p " + std::to_string(port_) + " @127.0.0.1 blog.test"),
                       "127.0.0.1");
        });
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    std::optional<Child> child_;
};

TEST(ShareCommand, APhpSiteIsReachableUnderItsPublicNameAndLoggedOnTheDashboard) {
    if (::access("/usr/sbin/php-fpm8.2", X_OK) != 0 || ::access("/usr/sbin/dnsmasq", X_OK) != 0)
        GTEST_SKIP() << "php-fpm8.2 and dnsmasq are needed (scripts/install-deps.sh)";
    NewUser user;
    Resolver dns;
    PhpFpm fpm;
    std::string root = makeTempDir("blog");
    ravlin::testing::Nginx nginx(
        root,
        "    index index.php;\n    location ~ \\.php$ {\n      include /etc/nginx/fastcgi_params;\n"
        "      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
        "      fastcgi_pass unix:" +
            fpm.socket() + ";\n    }\n");
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();
    std::string site = "http://blog.test:" + std::to_string(nginx.port());
    writeFile(root + "/index.php",
              "<?php header('Content-Type: text/html'); echo '<html><body>Hello from PHP ', "
              "PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, ' <a href=\"" +
                  site + "/next\">next</a></body></html>';");

    ShareProcess share = user.ravlin({"share", site, "--no-interaction", "--dns=" + dns.address()});
    ASSERT_TRUE(share.waitForLine("Public URL", "https://blog.share.test")) << share.output();
    ASSERT_TRUE(share.waitForLine("Dashboard", "http://127.0.0.1:")) << share.output();
    EXPECT_TRUE(share.waitForLine("Shared site", "blog.test:" + std::to_string(nginx.port()))) << share.output();
    std::string dashboard = dashboardOf(share.output());
    ASSERT_FALSE(dashboard.empty()) << share.output();

    std::string page = user.visit("blog.share.test");
    EXPECT_TRUE(has(page, "HTTP/1.1 200")) << page;
    EXPECT_TRUE(has(page, "Hello from PHP 8.2")) << page;
    // The site's own address in the page becomes the public one (with the server's port, this one not being 443).
    EXPECT_TRUE(has(page, "//blog.share.test:" + std::to_string(user.server.port()) + "/next")) << page;
    EXPECT_FALSE(has(page, site)) << page;

    // The request shows in the terminal list, on the dashboard's API with the run's secret and, once the share
    // ends, in the site's log.
    ASSERT_TRUE(share.waitForLine("200", "GET  /")) << share.output();
    std::string front = run("curl -sS -i --max-time 30 " + dashboard + "/");
    std::smatch secret;
    ASSERT_TRUE(std::regex_search(front, secret, std::regex("data-secret=\"([0-9a-f]+)\"")))
        << dashboard << ": " << front;
    std::string logs =
        run("curl -s --max-time 30 -H 'X-Dashboard-Secret: " + secret[1].str() + "' " + dashboard + "/api/logs");
    EXPECT_TRUE(has(logs, "\"request_method\":\"GET\",\"request_uri\":\"\\/\"")) << logs;
    EXPECT_TRUE(has(logs, "\"status_code\":200")) << logs;
    EXPECT_FALSE(has(run("curl -s --max-time 30 " + dashboard + "/api/logs"), "request_uri"));
    if (::access("/usr/bin/chromium", X_OK) == 0) {
        // The page in a browser (the screenshot is kept with RAVLIN_KEEP_SCREENSHOT). Parallel shares push the
        // dashboard up to ports such as 4045, which browsers refuse unless allowed; a loaded machine can make a
        // headless start fail now and then, hence a second try before the verdict.
        std::string shot = user.home + "/dashboard.png", said;
        std::string port = dashboard.substr(dashboard.rfind(':') + 1);
        for (int attempt = 0; attempt < 3 && !std::filesystem::exists(shot); ++attempt)
            said =
                run("timeout 60 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                    "--window-size=1280,800 --explicitly-allowed-ports=" +
                    port + " --user-data-dir=" + user.home +
                    "/chromium --virtual-time-budget=5000 --screenshot=" + shot + " " + dashboard + "/");
        EXPECT_TRUE(std::filesystem::exists(shot)) << said;
        if (const char* keep = ::getenv("RAVLIN_KEEP_SCREENSHOT"))
            std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }

    // Ctrl-C: the log is closed whole and the process ends by the signal.
    share.signal(SIGINT);
    int status = share.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << share.output();
    std::string log = user.siteLog("blog.share.test");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(sqlite(log, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sqlite(log, "select request_method, request_uri from request_logs"), "GET|/\n");
    EXPECT_FALSE(std::filesystem::exists(log + "-wal") && std::filesystem::file_size(log + "-wal") > 0);
}

TEST(ShareCommand, TheQrCodeReadsAsThePublicUrlOfTheFirstSubdomain) {
    NewUser user;
    ShareProcess share = user.ravlin(
        {"share", "http://shop.test", "--no-interaction", "--qr", "--subdomain=first,second", "--domain=team.example"});
    ASSERT_TRUE(share.waitFor([](const std::string& out) { return has(out, "\u2591\u2591\n"); })) << share.output();
    ASSERT_TRUE(share.waitFor([](const std::string& out) {
        std::size_t last = out.rfind("\u2591\u2591");
        return last != std::string::npos && out.find('\n', last) != std::string::npos;
    }));
    std::string png = user.home + "/qr.png";
    ravlin::testing::writePNG(png, ravlin::testing::modulesOfText(share.output()));
    EXPECT_EQ(ravlin::testing::zbarRead({png})[0], "https://first.team.example");
    // Both subdomains are asked for.
    json first = user.server.waitFor([](const json& e) { return e.value("event", "") == "shared"; });
    json second = user.server.waitFor([](const json& e) { return e.value("event", "") == "shared"; });
    std::set<std::string> asked{first.value("subdomain", ""), second.value("subdomain", "")};
    EXPECT_EQ(asked, (std::set<std::string>{"first", "second"}));
}

// The custom domain the tunnel is asked for: the option whatever its truthiness, else the default domain unless a
// server is chosen.
TEST(ShareCommand, TheDomainComesFromTheOptionOrTheDefaultUnlessAServerIsChosen) {
    NewUser user("default_domain: 'team.example'\n");
    struct Case {
        std::vector<std::string> options;
        std::string serverHost;
        bool announced;
    } cases[] = {
        {{"--subdomain=x", "--domain=0"}, "\"0\"", false},
        {{"--subdomain=y", "--server=local"}, "null", false},
        {{"--subdomain=z"}, "\"team.example\"", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"share", "http://app.test", "--no-interaction", "-v"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ShareProcess share = user.ravlin(args);
        json line = user.server.waitFor([](const json& e) {
            return e.value("event", "") == "line" && has(e.value("line", ""), "\"event\":\"authenticate\"");
        });
        EXPECT_TRUE(has(line.value("line", ""), "\"server_host\":" + c.serverHost)) << line.dump();
        ASSERT_TRUE(share.waitForLine("Public URL", "https://")) << share.output();
        EXPECT_EQ(has(share.output(), "Using custom domain"), c.announced) << share.output();
        share.signal(SIGTERM);
        share.wait();
    }
}

TEST(ShareCwdCommand, TheCurrentFolderIsTheLinkedSiteWithItsCertificateAndProjectFile) {
    NewUser user;
    std::string tool = user.home + "/data/Plix/config/tessik";
    std::string project = makeTempDir("checkout");
    std::filesystem::create_directories(tool + "/Sites");
    std::filesystem::create_directories(tool + "/Certificates");
    writeFile(tool + "/config.json", R"({"tld":"test","paths":[")" + tool + R"(/Sites"]})");
    std::filesystem::create_symlink(project, tool + "/Sites/shop");
    writeFile(tool + "/Certificates/shop.test.crt", "certificate");
    writeFile(project + "/ravlin.yml",
              "subdomain: 'shopfront'\nbasic_auth:\n  username: 'admin'\n"
              "  password: '${SHOP_PASSWORD}'\n");

    // No command name: share-cwd, the hidden default; a host given on the command line is replaced.
    ShareProcess share = user.ravlin({"-v", "--no-interaction"}, {"SHOP_PASSWORD=open-sesame"}, project);
    ASSERT_TRUE(share.waitForLine("Public URL", "https://shopfront.share.test")) << share.output();
    std::string out = share.output();
    // The certificate makes the detected site an https one.
    EXPECT_TRUE(share.waitForLine("Shared site", "shop.test:443")) << out;
    EXPECT_TRUE(has(out, "Detected Tessik config path: " + tool)) << out;
    EXPECT_TRUE(has(out, "Found linked site " + tool + "/Sites/shop")) << out;
    EXPECT_TRUE(has(out, "Using basic auth: admin:********")) << out;
    EXPECT_FALSE(has(out, "open-sesame")) << out;
    // Visitors need the project's basic-auth password.
    EXPECT_TRUE(has(user.visit("shopfront.share.test"), "HTTP/1.1 401")) << share.output();
}

TEST(CatchAllCommand, AWebhookPostIsAnsweredAndLabelledByItsPlugin) {
    NewUser user;
    ShareProcess share = user.ravlin({"catch-all", "--no-interaction", "--subdomain=hooks"});
    ASSERT_TRUE(share.waitForLine("Public URL", "https://hooks.share.test")) << share.output();
    EXPECT_TRUE(share.waitForLine("Shared site", "127.0.0.1:")) << share.output();
    std::string answer = user.visit("hooks.share.test",
                                    "-X POST -H 'User-Agent: GitHub-Hookshot/abc' "
                                    "-H 'X-GitHub-Event: push' -H 'Content-Type: application/json' "
                                    "--data '{\"ref\":\"refs/heads/main\",\"repository\":"
                                    "{\"full_name\":\"team/app\"}}'");
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nOK")) << answer;
    ASSERT_TRUE(share.waitForLine("200", "POST  /")) << share.output();
    share.signal(SIGTERM);
    share.wait();
    std::string data = sqlite(user.siteLog("hooks.share.test"), "select plugin_data from request_logs");
    EXPECT_TRUE(has(data, "GitHub")) << data;
    EXPECT_TRUE(has(data, "push")) << data;
}

TEST(SharePortCommand, ATcpPortIsForwardedAndBadPortsAreRefused) {
    NewUser user;
    // An echo server on loopback.
    int echoPort = 0;
    int listener = plix::testing::listenOnLoopback(echoPort);
    std::thread echo([listener] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buf[256];
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) (void)!::write(c, buf, std::size_t(n));
        ::close(c);
    });
    ShareProcess share = user.ravlin({"share-port", std::to_string(echoPort), "--no-interaction"});
    json shared = user.server.waitFor([](const json& e) { return e.value("event", "") == "shared"; });
    int port = shared.value("port", 0);
    ASSERT_GT(port, 0) << share.output();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_port = htons(std::uint16_t(port));
    t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&t), sizeof t), 0);
    (void)!::write(fd, "ping-over-tunnel", 16);
    std::string echoed;
    char buf[64];
    while (echoed.size() < 16) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        echoed.append(buf, std::size_t(n));
    }
    ::close(fd);
    EXPECT_EQ(echoed, "ping-over-tunnel") << share.output();
    share.signal(SIGTERM);
    share.wait();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    echo.join();

    ShareProcess abc = user.ravlin({"share-port", "abc", "--no-interaction"}, {"COLUMNS=400"});
    abc.wait();
    EXPECT_TRUE(has(abc.output(),
                    "Ravlin\\Client\\Factory::sharePort(): Argument #1 ($port) must be of type int, "
                    "string given, called in app/Commands/SharePortCommand.php on line 35"))
        << abc.output();
    ShareProcess lan = user.ravlin({"share-port", "8000", "--lan=0", "--no-interaction"});
    lan.wait();
    EXPECT_TRUE(has(lan.output(), "The --lan option takes a port number, like --lan=8080.")) << lan.output();
}

// On the local network: no token is needed, and the QR code shows the local-network address. The test has a
// network namespace of its own, entered before any thread starts.
// Another account that holds the shared port (the user's own server not started yet, or gone for a moment) hears
// nothing of what the tunnel brings: the visitor's connection ends unanswered.
TEST(SharePortCommand, AnotherAccountsListenerOnTheSharedPortIsSentNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    NewUser user;
    const int held = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, held, AF_INET, plix::testing::ForeignListener::Serving::record);
    ASSERT_TRUE(squatter.listening());
    ShareProcess share = user.ravlin({"share-port", std::to_string(held), "--no-interaction"});
    json shared = user.server.waitFor([](const json& e) { return e.value("event", "") == "shared"; });
    int port = shared.value("port", 0);
    ASSERT_GT(port, 0) << share.output();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_port = htons(std::uint16_t(port));
    t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&t), sizeof t), 0);
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)!::write(fd, "visitor-secret", 14);
    // The tunnel ends the visitor's stream once the local connection is refused.
    char buf[64];
    std::string answered;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answered.append(buf, std::size_t(n));
    ::close(fd);
    share.signal(SIGTERM);
    share.wait();
    EXPECT_EQ(answered, "");
    EXPECT_EQ(squatter.leave(), "") << share.output();
}

TEST(LanSharing, CatchAllOnTheLocalNetworkWithItsQrCode) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: LAN shares run in a network namespace of their own";
    std::string error;
    if (!plix::testing::enterOwnNetwork(&error)) PLIX_SKIP_ROOT_ONLY() << error;
    for (const char* step : {"link add lan0 type bridge", "addr add 10.20.30.40/24 dev lan0", "link set lan0 up"})
        ASSERT_EQ(run(std::string("ip ") + step), "") << step;
    std::string home = makeTempDir("home");
    std::filesystem::create_directories(home + "/.ravlin");
    writeFile(home + "/.ravlin/config.yml", "platform_url: 'http://127.0.0.1:1'\n");
    ShareProcess share({RAVLIN, "catch-all", "--lan", "--qr", "--no-interaction"},
                       {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state", "COLUMNS=120",
                        "LINES=40", "RAVLIN_DISABLE_AUTOUPDATE=1"});
    ASSERT_TRUE(share.waitForLine("LAN URL", "http://10.20.30.40:8080")) << share.output();
    ASSERT_TRUE(share.waitFor([](const std::string& out) {
        std::size_t last = out.rfind("\u2591\u2591");
        return last != std::string::npos && out.find('\n', last) != std::string::npos;
    })) << share.output();
    std::string png = home + "/lan.png";
    ravlin::testing::writePNG(png, ravlin::testing::modulesOfText(share.output()));
    EXPECT_EQ(ravlin::testing::zbarRead({png})[0], "http://10.20.30.40:8080");
    EXPECT_FALSE(has(share.output(), "There is no Ravlin token yet")) << share.output();
    std::string answer = run("curl -s -i --max-time 30 http://10.20.30.40:8080/hook -d x=1");
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("OK")) << answer;
}

}  // namespace
