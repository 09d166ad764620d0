// One share wired by the runtime, in a process of its own, through the loopback tunnel server to a real nginx: the
// ending signals close the request log before the process ends by the same signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <cctype>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/ShareProcess.h"

namespace {

using ravlin::testing::json;

using ravlin::testing::ShareProcess;

// The driver's share with a private HOME and configuration file.
ShareProcess driverShare(int serverPort, int sitePort, const std::string& home, const std::string& configFile,
                         bool ignoreHangUp, bool lan = false) {
    std::vector<std::string> args{COMMAND_DRIVER, "share", std::to_string(serverPort),
                                  "http://127.0.0.1:" + std::to_string(sitePort)};
    if (lan) args.push_back("--lan");
    return ShareProcess(args,
                        {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
                         "RAVLIN_CONFIG_FILE=" + configFile, "COLUMNS=100", "LINES=40"},
                        ignoreHangUp);
}

std::string sqlite(const std::string& file, const std::string& sql) {
    std::string command = std::string(SQLITE3_CLI) + " '" + file + "' \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> logFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".sqlite") files.push_back(entry.path().string());
    return files;
}

struct Visit {
    ravlin::testing::TestServer& server;
    void operator()(const std::string& id, const std::string& path) {
        const std::string raw = "GET " + path +
                                " HTTP/1.1\r\nHost: site.test\r\nX-Original-Host: demo.share.test\r\n"
                                "x-ravlin-request-id: " +
                                id + "\r\n\r\n";
        server.command(json{{"cmd", "visit"},
                            {"conn", 1},
                            {"id", id},
                            {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
                            {"data", ravlin::testing::base64Encode(raw)}});
    }
    // The visit, once the server has had the share's answer to it.
    void answered(const std::string& id, const std::string& path) {
        (*this)(id, path);
        server.waitFor([&](const json& e) { return e.value("event", "") == "response" && e.value("id", "") == id; });
    }
};

// The server accepts the share, so the client shows its rows and opens the site's store.
void authenticate(ravlin::testing::TestServer& server) {
    server.command(
        json{{"cmd", "send"},
             {"conn", 1},
             {"line", R"({"event":"authenticated","data":{"subdomain":"demo","server_host":"share.test"}})"}});
}

// A folder holding hello.txt, served as text by a real nginx.
struct HelloSite {
    explicit HelloSite(const std::string& text) { plix::testing::writeFile(root + "/hello.txt", text); }
    std::string root = plix::testing::makeTempDir("www");
    ravlin::testing::Nginx nginx{root, "    default_type text/plain;\n"};
};

// The share's dashboard port once it printed one and the server has accepted the share; empty when it printed none.
std::string startAuthenticated(ShareProcess& share, ravlin::testing::TestServer& server) {
    const auto port = share.port();
    if (!port || port->empty()) return "";
    server.waitEvent("line", 1);
    authenticate(server);
    return *port;
}

TEST(ShareSignals, EachEndingSignalClosesTheLogAndEndsTheProcessByItself) {
    const HelloSite site("hello from nginx");
    ASSERT_TRUE(site.nginx.running()) << site.nginx.errorLog();

    struct Case {
        int signal;
        bool keep;
    };
    for (const Case& c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGTERM, false}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.keep ? "" : ", not kept between runs"));
        ravlin::testing::TestServer server;
        std::string home = plix::testing::makeTempDir("home");
        std::string configFile = home + "/config.yml";
        plix::testing::writeFile(
            configFile, std::string("request_history:\n  keep_between_runs: ") + (c.keep ? "true" : "false") + "\n");
        ShareProcess share = driverShare(server.port(), site.nginx.port(), home, configFile, false);
        const std::string port = startAuthenticated(share, server);
        ASSERT_FALSE(port.empty()) << share.output();
        // The port kept in the configuration is the one the Dashboard row shows.
        ASSERT_TRUE(share.waitForLine("Dashboard", "http://127.0.0.1:" + port)) << share.output();
        Visit{server}.answered("visit-1", "/hello.txt");
        // The terminal list shows the answered request once the log has stored it.
        ASSERT_TRUE(share.waitForLine("/hello.txt", "200")) << share.output();

