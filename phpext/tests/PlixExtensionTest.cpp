// Runs the built extension inside the real PHP CLI (and once inside PHP-FPM) on small fixture scripts.
#include "phpext/tests/FastCgiClient.h"
#include "phpext/tests/PhpRun.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using plix::testing::ProcessResult;
using plix::testing::runProcess;
using ::testing::HasSubstr;

namespace {

const std::string kFixtures = PLIX_PHPEXT_FIXTURES;

std::string fixture(const std::string& name) { return kFixtures + "/" + name; }

std::vector<std::string> phpCommand(const std::vector<std::string>& args, bool withProbe = false) {
    std::vector<std::string> argv = {PLIX_PHP_BINARY,      "-n", "-d",           "display_errors=1", "-d",
                                     "error_reporting=-1", "-d", "html_errors=0"};
    if (withProbe) {
        argv.insert(argv.end(), {"-d", std::string("extension=") + PLIX_PHPEXT_PROBE});
    }
    argv.insert(argv.end(), {"-d", std::string("extension=") + PLIX_PHPEXT_MODULE});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProcessResult php(const std::vector<std::string>& args, const std::string& cwd = {}) {
    return runProcess(phpCommand(args), cwd);
}

// Runs PHP code given on the command line; `args` reach it as $argv[1...].
ProcessResult phpCode(const std::string& code, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"-r", code, "--"};
    all.insert(all.end(), args.begin(), args.end());
    return php(all);
}

// Runs the fixture loader: `target` is named, then every file of `includes` is included in turn.
ProcessResult load(const std::string& target, const std::vector<std::string>& includes, const std::string& cwd = {}) {
    std::vector<std::string> args = {fixture("loader.php"), target};
    args.insert(args.end(), includes.begin(), includes.end());
    return php(args, cwd);
}

TEST(PlixModule, LoadsWithItsNameVersionAndFunction) {
    ProcessResult modules = php({"-m"});
    ASSERT_EQ(modules.exitCode, 0) << modules.err;
    EXPECT_THAT(modules.out, HasSubstr("\nplix\n"));
    EXPECT_EQ(modules.err, "");

    ProcessResult info = phpCode(R"(
        var_export([function_exists('plix_inject_cb'), phpversion('plix'), extension_loaded('plix')]);)");
    EXPECT_EQ(info.out, "array (\n  0 => true,\n  1 => '1.0.0',\n  2 => true,\n)");
}

TEST(PlixModule, DeclaresTwoRequiredParametersAndNoReturnType) {
    ProcessResult result = phpCode(R"(
        $f = new ReflectionFunction('plix_inject_cb');
        echo $f->getNumberOfParameters(), ' ', $f->getNumberOfRequiredParameters(), ' ',
            var_export($f->hasReturnType(), true), "\n";
        foreach ($f->getParameters() as $p) {
            echo $p->getName(), ' ', $p->hasType() ? (string) $p->getType() : '-', "\n";
        })");
    EXPECT_EQ(result.out, "2 2 false\nfilename string\nclosure -\n");
}

// The dump loader's check before it posts; another user's server is refused in the integration tests.
TEST(PlixPeerCheck, OwnServerPassesAndWhatIsNoConnectedSocketDoesNot) {
    ProcessResult result = phpCode(R"(
        $server = stream_socket_server('tcp://127.0.0.1:0');
        $name = stream_socket_get_name($server, false);
        $client = stream_socket_client('tcp://' . $name);
        $memory = fopen('php://memory', 'r+');
        var_export([plix_peer_is_own_user($client), plix_peer_is_own_user($server), plix_peer_is_own_user($memory)]);
        try {
            plix_peer_is_own_user('127.0.0.1');
        } catch (TypeError $e) {
            echo "\nTypeError";
        })");
    EXPECT_EQ(result.out, "array (\n  0 => true,\n  1 => false,\n  2 => false,\n)\nTypeError") << result.err;
}

// A loopback HTTP server of this user, on a thread: each accepted connection serves the answers given for it in
// turn, one per request read, and is closed after its last; what it read is kept.
struct ScriptedServer {
    int listener = -1;
    int port = 0;
    std::vector<std::vector<std::string>> answers;  // per connection
    std::vector<std::vector<std::string>> requests;
    std::thread thread;

    explicit ScriptedServer(std::vector<std::vector<std::string>> scripted) : answers(std::move(scripted)) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 8), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        finish();
        ::close(listener);
    }
    // Once the client has gone: what was read is complete.
    void finish() {
        ::shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
    }

    // One request: its head and as many body bytes as it says; empty at the end of the stream.
    static std::string readRequest(int fd, std::string& pending) {
        for (;;) {
            if (size_t end = pending.find("\r\n\r\n"); end != std::string::npos) {
                size_t length = 0;
                if (size_t at = pending.find("Content-Length: "); at != std::string::npos && at < end)
                    length = std::stoul(pending.substr(at + 16));
                if (pending.size() >= end + 4 + length) {
                    std::string request = pending.substr(0, end + 4 + length);
                    pending.erase(0, end + 4 + length);
                    return request;
                }
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return {};
            pending.append(buffer, size_t(got));
        }
    }

    void serve() {
        for (const std::vector<std::string>& connection : answers) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            requests.emplace_back();
            std::string pending;
            for (const std::string& answer : connection) {
                std::string request = readRequest(fd, pending);
                if (request.empty()) break;
                requests.back().push_back(request);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }
};

std::string answer(const std::string& status, const std::string& body, bool closes = false) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           (closes ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// Posts of one process share a connection; one the server closed is made again, a request it never took is sent
// once more, and an answer that ends the connection (or is no success) is taken as it is.
TEST(PlixPost, PostsShareOneConnectionUntilTheServerEndsIt) {
    ScriptedServer server({
        {answer("200 OK", R"({"accepted":1})"), answer("200 OK", R"({"accepted":2})")},  // then closed
        {answer("503 Service Unavailable", "", true)},
        {answer("200 OK", R"({"accepted":0})")},
    });
    ProcessResult result = phpCode(R"(
        $port = (int) $argv[1];
        var_export([
            plix_post($port, '/payloads', '{"n":1}'),
            plix_post($port, '/payloads', '{"n":2}'),
            plix_post($port, '/payloads', '{"n":3}'),
            plix_post($port, '/ai/dev-ensure', '{"site":"blog.test"}'),
            plix_post($port, "/bad path", '{}'),
            plix_post(0, '/payloads', '{}'),
        ]);)",
                                   {std::to_string(server.port)});
    EXPECT_EQ(result.out,
              "array (\n  0 => true,\n  1 => true,\n  2 => false,\n  3 => true,\n  4 => false,\n  5 => false,\n)")
        << result.err;
    server.finish();
    // Two posts on the first connection, the third refused on the second, the fourth on a third connection; the
    // bad calls sent nothing.
    ASSERT_EQ(server.requests.size(), 3u);
    ASSERT_EQ(server.requests[0].size(), 2u);
    EXPECT_THAT(server.requests[0][0], HasSubstr("POST /payloads HTTP/1.1\r\n"));
    EXPECT_THAT(server.requests[0][0], HasSubstr("Content-Length: 7\r\n\r\n{\"n\":1}"));
    EXPECT_THAT(server.requests[0][1], HasSubstr("\r\n\r\n{\"n\":2}"));
    ASSERT_EQ(server.requests[1].size(), 1u);
    EXPECT_THAT(server.requests[1][0], HasSubstr("\r\n\r\n{\"n\":3}"));
    ASSERT_EQ(server.requests[2].size(), 1u);
    EXPECT_THAT(server.requests[2][0], HasSubstr("POST /ai/dev-ensure HTTP/1.1\r\n"));
    EXPECT_THAT(server.requests[2][0], HasSubstr("{\"site\":\"blog.test\"}"));
}

// PHP with the extension and the php.ini of a base folder's layout: <base>/config/php/82/php.ini, whose plix.json
// is <base>/config/plix.json.
struct CaptureLayout {
    std::string base = plix::testing::makeTempDir("capture");
    std::string ini;
    std::string json = base + "/config/plix.json";
    // The main pool's php.ini by default; the debug pool reads config/php/82/debug/debug.ini.
    explicit CaptureLayout(const std::string& iniPath = "config/php/82/php.ini") : ini(base + "/" + iniPath) {
        fs::create_directories(fs::path(ini).parent_path());
        plix::testing::writeFile(ini, std::string("extension=") + PLIX_PHPEXT_MODULE + "\n");
    }
    ProcessResult run(const std::string& code) const {
        return runProcess(
            {PLIX_PHP_BINARY, "-c", ini, "-d", "display_errors=1", "-d", "error_reporting=-1", "-r", code});
    }
};

constexpr const char* kBothAnswers = "var_export([plix_capture_switches(), plix_capture_settings()]);";

// The switches as PHP's !empty() reads them; the recorder's settings as the file holds them, when they are scalars.
TEST(PlixCapture, SwitchesAndSettingsAreWhatTheFileHolds) {
    struct Case {
        const char* file;  // nullptr: no file
        const char* answers;
    } cases[] = {
        {R"({"dumps": true, "watchViaCLI": false, "apiPort": 2304, "insights": {"slowQueryMs": 100}})",
         "array (\n  0 => 1,\n  1 => \n  array (\n    'dumps' => true,\n    'watchViaCLI' => false,\n    'apiPort' => 2304,\n  ),\n)"},
        {R"({"dumps": "0", "watchViaCLI": "yes", "showDumpsInPage": null, "watchLogs": 1.5})",
         "array (\n  0 => 2,\n  1 => \n  array (\n    'dumps' => '0',\n    'watchViaCLI' => 'yes',\n    'showDumpsInPage' => NULL,\n"
         "    'watchLogs' => 1.5,\n  ),\n)"},
        // An array where the recorder expects a scalar: it reads the file itself.
        {R"({"dumps": [1], "watchQueries": false})", "array (\n  0 => 1,\n  1 => false,\n)"},
        {"[]", "array (\n  0 => 0,\n  1 => \n  array (\n  ),\n)"},
        {R"("dumps")", "array (\n  0 => false,\n  1 => false,\n)"},
        {R"({"dumps": tru)", "array (\n  0 => false,\n  1 => false,\n)"},
        {nullptr, "array (\n  0 => false,\n  1 => false,\n)"},
    };
    for (const Case& c : cases) {
        CaptureLayout layout;
        if (c.file) plix::testing::writeFile(layout.json, c.file);
        ProcessResult result = layout.run(kBothAnswers);
        EXPECT_EQ(result.out, c.answers) << (c.file ? c.file : "no file") << "\n" << result.err;
    }
}

// The file is read again when it changed (replaced, or written in place), at the next call of the same process.
TEST(PlixCapture, AChangeOfTheFileIsSeenAtTheNextCall) {
    CaptureLayout layout;
    plix::testing::writeFile(layout.json, R"({"dumps": false})");
    ProcessResult result = layout.run(fmt::format(R"(
        $file = '{0}';
        echo plix_capture_switches(), ' ';
        file_put_contents($file . '.new', '{{"dumps": true, "watchViaCLI": true}}');
        rename($file . '.new', $file);
        echo plix_capture_switches(), ' ';
        // Written in place, the same length: only its times tell it apart.
        file_put_contents($file, '{{"dumps": true, "watchViaCLI": null}}');
        echo plix_capture_switches(), ' ', plix_capture_switches(), ' ';
        // What json_last_error() reports stays the application's.
        json_decode('{{');
        file_put_contents($file, '{{"dumps": 0}}');
        echo plix_capture_switches(), ' ', json_last_error() === JSON_ERROR_SYNTAX ? 'kept' : 'lost';
        // Replaced again, while the process looks at the file it read through a descriptor of its own.
        file_put_contents($file . '.new', '{{"dumps": true}}');
        rename($file . '.new', $file);
        echo ' ', plix_capture_switches();
        unlink($file);
        echo ' ', var_export(plix_capture_switches(), true);)",
                                                  layout.json));
    EXPECT_EQ(result.out, "0 3 1 1 0 kept 1 false") << result.err;
}

// The debug pool's ini lies a level deeper; it shares the base folder's plix.json, and so does the recorder's own
// reading when the settings hold more than scalars.
TEST(PlixCapture, TheDebugPoolsIniReadsTheBaseFoldersFile) {
    CaptureLayout layout("config/php/82/debug/debug.ini");
    plix::testing::writeFile(layout.json, R"({"dumps": true, "watchViaCLI": true})");
    EXPECT_EQ(layout.run("echo plix_capture_switches();").out, "3");
    // Where the old rule looked: three folders up from the ini.
    plix::testing::writeFile(layout.base + "/config/php/plix.json", R"({"dumps": false})");
    EXPECT_EQ(layout.run("echo plix_capture_switches();").out, "3");
}

TEST(PlixCapture, WithoutAPhpIniThereAreNoSwitches) {
    ProcessResult result = phpCode(kBothAnswers);
    EXPECT_EQ(result.out, "array (\n  0 => false,\n  1 => false,\n)") << result.err;
}

TEST(PlixModule, PhpinfoShowsTheSupportRow) {
    ProcessResult result = phpCode("phpinfo(INFO_MODULES);");
    ASSERT_EQ(result.exitCode, 0);
    // The module's section holds the one header row and nothing else.
    EXPECT_THAT(result.out, HasSubstr("\nplix\n\nPlix support => enabled\n\n"));
}