        std::string dir = home + "/state/ravlin/requests";
        share.signal(c.signal);
        int status = share.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << share.output();
        EXPECT_EQ(WTERMSIG(status), c.signal);
        auto files = logFiles(dir);
        if (!c.keep) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(sqlite(files[0], "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(sqlite(files[0], "select count(*) from request_logs where request_id = 'visit-1'"), "1\n");
        // A clean close leaves no write-ahead log behind.
        EXPECT_FALSE(std::filesystem::exists(files[0] + "-wal") && std::filesystem::file_size(files[0] + "-wal") > 0);
    }
}

TEST(ShareSignals, AHangUpIgnoredAtTheStartStaysIgnored) {
    const HelloSite site("hello");
    ASSERT_TRUE(site.nginx.running()) << site.nginx.errorLog();
    ravlin::testing::TestServer server;
    std::string home = plix::testing::makeTempDir("home");
    plix::testing::writeFile(home + "/config.yml", "default_server: main\n");
    ShareProcess share = driverShare(server.port(), site.nginx.port(), home, home + "/config.yml", true);
    ASSERT_FALSE(startAuthenticated(share, server).empty()) << share.output();
    share.signal(SIGHUP);
    // The share still answers after the hang-up.
    Visit{server}.answered("after-hup", "/hello.txt");
    ASSERT_TRUE(share.waitForLine("/hello.txt", "200")) << share.output();
    EXPECT_TRUE(share.running());
    share.signal(SIGINT);
    int status = share.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// One HTTP request to the dashboard; the whole answer.
std::string post(int port, const std::string& path, const std::string& secret, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Dashboard-Secret: " + secret +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, std::size_t(n));
    ::close(fd);
    return answer;
}

TEST(ShareDashboard, OnTheLocalNetworkTheDashboardCreatesNoTunnel) {
    ravlin::testing::TestServer server;
    std::string home = plix::testing::makeTempDir("home");
    plix::testing::writeFile(home + "/config.yml", "default_server: main\n");
    ShareProcess share =
        driverShare(server.port(), ravlin::testing::freePort(), home, home + "/config.yml", false, true);
    auto port = share.port();
    auto secret = share.port("SECRET=");
    ASSERT_TRUE(port && secret) << share.output();
    std::string answer =
        post(std::stoi(*port), "/api/tunnel", *secret, R"({"url":"http://site.test","subdomain":"x"})");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 500") << answer;
    EXPECT_TRUE(share.waitForLine("The dashboard can't create tunnels while sharing on the local network.", ""))
        << share.output();
    // No further tunnel was asked of the server: only the share's own control connection came.
    EXPECT_FALSE(server.has([](const json& e) { return e.value("event", "") == "line" && e.value("conn", 0) == 2; }));
}

TEST(ShareTerminal, ConcurrentRequestsNeverTearALineOfTheList) {
    const HelloSite site("hello");
    ASSERT_TRUE(site.nginx.running()) << site.nginx.errorLog();
    ravlin::testing::TestServer server;
    std::string home = plix::testing::makeTempDir("home");
    plix::testing::writeFile(home + "/config.yml", "default_server: main\n");
    ShareProcess share = driverShare(server.port(), site.nginx.port(), home, home + "/config.yml", false);
    ASSERT_FALSE(startAuthenticated(share, server).empty()) << share.output();
    const int visits = 40;
    for (int i = 0; i < visits; ++i) Visit{server}("v" + std::to_string(i), "/hello.txt?n=" + std::to_string(i));
    for (int i = 0; i < visits; ++i) {
        std::string id = "v" + std::to_string(i);
        server.waitFor([&](const json& e) { return e.value("event", "") == "response" && e.value("id", "") == id; });
    }
    ASSERT_TRUE(share.waitForLine("n=" + std::to_string(visits - 1) + " ", "200")) << share.output();
    share.signal(SIGTERM);
    share.wait();
    // Every line that names a request is one whole request line: the method first, one request each.
    std::string out = share.output();
    std::size_t start = 0;
    int lines = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        if (line.find("hello.txt") == std::string::npos) continue;
        ++lines;
        // An answered request's status stands before its method.
        std::size_t method = line.find_first_not_of(" ");
        if (method != std::string::npos && std::isdigit(static_cast<unsigned char>(line[method])))
            method = line.find_first_not_of(" ", line.find(' ', method));
        EXPECT_EQ(line.compare(method, 5, "GET  "), 0) << line;
        EXPECT_EQ(line.find("GET", method + 1), std::string::npos) << line;
        EXPECT_EQ(line.find("hello.txt", line.find("hello.txt") + 1), std::string::npos) << line;
    }
    EXPECT_GE(lines, visits);
}

}  // namespace