struct RewriteCase {
    const char* name;
    const char* target;
    std::vector<const char*> includes;
    const char* expected;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class PlixRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(PlixRewrite, WrapsOnlyTheFirstTopLevelReturnOfTheTarget) {
    const RewriteCase& c = GetParam();
    std::vector<std::string> includes;
    for (const char* name : c.includes) {
        includes.push_back(fixture(name));
    }
    ProcessResult result = load(fixture(c.target), includes);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlixRewrite,
    ::testing::Values(
        RewriteCase{"TargetWrappedOtherFileUntouched",
                    "top_level.php",
                    {"top_level.php", "untouched.php"},
                    "top_level.php {\"wrapped\":{\"name\":\"app\"}}\nuntouched.php {\"name\":\"other\"}\n"},
        RewriteCase{"TargetIncludedTwiceWrappedBothTimes",
                    "top_level.php",
                    {"top_level.php", "top_level.php"},
                    "top_level.php {\"wrapped\":{\"name\":\"app\"}}\ntop_level.php {\"wrapped\":{\"name\":\"app\"}}\n"},
        RewriteCase{"NoTargetMatch", "untouched.php", {"top_level.php"}, "top_level.php {\"name\":\"app\"}\n"},
        // Included twice: compiled and rewritten twice; the block's return (taken the second time) stays as it is.
        RewriteCase{"BlockReturnKeptTopLevelWrappedTwice",
                    "block_then_top.php",
                    {"block_then_top.php", "block_then_top.php"},
                    "block_then_top.php {\"wrapped\":\"top\"}\nblock_then_top.php \"block\"\n"},
        RewriteCase{"ReturnsInsideFunctionsUntouched",
                    "functions_only.php",
                    {"functions_only.php"},
                    "functions_only.php [1,2,3]\n1\n"},
        RewriteCase{"FirstOfTwoReturnsWrapped",
                    "two_returns.php",
                    {"two_returns.php"},
                    "two_returns.php {\"wrapped\":\"first\"}\n"},
        RewriteCase{
            "SecondOfTwoReturnsUntouched", "goto_second.php", {"goto_second.php"}, "goto_second.php \"second\"\n"},
        RewriteCase{"BareReturnLeftAlone", "bare_return.php", {"bare_return.php"}, "bare_return.php null\n"},
        // The eval'd code is compiled under an eval name and never matches, so the value is wrapped once.
        RewriteCase{"EvalCodeNeverMatches",
                    "eval_return.php",
                    {"eval_return.php"},
                    "eval_return.php {\"wrapped\":\"from eval\"}\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST(PlixTargetPath, RelativeAndSymlinkedNamesMatchTheCompiledFile) {
    std::string dir = plix::testing::makeTempDir("links");
    fs::create_symlink(fixture("top_level.php"), dir + "/link.php");
    fs::create_directory(dir + "/sub");
    const std::string wrapped = "top_level.php {\"wrapped\":{\"name\":\"app\"}}\n";

    // Relative to the working folder, with "." and ".." in it.
    EXPECT_EQ(load("./sub/../top_level.php", {fixture("top_level.php")}, kFixtures).out, wrapped);
    EXPECT_EQ(load("top_level.php", {fixture("top_level.php")}, kFixtures).out, wrapped);
    // Named through a link, compiled under the real path.
    EXPECT_EQ(load(dir + "/link.php", {fixture("top_level.php")}).out, wrapped);
    // Named by its real path, included through a link.
    EXPECT_EQ(load(fixture("top_level.php"), {dir + "/link.php"}).out, "link.php {\"wrapped\":{\"name\":\"app\"}}\n");
    // Relative to another folder: a different file, so nothing matches.
    EXPECT_EQ(load("top_level.php", {fixture("top_level.php")}, dir).out, "top_level.php {\"name\":\"app\"}\n");
}

TEST(PlixTargetPath, ScalarFilenameIsConvertedInWeakMode) {
    std::string dir = plix::testing::makeTempDir("scalar");
    plix::testing::writeFile(dir + "/123", "<?php return 'number';");
    ProcessResult result =
        php({"-r", "plix_inject_cb(123, fn($v) => ['wrapped' => $v]); echo json_encode(include '123');"}, dir);
    EXPECT_EQ(result.out, "{\"wrapped\":\"number\"}");
}

TEST(PlixTargetPath, PathsLongerThanAKilobyteWork) {
    // Deep enough that the path is far beyond 1024 bytes but within the system's path limit.
    std::string dir = plix::testing::makeTempDir("deep");
    for (int i = 0; i < 12; ++i) {
        dir += "/" + std::string(200, static_cast<char>('a' + i));
    }
    fs::create_directories(dir);
    fs::copy_file(fixture("top_level.php"), dir + "/top_level.php");
    ASSERT_GT(dir.size(), 2400u);
    EXPECT_EQ(load(dir + "/top_level.php", {dir + "/top_level.php"}).out,
              "top_level.php {\"wrapped\":{\"name\":\"app\"}}\n");

    // Beyond the path limit expansion fails: a warning, and the earlier target stays.
    ProcessResult tooLong = phpCode(R"(
        plix_inject_cb($argv[1], fn($v) => ['wrapped' => $v]);
        plix_inject_cb(str_repeat('x/', 3000), fn($v) => 'replaced');
        echo json_encode(include $argv[1]), "\n";)",
                                    {fixture("top_level.php")});
    EXPECT_EQ(tooLong.out,
              "\nWarning: No such file or directory in Command line code on line 3\n"
              "{\"wrapped\":{\"name\":\"app\"}}\n");
}

TEST(PlixInject, NothingIsRewrittenBeforeTheFirstCall) {
    ProcessResult result = phpCode("echo json_encode(include $argv[1]);", {fixture("top_level.php")});
    EXPECT_EQ(result.out, "{\"name\":\"app\"}");
}

TEST(PlixInject, OpcodeCacheKeepsTheRewrittenCode) {
    // The second include is served from the cache (one hit), not compiled again.
    std::string code = R"(
        plix_inject_cb($argv[1], fn($v) => ['wrapped' => $v]);
        echo json_encode([include $argv[1], include $argv[1]]), ' ',
            opcache_get_status()['opcache_statistics']['hits'], "\n";)";
    ProcessResult result =
        php({"-d", "zend_extension=opcache", "-d", "opcache.enable_cli=1", "-r", code, "--", fixture("top_level.php")});
    EXPECT_EQ(result.out, "[{\"wrapped\":{\"name\":\"app\"}},{\"wrapped\":{\"name\":\"app\"}}] 1\n");
}

TEST(PlixInject, SecondCallReplacesTargetAndCallable) {
    ProcessResult result = phpCode(R"(
        $__plix_closure = 'held by the script';
        plix_inject_cb($argv[1], fn($v) => ['first' => $v]);
        plix_inject_cb($argv[2], fn($v) => ['second' => $v]);
        var_dump($__plix_closure instanceof Closure);
        echo json_encode([include $argv[1], include $argv[2]]), "\n";)",
                                   {fixture("top_level.php"), fixture("untouched.php")});
    EXPECT_EQ(result.out, "bool(true)\n[{\"name\":\"app\"},{\"second\":{\"name\":\"other\"}}]\n");
}

struct BadCallCase {
    const char* name;
    const char* call;
    const char* expected;  // what the bad call prints; the earlier target and callable must still be in force
};

void PrintTo(const BadCallCase& c, std::ostream* os) { *os << c.name; }

class PlixBadCall : public ::testing::TestWithParam<BadCallCase> {};

TEST_P(PlixBadCall, ChangesNothing) {
    const BadCallCase& c = GetParam();
    std::string code = fmt::format(R"(
        plix_inject_cb($argv[1], fn($v) => ['first' => $v]);
        try {{ {} }} catch (Throwable $e) {{ echo get_class($e), ': ', $e->getMessage(), "\n"; }}
        echo json_encode(include $argv[1]), "\n";)",
                                   c.call);
    ProcessResult result = phpCode(code, {fixture("top_level.php")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out, std::string(c.expected) + "{\"first\":{\"name\":\"app\"}}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PlixBadCall,
    ::testing::Values(
        BadCallCase{"OneArgument", "plix_inject_cb($argv[1]);",
                    "ArgumentCountError: plix_inject_cb() expects exactly 2 arguments, 1 given\n"},
        BadCallCase{"ThreeArguments", "plix_inject_cb($argv[1], 'strlen', 3);",
                    "ArgumentCountError: plix_inject_cb() expects exactly 2 arguments, 3 given\n"},
        BadCallCase{"ArrayFilename", "plix_inject_cb([], 'strlen');",
                    "TypeError: plix_inject_cb(): Argument #1 ($filename) must be of type string, array given\n"},
        BadCallCase{"NulByteInFilename", "plix_inject_cb($argv[1] . \"\\0.php\", 'strlen');",
                    "ValueError: plix_inject_cb(): Argument #1 ($filename) must not contain any null bytes\n"},
        BadCallCase{"EmptyFilename", "var_dump(plix_inject_cb('', 'strlen'));",
                    "\nWarning: No such file or directory in Command line code on line 3\nNULL\n"}),
    [](const ::testing::TestParamInfo<BadCallCase>& info) { return std::string(info.param.name); });

TEST(PlixInject, NonCallableOrMissingCallableFailsWhenTheReturnRuns) {
    ProcessResult integer = phpCode(R"(
        var_dump(plix_inject_cb($argv[1], 42));
        try { include $argv[1]; } catch (Error $e) { echo get_class($e), ': ', $e->getMessage(), "\n"; })",
                                    {fixture("top_level.php")});
    EXPECT_EQ(integer.out, "NULL\nError: Value of type int is not callable\n");

    ProcessResult unset = phpCode(R"(
        plix_inject_cb($argv[1], fn($v) => $v);
        unset($GLOBALS['__plix_closure']);
        include $argv[1];)",
                                  {fixture("top_level.php")});
    EXPECT_EQ(unset.exitCode, 255);
    // Both point at the rewritten return's own line.
    std::string file = fixture("top_level.php");
    EXPECT_THAT(unset.out, HasSubstr("Warning: Undefined global variable $__plix_closure in " + file + " on line 3"));
    EXPECT_THAT(unset.out, HasSubstr("Uncaught Error: Value of type null is not callable in " + file + ":3"));
}

TEST(PlixAstHook, EarlierHookStillRunsAfterOursAndGetsItBackAtShutdown) {
    std::vector<std::string> args = {fixture("loader.php"), fixture("top_level.php"), fixture("top_level.php"),
                                     fixture("untouched.php"), fixture("probe_counts.php")};
    ProcessResult result = runProcess(phpCommand(args, true), {}, {{"PLIX_PROBE_REPORT", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The probe saw loader, both includes and the counting script; only the target's return was a call,
    // so it ran after the rewrite.
    EXPECT_EQ(result.out,
              "top_level.php {\"wrapped\":{\"name\":\"app\"}}\n"
              "untouched.php {\"name\":\"other\"}\n"
              "probe_counts.php {\"scripts\":4,\"call_returns\":1}\n");
    EXPECT_EQ(result.err, "probe hook at shutdown: own\n");
}

// Waits for the service manager notification "READY=1" on a datagram socket; false after 30 s without it.
bool awaitReady(int notifySocket) {
    char buffer[4096];
    for (;;) {
        pollfd fd = {notifySocket, POLLIN, 0};
        if (poll(&fd, 1, 30000) <= 0) {
            return false;
        }
        ssize_t n = recv(notifySocket, buffer, sizeof buffer - 1, 0);
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)).find("READY=1") != std::string::npos) {
            return true;
        }
    }
}

// A php-fpm8.2 pool of one worker listening in its folder, with the given settings arguments (-n or -c <ini>, -d
// ...), for the scope's lifetime.
struct FpmPool {
    std::string dir = plix::testing::makeTempDir("fpm");
    int pid = -1;
    std::string failure;  // why it did not start

    explicit FpmPool(const std::vector<std::string>& settings) {
        plix::testing::writeFile(dir + "/fpm.conf", fmt::format(R"([global]
error_log = {0}/fpm.log
daemonize = no
[plix]
listen = {0}/fpm.sock
pm = static
pm.max_children = 1
)",
                                                                dir));
        int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string notifyPath = dir + "/notify";
        std::memcpy(address.sun_path, notifyPath.c_str(), std::min(notifyPath.size() + 1, sizeof address.sun_path - 1));
        if (notifyPath.size() >= sizeof address.sun_path ||
            bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failure = "no notify socket at " + notifyPath;
            close(notify);
            return;
        }
        std::vector<std::string> argv = {PLIX_PHP_FPM, "-F", "-y", dir + "/fpm.conf"};
        argv.insert(argv.end(), settings.begin(), settings.end());
        if (geteuid() == 0) argv.push_back("-R");
        pid = plix::testing::startProcess(argv, dir + "/fpm.out", {{"NOTIFY_SOCKET", notifyPath}});
        const bool ready = awaitReady(notify);
        close(notify);
        if (!ready) failure = plix::testing::readFile(dir + "/fpm.out") + plix::testing::readFile(dir + "/fpm.log");
    }
    ~FpmPool() {
        if (pid > 0) plix::testing::stopProcess(pid);
    }
    bool started() const { return failure.empty(); }
    // The whole FastCGI answer (headers and body) to a GET of the script, with the document root when one is given.
    std::string get(const std::string& script, const std::string& query = {}, const std::string& documentRoot = {},
                    const std::string& host = {}) const {
        std::map<std::string, std::string> params{{"REQUEST_METHOD", "GET"},
                                                  {"SCRIPT_FILENAME", script},
                                                  {"SCRIPT_NAME", "/" + fs::path(script).filename().string()},
                                                  {"QUERY_STRING", query}};
        if (!documentRoot.empty()) params["DOCUMENT_ROOT"] = documentRoot;
        if (!host.empty()) params["HTTP_HOST"] = host;
        return plix::testing::fastCgiRequest(dir + "/fpm.sock", params);
    }
};

TEST(PlixFpm, WorkerWrapsAndKeepsItsTargetAcrossRequests) {
    FpmPool pool({"-n", "-d", "display_errors=1", "-d", std::string("extension=") + PLIX_PHPEXT_MODULE});
    ASSERT_TRUE(pool.started()) << pool.failure;
    std::string target = fixture("top_level.php");
    const std::string script = pool.dir + "/request.php";
    plix::testing::writeFile(script, fmt::format(R"(<?php
if (($_SERVER['QUERY_STRING'] ?? '') === 'name') {{
    plix_inject_cb('{0}', fn($v) => ['wrapped' => $v]);
}}
try {{
    echo json_encode(include '{0}');
}} catch (Error $e) {{
    echo get_class($e), ': ', $e->getMessage();
}}
echo ' pid=', getmypid();
)",
                                                 target));
    std::string first = pool.get(script, "name");
    std::string second = pool.get(script);

    EXPECT_THAT(first, HasSubstr("\r\n\r\n{\"wrapped\":{\"name\":\"app\"}} pid="));
    // The worker keeps the target, but the callable went with the first request's globals.
    EXPECT_THAT(second, HasSubstr("Undefined global variable $__plix_closure"));
    EXPECT_THAT(second, HasSubstr("Error: Value of type null is not callable pid="));
    EXPECT_EQ(first.substr(first.find(" pid=")), second.substr(second.find(" pid=")));
}

// Plix's php.ini (with a limit of one second) under FPM: a script past its time limit is stopped and says so, and
// the worker's next request has the whole limit again. The timer counts the worker's processor time, which a loaded
// machine does not use up.
TEST(PlixPhpIni, EachRequestIsStoppedAtItsOwnTimeLimit) {
    const std::string dir = plix::testing::makeTempDir("phpini");
    std::string ini = plix::testing::readFile(PLIX_PHP_INI_TEMPLATE);
    ASSERT_THAT(ini, HasSubstr("\nmax_execution_time = 30\n"));
    ini = std::regex_replace(ini, std::regex("PLIX_PATH"), dir);
    ini = std::regex_replace(ini, std::regex("\nmax_execution_time = 30\n"), "\nmax_execution_time = 1\n");
    plix::testing::writeFile(dir + "/php.ini", ini);
    FpmPool pool({"-c", dir + "/php.ini"});
    ASSERT_TRUE(pool.started()) << pool.failure;
    // The processor time this worker has used; busy.php uses three fifths of the limit from the script's start.
    plix::testing::writeFile(dir + "/used.php", R"(<?php
function used() {
    $u = getrusage();
    return $u['ru_utime.tv_sec'] + $u['ru_stime.tv_sec'] + ($u['ru_utime.tv_usec'] + $u['ru_stime.tv_usec']) / 1e6;
}
)");
    plix::testing::writeFile(dir + "/busy.php",
                             "<?php\nrequire __DIR__ . '/used.php';\n$start = used();\n"
                             "while (used() - $start < 0.6) {}\necho 'done';\n");
    // Five times the limit, so that a limit not kept ends in an answer rather than a hung test.
    plix::testing::writeFile(dir + "/long.php",
                             "<?php\nrequire __DIR__ . '/used.php';\n$start = used();\n"
                             "while (used() - $start < 5) {}\necho 'not stopped';\n");

    EXPECT_THAT(pool.get(dir + "/busy.php"), ::testing::EndsWith("done"));
    EXPECT_THAT(pool.get(dir + "/busy.php"), ::testing::EndsWith("done"));
    const std::string stopped = pool.get(dir + "/long.php");
    EXPECT_THAT(stopped, HasSubstr("Maximum execution time of 1 second exceeded"));
    EXPECT_THAT(stopped, ::testing::Not(HasSubstr("not stopped")));
    EXPECT_THAT(pool.get(dir + "/busy.php"), ::testing::EndsWith("done"));
}

// A base folder whose php.ini runs the real dump loader beside a recorder that says what it is asked; the script
// reports what ran before it, calls dump() and says whether dump() is the extension's. The recorder says so when it
// is handed a run the extension set up, and when that run ends.
struct LoaderLayout : CaptureLayout {
    std::string loader = base + "/resources/tessik/dump-loader.php";
    std::string script = base + "/site/index.php";

    explicit LoaderLayout(const std::string& extraIni = {}) {
        fs::create_directories(fs::path(loader).parent_path());
        fs::copy_file(PLIX_DUMP_LOADER, loader);
        plix::testing::writeFile(fs::path(loader).parent_path() / "dump-recorder.php", R"(<?php
class PlixDumpLoader {
    public static function boot() { echo "boot\n"; }
    public static function resume($started, array $settings, $documentRoot = null, $run = null) {
        echo 'resume ', is_float($started) && $started <= microtime(true) ? 'started' : 'no start', ' ',
            json_encode($settings), ' ', json_encode($documentRoot, JSON_UNESCAPED_SLASHES), ' ',
            is_string($run) && preg_match('/^[0-9a-f]{20}$/', $run) ? 'named' : 'unnamed', "\n";
    }
    public static function onError($type, $message, $file = '', $line = 0) {
        echo "error $type $message at ", basename($file), ":$line\n";
        return false;
    }
    public static function watchApplication() { echo "watches the application\n"; }
    public static function siteChosen($documentRoot) { echo "site $documentRoot\n"; }
    public static function finish() {
        echo "finish\n";
        if (($_GET['case'] ?? '') === 'failing end') trigger_error('the end failed', E_USER_ERROR);
    }
    public static function ensureDevServer() { echo "hands the site over\n"; }
    public static function dump(array $values, $die) {
        $at = '';
        foreach (debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS) as $frame) {
            if (isset($frame['file']) && $frame['file'] !== __FILE__ && basename($frame['file']) !== 'dump-loader.php') {
                $at = basename($frame['file']) . ':' . $frame['line'];
                break;
            }
        }
        echo 'recorded ', json_encode($values), $die ? ' and dies' : '', ' at ', $at, "\n";
    }
}
)");
        plix::testing::writeFile(
            ini, std::string("extension=") + PLIX_PHPEXT_MODULE + "\nauto_prepend_file=" + loader + "\n" + extraIni);
        plix::testing::writeFile(script, R"(<?php
$files = array_map('basename', get_included_files()); sort($files); echo json_encode($files), "\n";
$one = dump('one'); $two = dump(1, label: 2); echo json_encode($one), ' ', json_encode($two), "\n";
echo (new ReflectionFunction('dd'))->isInternal() ? 'internal' : 'user', "\n";
if (($_GET['die'] ?? $argv[1] ?? '') === 'die') { dd('last'); echo "after dd\n"; }
)");
    }
    ProcessResult cli(const std::string& argument = {}) const {
        return runProcess(
            {PLIX_PHP_BINARY, "-c", ini, "-d", "display_errors=1", "-d", "error_reporting=-1", script, argument});
    }
};

// While capture is off for a run the loader is left out, and the extension's dump() and dd() do what the loader's do:
// both hand the values to the recorder, which records them or, in a run it does not record, shows them.
TEST(PlixLoader, ACommandRunsTheLoaderOnlyWhenItWouldDoMoreThanDefineDump) {
    const std::string recorded = "recorded [\"one\"] at index.php:3\nrecorded {\"0\":1,\"label\":2} at index.php:3\n";
    const std::string returned = "\"one\" {\"0\":1,\"label\":2}\ninternal\n";
    struct Case {
        const char* name;
        const char* file;  // plix.json; nullptr: none
        bool ownPrepend;  // a prepend file of the user's, which the loader runs after itself
        const char* output;  // before the dumps
    } cases[] = {
        {"capture off", R"({"dumps": false, "watchViaCLI": true})", false, "[\"index.php\"]\n"},
        {"dumps on, commands not watched", R"({"dumps": true})", false, "[\"index.php\"]\n"},
        {"commands watched", R"({"dumps": true, "watchViaCLI": 1})", false,
         "[\"dump-loader.php\",\"index.php\"]\nresume started {\"dumps\":true,\"watchViaCLI\":1} null named\n"},
        {"no plix.json: the loader decides", nullptr, false, "[\"dump-loader.php\",\"index.php\"]\n"},
        {"a prepend file of the user's", R"({"dumps": false})", true,
         "own prepend\n[\"dump-loader.php\",\"index.php\",\"own.php\"]\n"},
        {"capture off, dumps shown in the page", R"({"dumps": false, "showDumpsInPage": "1"})", false,
         "[\"index.php\"]\n"},
    };
    for (const Case& c : cases) {
        LoaderLayout layout;
        if (c.ownPrepend) {
            plix::testing::writeFile(layout.base + "/own.php", "<?php echo \"own prepend\\n\";");
            plix::testing::writeFile(layout.ini, plix::testing::readFile(layout.ini) +
                                                     "plix_auto_prepend_file=" + layout.base + "/own.php\n");
        }
        if (c.file) plix::testing::writeFile(layout.json, c.file);
        ProcessResult result = layout.cli();
        EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.err;
        // A run the extension set up ends in the recorder, once the recorder is loaded.
        const bool started = std::string_view(c.output).find("resume") != std::string_view::npos;
        std::string expected = c.output;
        expected += recorded;
        expected += returned;
        if (started) expected += "finish\n";
        EXPECT_EQ(result.out, expected) << c.name << "\n" << result.err;
    }
    // dd() goes to the recorder (which shows what the run ends on) whatever the settings, then ends the run with
    // status 1.
    LoaderLayout layout;
    for (const char* file : {R"({"dumps": false, "showDumpsInPage": true})", R"({"dumps": false})"}) {
        plix::testing::writeFile(layout.json, file);
        ProcessResult ended = layout.cli("die");
        EXPECT_EQ(ended.exitCode, 1) << file << "\n" << ended.err;
        EXPECT_THAT(ended.out, ::testing::EndsWith("internal\nrecorded [\"last\"] and dies at index.php:5\n")) << file;
    }
    // Without our loader in php.ini, dump() and dd() stay the application's to define.
    CaptureLayout plain;
    EXPECT_EQ(plain.run("var_export([function_exists('dump'), function_exists('dd')]);").out,
              "array (\n  0 => false,\n  1 => false,\n)");
}

// A page runs the loader while dumps are on; a page in between without it leaves the next one's setting intact.
TEST(PlixLoader, APageRunsTheLoaderWhileDumpsAreOnAndTheWorkerKeepsItsSetting) {
    LoaderLayout layout;
    FpmPool pool({"-c", layout.ini, "-d", "display_errors=1"});
    ASSERT_TRUE(pool.started()) << pool.failure;
    auto page = [&](const char* file, const std::string& query = {}) {
        plix::testing::writeFile(layout.json, file);
        const std::string answer = pool.get(layout.script, query);
        return answer.substr(answer.find("\r\n\r\n") + 4);
    };
    const std::string returned = "\"one\" {\"0\":1,\"label\":2}\ninternal\n";
    const std::string dumps =
        "recorded [\"one\"] at index.php:3\nrecorded {\"0\":1,\"label\":2} at index.php:3\n" + returned;
    // A page that dumps while capture is on runs without the loader: the extension sets the run up, and loads the
    // recorder with the first dump.
    EXPECT_EQ(page(R"({"dumps": true})"),
              "[\"index.php\"]\nresume started {\"dumps\":true} null named\n" + dumps + "finish\n");
    EXPECT_EQ(page(R"({"dumps": false})"), "[\"index.php\"]\n" + dumps);
    EXPECT_EQ(page(R"({"dumps": 0, "showDumpsInPage": 1})", "die=die"),
              "[\"index.php\"]\n" + dumps + "recorded [\"last\"] and dies at index.php:5\n");
    EXPECT_EQ(page(R"({"dumps": "yes"})"),
              "[\"index.php\"]\nresume started {\"dumps\":\"yes\"} null named\n" + dumps + "finish\n");
}

// A page hands its site over while the site's marker is missing or a minute old. The worker keeps the time it found
// and looks at the marker again once that time is a minute old, after it handed the site over, or once plix.json
// changed: Plix touches it as it removes a marker (the site re-armed), and a settings change writes it.
TEST(PlixLoader, APageHandsItsSiteOverWhileItsMarkerIsMissingOrOld) {
    LoaderLayout layout;
    const std::string settings = R"({"dumps": false, "studio": true})";
    plix::testing::writeFile(layout.json, settings);
    FpmPool pool({"-c", layout.ini, "-d", "display_errors=1"});
    ASSERT_TRUE(pool.started()) << pool.failure;
    // md5("blog") and md5("shop"): the sites of the hosts blog.test and shop.test.
    const std::string folder = layout.base + "/config/tessik/dev-ensure/";
    const std::string marker = folder + "126ac9f6149081eb0e97c2e939eaad52";
    const std::string shopMarker = folder + "fb54f3c5992b96d001bb16e8e92d968d";
    fs::create_directories(folder);
    const auto made = [](const std::string& path, std::chrono::seconds age) {
        plix::testing::writeFile(path, "");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    };
    const auto fresh = [&] { made(marker, std::chrono::seconds(0)); };
    const auto touchSettings = [&] { fs::last_write_time(layout.json, fs::file_time_type::clock::now()); };
    const auto rearmed = [&] {
        fs::remove(marker);
        touchSettings();
    };
    const auto replacedByOld = [&] {
        made(marker + ".new", std::chrono::seconds(61));
        fs::rename(marker + ".new", marker);
        touchSettings();
    };
    const auto oldWhileSettingsWritten = [&] {
        fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::seconds(61));
        plix::testing::writeFile(layout.json, R"({"dumps": false, "studio": true, "watchLogs": true})");
    };
    const auto touched = [&] { fs::last_write_time(marker, fs::file_time_type::clock::now()); };
    const auto nothing = [] {};
    const auto handsOver = [&](const char* host) {
        return pool.get(layout.script, {}, {}, host).find("hands the site over\n") != std::string::npos;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* host;
        bool handsOver;
    } steps[] = {
        {"no marker", nothing, "blog.test", true},
        {"a fresh marker", fresh, "blog.test", false},
        {"still fresh", nothing, "blog.test", false},
        {"re-armed", rearmed, "blog.test", true},
        {"made again", fresh, "blog.test", false},
        {"kept", nothing, "blog.test", false},
        {"replaced by an old one", replacedByOld, "blog.test", true},
        {"touched", touched, "blog.test", false},
        {"the same site by another name", nothing, "Blog.TEST:8080", false},
        {"made old as the settings changed", oldWhileSettingsWritten, "blog.test", true},
        {"touched again", touched, "blog.test", false},
        // Sites served in turn keep their own markers' times.
        {"another site without a marker", nothing, "shop.test", true},
        {"its marker made", [&] { made(shopMarker, std::chrono::seconds(0)); }, "shop.test", false},
        {"the first site again", nothing, "blog.test", false},
        {"the other site re-armed",
         [&] {
             fs::remove(shopMarker);
             touchSettings();
         },
         "blog.test", false},
        {"the other site", nothing, "shop.test", true},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(handsOver(step.host), step.handsOver) << step.name;
    }

    // A marker found fresh turns a minute old with nothing changed: the site is handed over then, not before.
    made(marker, std::chrono::seconds(58));
    touchSettings();
    // In whole seconds, as the extension counts, read after the page: never less than the extension's count.
    const auto age = [&] {
        struct stat status {};
        return ::stat(marker.c_str(), &status) == 0 ? std::time(nullptr) - status.st_mtime : -1;
    };
    bool handedOver = handsOver("blog.test");
    if (age() < 60) {
        EXPECT_FALSE(handedOver) << "a fresh marker";
    }
    // Generous for a loaded machine: well past the minute, each page's answer is read with its age.
    while (!handedOver && age() < 70) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        handedOver = handsOver("blog.test");
        if (handedOver) {
            EXPECT_GE(age(), 60) << "handed over before the marker was a minute old";
        }
    }
    EXPECT_TRUE(handedOver) << "not handed over once the marker was a minute old";
}

// A script that does one thing a recorded run may do, named by the query or the first argument, beside a shutdown
// function of the application's.
constexpr const char* kRunScript = R"(<?php
$case = $_GET['case'] ?? $argv[1] ?? '';
register_shutdown_function(function () use ($case) { echo "application's shutdown\n"; if ($case === 'late dump') dump('late'); if ($case === 'exit in shutdown') { http_response_code(500); exit; } });
$files = array_map('basename', get_included_files()); sort($files); echo json_encode($files), "\n";
if ($case === 'warning') echo $undefined;
if ($case === 'silenced') echo @$undefined;
if ($case === 'server error') http_response_code(500);
if ($case === 'slow' || $case === 'failing end') usleep(150000);
if ($case === 'fatal') undefined_function();
if ($case === 'handler') { var_dump(set_error_handler(null)); restore_error_handler(); echo $undefined; }
if ($case === 'site') var_dump(plix_site_chosen($_GET['root']));
if ($case === 'chained') { $previous = set_error_handler(function ($type, $message) use (&$previous) { echo "application's handler\n"; return $previous($type, $message); }); echo $undefined; }
if ($case === 'dump on destruction') $kept = new class { function __destruct() { dump('gone'); } };
if ($case === 'dumps, one on destruction') { dump('first'); $kept = new class { function __destruct() { dump('gone'); } }; }
if ($case === 'a dump, then a failing destructor') { dump('first'); $kept = new class { function __destruct() { undefined_function(); } }; }
)";

// The settings of a pool whose runs are recorded, with php.ini's quiet limit in milliseconds ("": none, so the
// recorder's tenth of a second). The tests' own limit is ten minutes: a page that records nothing stays quiet however
// loaded the machine is.
std::vector<std::string> recordedPoolSettings(const std::string& ini, const std::string& quietLimit = "600000") {
    std::vector<std::string> settings = {
        "-c", ini, "-d", "display_errors=1", "-d", "html_errors=0", "-d", "error_reporting=-1"};
    if (!quietLimit.empty()) settings.insert(settings.end(), {"-d", "plix_quiet_run_ms=" + quietLimit});
    return settings;
}

// A page recorded while capture is on runs none of the recorder's PHP until it has something to record: the
// extension's error handler and shutdown hook hand the recorder the run on a reported error, a fatal end, a server
// error, a slow run or a dump in a shutdown function; a framework application (bootstrap/app.php) has the loader
// wrap its bootstrap, also when the site router names it.
TEST(PlixCaptureRun, APageLoadsTheRecorderOnlyWithSomethingToRecord) {
    LoaderLayout layout;
    const std::string script = layout.base + "/site/run.php";
    plix::testing::writeFile(script, kRunScript);
    const std::string application = layout.base + "/app";
    plix::testing::writeFile(application + "/bootstrap/app.php", "<?php return 1;");
    FpmPool pool(recordedPoolSettings(layout.ini));
    ASSERT_TRUE(pool.started()) << pool.failure;
    const std::string on = R"({"dumps": true})";
    const std::string handed = "resume started {\"dumps\":true} null named\n";
    const std::string alone = "[\"run.php\"]\n";
    const std::string warned =
        "error 2 Undefined variable $undefined at run.php:5\n\nWarning: Undefined variable "
        "$undefined in " +
        script + " on line 5\n";
    struct Case {
        std::string name, settings, query, documentRoot, output;
    } cases[] = {
        {"nothing to record", on, "", "", alone + "application's shutdown\n"},
        {"a warning", on, "case=warning", "", alone + handed + warned + "application's shutdown\nfinish\n"},
        {"a silenced warning", on, "case=silenced", "", alone + "application's shutdown\n"},
        {"errors not watched", R"({"dumps": true, "watchLogs": false})", "case=warning", "",
         alone + "\nWarning: Undefined variable $undefined in " + script + " on line 5\napplication's shutdown\n"},
        {"the handler put back", on, "case=handler", "",
         alone + "string(18) \"plix_capture_error\"\n" + handed +
             "error 2 Undefined variable $undefined at run.php:10\n\nWarning: Undefined variable $undefined in " +
             script + " on line 10\napplication's shutdown\nfinish\n"},
        // A framework's handler that hands an error on to the one before it, with what it chooses to pass.
        {"a handler chained to ours", on, "case=chained", "",
         alone + "application's handler\n" + handed +
             "error 2 Undefined variable $undefined at :0\n\nWarning: Undefined variable $undefined in " + script +
             " on line 12\napplication's shutdown\nfinish\n"},
        {"a server error", on, "case=server error", "", alone + "application's shutdown\n" + handed + "finish\n"},
        {"a dump in the application's shutdown", on, "case=late dump", "",
         alone + "application's shutdown\n" + handed + "recorded [\"late\"] at run.php:3\nfinish\n"},
        // The run still ends when the shutdown functions stop early, and after the destructors' dumps.
        {"a server error and an exit in the application's shutdown", on, "case=exit in shutdown", "",
         alone + "application's shutdown\n" + handed + "finish\n"},
        {"a dump as an object is destroyed", on, "case=dump on destruction", "",
         alone + "application's shutdown\n" + handed + "recorded [\"gone\"] at run.php:13\nfinish\n"},
        // A run that ended in the shutdown functions is ended again for what a destructor recorded after it.
        {"a dump, then one as an object is destroyed", on, "case=dumps, one on destruction", "",
         alone + handed +
             "recorded [\"first\"] at run.php:14\napplication's shutdown\nfinish\n"
             "recorded [\"gone\"] at run.php:14\nfinish\n"},
        {"an application", on, "", application + "/public",
         handed + "watches the application\n[\"dump-loader.php\",\"dump-recorder.php\",\"run.php\"]\n"
                  "application's shutdown\nfinish\n"},
        {"an application whose queries are not watched", R"({"dumps": true, "watchQueries": false})", "",
         application + "/public", alone + "application's shutdown\n"},
        {"the router's site, an application", on, "case=site&root=" + application, "",
         alone + "resume started {\"dumps\":true} \"" + application + "\" named\nsite " + application +
             "\nbool(true)\napplication's shutdown\nfinish\n"},
        {"the router's site, no application", on, "case=site&root=" + layout.base + "/site", "",
         alone + "bool(true)\napplication's shutdown\n"},
        {"capture off", R"({"dumps": false})", "case=site&root=" + application, "",
         alone + "bool(false)\napplication's shutdown\n"},
    };
    // A recorded page is told which run it was, so that its report meets the run's own; one not recorded is not.
    const std::regex named("\r\nServer-Timing: plix-request;desc=\"[0-9a-f]{20}\"\r\n");
    for (const Case& c : cases) {
        plix::testing::writeFile(layout.json, c.settings);
        const std::string answer = pool.get(script, c.query, c.documentRoot);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.output) << c.name;
        EXPECT_EQ(std::regex_search("\r\n" + answer.substr(0, answer.find("\r\n\r\n") + 2), named),
                  c.settings.find("\"dumps\": true") != std::string::npos)
            << c.name << answer;
    }
    // A fatal error ends in the recorder after the application's shutdown functions, which has the run's name.
    plix::testing::writeFile(layout.json, on);
    const std::string fatal = pool.get(script, "case=fatal");
    std::smatch run;
    ASSERT_TRUE(std::regex_search(fatal, run, std::regex("plix-request;desc=\"([0-9a-f]{20})\""))) << fatal;
    EXPECT_EQ(pool.get(script, "case=fatal").find(run[1].str()), std::string::npos) << "each run has its own";
    EXPECT_THAT(fatal, HasSubstr("Fatal error: Uncaught Error: Call to undefined function undefined_function()"));
    EXPECT_THAT(fatal, ::testing::EndsWith("application's shutdown\n" + handed + "finish\n"));
    // One that a destructor raises after the run ended is handed on too.
    const std::string late = pool.get(script, "case=a dump, then a failing destructor");
    EXPECT_THAT(late, HasSubstr("recorded [\"first\"] at run.php:15\napplication's shutdown\nfinish\n"));
    EXPECT_THAT(late, HasSubstr("Fatal error: Uncaught Error: Call to undefined function undefined_function()"));
    EXPECT_THAT(late, ::testing::EndsWith(" on line 15\nfinish\n"));
    // A run that records nothing is handed on from the quiet limit on: the recorder's when php.ini names none, as a
    // run that sleeps past it shows, any run at all with a limit of 0, and one within a longer limit is not.
    const struct {
        std::string limit, query;
        bool handedOver;
    } limits[] = {
        {"", "case=slow", true},
        {"0", "", true},
        {"600000", "case=slow", false},
    };
    for (const auto& l : limits) {
        FpmPool limited(recordedPoolSettings(layout.ini, l.limit));
        ASSERT_TRUE(limited.started()) << limited.failure;
        const std::string answer = limited.get(script, l.query);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
                  alone + "application's shutdown\n" + (l.handedOver ? handed + "finish\n" : ""))
            << "limit " << l.limit << ", " << l.query;
    }
}

// A run that needed no shutdown hook (here a slow one) ends in the module's request end, after the destructors: when
// the recorder fails there (its fatal error bails out), the worker's next runs are still set up and recorded.
TEST(PlixCaptureRun, ARunWhoseRecorderFailsAtItsEndLeavesTheWorkersNextRunsRecorded) {
    LoaderLayout layout;
    const std::string script = layout.base + "/site/run.php";
    plix::testing::writeFile(script, kRunScript);
    plix::testing::writeFile(layout.json, R"({"dumps": true})");
    FpmPool pool(recordedPoolSettings(layout.ini, ""));
    ASSERT_TRUE(pool.started()) << pool.failure;
    const auto body = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
    const std::string handed = "resume started {\"dumps\":true} null named\n";
    const std::string warned = "[\"run.php\"]\n" + handed +
                               "error 2 Undefined variable $undefined at run.php:5\n\nWarning: Undefined variable "
                               "$undefined in " +
                               script + " on line 5\napplication's shutdown\nfinish\n";
    const std::string failed = body(pool.get(script, "case=failing end"));
    EXPECT_THAT(failed, HasSubstr("application's shutdown\n" + handed + "finish\n"));
    EXPECT_THAT(failed, HasSubstr("Fatal error: the end failed"));
    for (int run = 1; run <= 2; ++run) EXPECT_EQ(body(pool.get(script, "case=warning")), warned) << "run " << run;
}

// A page with no shutdown function of its own ends its recorded run once, in the first shutdown hook; the
// application's handlers set and restored over ours come back to ours, and to none past it.
TEST(PlixCaptureRun, APageWithoutShutdownFunctionsEndsItsRunOnce) {
    LoaderLayout layout;
    const std::string script = layout.base + "/site/alone.php";
    plix::testing::writeFile(script, R"(<?php
$case = $_GET['case'] ?? '';
if ($case === 'server error') http_response_code(500);
if ($case === 'slow') usleep(150000);
if ($case === 'fatal') undefined_function();
if ($case === 'restored') { set_error_handler(fn () => print("application's handler\n")); restore_error_handler(); echo $undefined; }
if ($case === 'restored past ours') { restore_error_handler(); restore_error_handler(); var_dump(set_error_handler(null)); echo $undefined; }
echo "end\n";
)");
    plix::testing::writeFile(layout.json, R"({"dumps": true})");
    FpmPool pool(recordedPoolSettings(layout.ini));
    ASSERT_TRUE(pool.started()) << pool.failure;
    // At the recorder's own quiet limit, which a slow page passes.
    FpmPool timed(recordedPoolSettings(layout.ini, ""));
    ASSERT_TRUE(timed.started()) << timed.failure;
    const std::string handed = "resume started {\"dumps\":true} null named\n";
    const std::string warning = "\nWarning: Undefined variable $undefined in " + script + " on line ";
    struct Case {
        std::string query, output;
        bool timed = false;
    } cases[] = {
        {"", "end\n"},
        {"case=server error", "end\n" + handed + "finish\n"},
        {"case=slow", "end\n" + handed + "finish\n", true},
        {"case=restored",
         handed + "error 2 Undefined variable $undefined at alone.php:6\n" + warning + "6\nend\nfinish\n"},
        {"case=restored past ours", "NULL\n" + warning + "7\nend\n"},
    };
    for (const Case& c : cases) {
        const std::string answer = (c.timed ? timed : pool).get(script, c.query);
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.output) << c.query;
    }
    const std::string fatal = pool.get(script, "case=fatal");
    EXPECT_THAT(fatal, HasSubstr("Fatal error: Uncaught Error: Call to undefined function undefined_function()"));
    EXPECT_THAT(fatal, ::testing::EndsWith(handed + "finish\n"));
}
// A command is set up by the loader, which the extension lets run for it, and a framework application is its folder.
TEST(PlixCaptureRun, ACommandIsSetUpAsTheLoaderStartsIt) {
    LoaderLayout layout;
    const std::string script = layout.base + "/site/run.php";
    plix::testing::writeFile(script, kRunScript);
    plix::testing::writeFile(layout.json, R"({"dumps": true, "watchViaCLI": true})");
    const std::string handed = "resume started {\"dumps\":true,\"watchViaCLI\":true} null named\n";
    // With a quiet limit no command reaches, however loaded the machine is.
    auto command = [&](const std::string& argument, const std::string& folder) {
        return runProcess({PLIX_PHP_BINARY, "-c", layout.ini, "-d", "display_errors=0", "-d",
                           "plix_quiet_run_ms=600000", script, argument},
                          folder);
    };
    EXPECT_EQ(command("", layout.base).out, "[\"dump-loader.php\",\"run.php\"]\napplication's shutdown\n");
    EXPECT_EQ(command("warning", layout.base).out, "[\"dump-loader.php\",\"run.php\"]\n" + handed +
                                                       "error 2 Undefined variable $undefined at run.php:5\n"
                                                       "application's shutdown\nfinish\n");
    plix::testing::writeFile(layout.base + "/bootstrap/app.php", "<?php return 1;");
    EXPECT_EQ(command("", layout.base).out,
              handed +
                  "watches the application\n[\"dump-loader.php\",\"dump-recorder.php\",\"run.php\"]\n"
                  "application's shutdown\nfinish\n");
}

// One run through every path of the extension under valgrind: no invalid access, no leak of ours.
// The capture functions' reading, keeping and handing out of the file, under valgrind.
TEST(PlixMemory, CaptureSettingsRunCleanUnderValgrind) {
    if (std::string(PLIX_VALGRIND).empty()) {
        PLIX_SKIP_MISSING_PROGRAM() << "valgrind is not installed";
    }
    CaptureLayout layout;
    const std::string code = fmt::format(R"(
        $file = '{0}';
        foreach (['{{"dumps": true, "apiPort": "2304", "watchLogs": 2.5}}', '{{"dumps": [1]}}', '{{"dumps"', '[]'] as $text) {{
            file_put_contents($file . '.new', $text);
            rename($file . '.new', $file);
            echo json_encode([plix_capture_switches(), plix_capture_settings(), plix_capture_settings()]), "\n";
        }}
        unlink($file);
        echo json_encode(plix_capture_switches()), "\n";)",
                                         layout.json);
    ProcessResult result =
        runProcess({PLIX_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                    PLIX_PHP_BINARY, "-c", layout.ini, "-r", code},
                   {}, {{"USE_ZEND_ALLOC", "0"}, {"ZEND_DONT_UNLOAD_MODULES", "1"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(
        result.out,
        "[1,{\"dumps\":true,\"apiPort\":\"2304\",\"watchLogs\":2.5},{\"dumps\":true,\"apiPort\":\"2304\",\"watchLogs\":2.5}]\n"
        "[1,false,false]\n[false,false,false]\n[0,[],[]]\nfalse\n");
}

// The extension's dump() and dd() and the request without the loader, under valgrind.
TEST(PlixMemory, TheLoadersStandInsRunCleanUnderValgrind) {
    if (std::string(PLIX_VALGRIND).empty()) {
        PLIX_SKIP_MISSING_PROGRAM() << "valgrind is not installed";
    }
    LoaderLayout layout;
    plix::testing::writeFile(layout.json, R"({"dumps": false, "showDumpsInPage": true})");
    ProcessResult result =
        runProcess({PLIX_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                    PLIX_PHP_BINARY, "-c", layout.ini, layout.script, "die"},
                   {}, {{"USE_ZEND_ALLOC", "0"}, {"ZEND_DONT_UNLOAD_MODULES", "1"}});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_THAT(result.out, ::testing::EndsWith("recorded [\"last\"] and dies at index.php:5\n")) << result.err;
}

// The hooks of a run the extension sets up, handing the recorder an error and the run's end, under valgrind.
TEST(PlixMemory, TheCaptureHooksRunCleanUnderValgrind) {
    if (std::string(PLIX_VALGRIND).empty()) {
        PLIX_SKIP_MISSING_PROGRAM() << "valgrind is not installed";
    }
    LoaderLayout layout;
    const std::string script = layout.base + "/site/run.php";
    plix::testing::writeFile(script, kRunScript);
    plix::testing::writeFile(layout.json, R"({"dumps": true, "watchViaCLI": true})");
    ProcessResult result =
        runProcess({PLIX_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                    PLIX_PHP_BINARY, "-c", layout.ini, "-d", "display_errors=0", script, "warning"},
                   {}, {{"USE_ZEND_ALLOC", "0"}, {"ZEND_DONT_UNLOAD_MODULES", "1"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("error 2 Undefined variable $undefined at run.php:5\n")) << result.err;
    EXPECT_THAT(result.out, ::testing::EndsWith("application's shutdown\nfinish\n")) << result.err;
}

TEST(PlixMemory, FixturesRunCleanUnderValgrind) {
    if (std::string(PLIX_VALGRIND).empty()) {
        PLIX_SKIP_MISSING_PROGRAM() << "valgrind is not installed";
    }
    std::string code = R"(
        plix_inject_cb($argv[1], fn($v) => ['wrapped' => $v]);
        foreach (array_slice($argv, 2) as $file) { echo json_encode(include $file), "\n"; }
        foreach ([[], "a\0b", str_repeat('x/', 3000)] as $bad) {
            try { plix_inject_cb($bad, 1); } catch (Throwable $e) { echo get_class($e), "\n"; }
        }
        plix_inject_cb('', 1);
        try { plix_inject_cb(1); } catch (Throwable $e) { echo get_class($e), "\n"; }
        plix_inject_cb($argv[1], 42);
        try { include $argv[1]; } catch (Error $e) { echo $e->getMessage(), "\n"; })";
    std::vector<std::string> argv = {PLIX_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                                     "--errors-for-leak-kinds=definite"};
    for (const std::string& arg :
         phpCommand({"-r", code, "--", fixture("two_returns.php"), fixture("block_then_top.php"),
                     fixture("block_then_top.php"), fixture("two_returns.php"), fixture("eval_return.php")},
                    true)) {
        argv.push_back(arg);
    }
    ProcessResult result = runProcess(argv, {}, {{"USE_ZEND_ALLOC", "0"}, {"ZEND_DONT_UNLOAD_MODULES", "1"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "\"top\"\n\"block\"\n{\"wrapped\":\"first\"}\n\"from eval\"\n"
              "TypeError\nValueError\n\nWarning: No such file or directory in Command line code on line 5\n"
              "\nWarning: No such file or directory in Command line code on line 7\n"
              "ArgumentCountError\nValue of type int is not callable\n");
}

}  // namespace
