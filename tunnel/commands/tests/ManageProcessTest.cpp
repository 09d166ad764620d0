// The built ravlin's commands for what a team keeps on the platform, the configuration and account, the request
// plugins and the kept request logs: against the loopback platform fake, on a pipe and on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/tests/support/Terminal.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using plix::testing::makeTempDir;
using plix::testing::readFile;
using plix::testing::writeFile;
using ravlin::commands::testing::FakePlatform;
using ravlin::testing::onPipe;
using ravlin::testing::Outcome;
using ravlin::testing::TerminalSession;
using Reply = FakePlatform::Reply;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file that cannot be examined gives 0, so comparing the result with 0600 fails for a missing
// file instead of passing unnoticed.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// UPDATE_GOLDEN=1 rewrites the expected outputs from what the build prints (review the diff before committing).
std::string golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(GOLDEN_DIR) + "/" + name;
    // The temporary stream is closed at the end of this statement, so the read below finds the new
    // content complete. In update mode the comparison thus passes by construction and checks
    // nothing.
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    // This is an EXPECT, so the function goes on and returns empty text; the caller's comparison
    // then fails as well and prints the actual output.
    EXPECT_TRUE(in) << "missing golden file " << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A listener is opened just to be given a port number and is closed again. A connection to that
// port is then refused at once, which is how the tests get an unreachable platform without waiting
// for a timeout.
int closedPort() {
    int port = 0;
    ::close(ravlin::commands::testing::loopbackListener(port));
    return port;
}

// A user whose configuration file holds exactly the given text.
struct User {
    // The environment below is built from this path, so the home has to be declared first. Each
    // user gets a folder of its own, which keeps configuration, plugins and stored requests of the
    // tests apart.
    std::string home = makeTempDir("home");
    std::vector<std::string> env{"XDG_STATE_HOME=" + home + "/state"};

    explicit User(const std::string& configuration) {
        std::filesystem::create_directories(home + "/.ravlin");
        writeFile(config(), configuration);
        ::chmod(config().c_str(), 0600);
    }
    std::string config() const { return home + "/.ravlin/config.yml"; }
    std::string plugins() const { return home + "/.ravlin/plugins"; }
    // The program is started through env, which sets HOME and the extra variables for this run and
    // leaves the rest of the test's environment in place. Tests add to env before calling this,
    // for instance COLUMNS to fix the width of the output.
    std::vector<std::string> command(std::vector<std::string> args) const {
        std::vector<std::string> all{"/usr/bin/env", "HOME=" + home};
        all.insert(all.end(), env.begin(), env.end());
        all.push_back(RAVLIN);
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    Outcome run(std::vector<std::string> args) const { return onPipe(command(std::move(args))); }
};

// The extra text is appended as it is, so it has to be whole configuration lines that end in a
// newline, such as "default_server: 'us-1'\n".
std::string platformConfig(const FakePlatform& fake, const std::string& extra = "") {
    return "platform_url: '" + fake.url() + "'\nauth_token: 'team-token-1234'\n" + extra;
}

// ---- Domains and subdomains ----

const std::string proAnswer = R"({"message":"","team":{"id":"t1","name":"Acme"},"plan":"pro","subdomains_left":1,
"custom_domains_left":2,"servers":[{"key":"eu-1","region":"Europe"}],"unknown":[1,2],
"subdomains":[{"subdomain":"myapp","server":"eu-1","public_url":"https://myapp.eu-1.share.test","reserved_by_you":true,
"share_command":"ravlin share --subdomain=myapp","hub":true,"hub_response":"first_2xx"},
{"subdomain":"other","server":"us-1","public_url":"https://other.us-1.share.test","reserved_by_you":false,"hub":false}],
"custom_domains":[{"domain":"share.example.test","server":"eu-1","added_by_you":true,"verified":false,
"dns_record":{"type":"CNAME","name":"_ravlin.share.example.test","target":"verify.share.test"}},
{"domain":"ok.example.test","server":"us-1","added_by_you":false,"verified":true,"dns_record":null}]})";

// Each case runs the built program once against a fresh platform with one scripted answer, then
// compares the output with a golden file and the request with the expected text. This ties
// together what the user sees, the exit code and what goes over the wire.
TEST(DomainCommands, EachCommandWritesItsLinesAndTablesAndSendsItsMembers) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string extraConfig;
        std::string route;
        std::string answer;
        int code;
        // Empty means the body is not compared. Otherwise the match is on the exact text, so the
        // order of the members and the escaping count too; the expected bodies have their members
        // in alphabetical order.
        std::string body;  // the request body the platform got
    };
    // An explicit --server replaces the default: reserve-server sends "server" and leaves out the
    // configured us-1. The hub command sends no default server even when one is configured. In
    // verify-missing the platform answers 200, yet the exit code is 1, because the domain in the
    // answer is not verified.
    const Case cases[] = {
        {"domains-pro", {"domains"}, "", "domains", proAnswer, 0, R"({"token":"team-token-1234"})"},
        {"domains-pro-empty",
         {"domains"},
         "",
         "domains",
         R"({"plan":"pro","subdomains_left":0,"custom_domains_left":1,"subdomains":[],"custom_domains":null})",
         0,
         ""},
        {"domains-free", {"domains"}, "", "domains", R"({"team":{"name":"Solo <b>"},"plan":"free"})", 0, ""},
        {"domains-json", {"domains", "--json"}, "", "domains", "\n  " + proAnswer + " \n", 0, ""},
        // The built-in default server goes along when there is no --server.
        {"reserve-hub",
         {"subdomains:reserve", "myapp", "--hub", "--hub-response=ack"},
         "",
         "subdomains/reserve",
         R"({"message":"Reserved myapp on eu-1.","subdomain":{"subdomain":"myapp","share_command":"ravlin share --subdomain=myapp --server=eu-1"}})",
         0,
         R"({"default_server":"main","hub":true,"hub_response":"ack","subdomain":"myapp","token":"team-token-1234"})"},
        // Values stay inside their JSON strings.
        {"reserve-server",
         {"subdomains:reserve", "a<b>&c\"d", "--server=eu-1"},
         "default_server: 'us-1'\n",
         "subdomains/reserve",
         R"({"message":"Reserved."})",
         0,
         R"({"server":"eu-1","subdomain":"a\u003cb\u003e\u0026c\"d","token":"team-token-1234"})"},
        {"hub-off",
         {"subdomains:hub", "myapp", "--off", "--timeout=5000", "--response=first_2xx"},
         "",
         "subdomains/hub",
         R"({"message":"myapp is an ordinary subdomain again.","subdomain":{"hub":false,"share_command":"x"}})",
         0,
         R"({"hub":false,"hub_response":"first_2xx","hub_timeout_ms":5000,"subdomain":"myapp","token":"team-token-1234"})"},
        {"hub-on",
         {"subdomains:hub", "myapp"},
         "default_server: 'us-1'\n",
         "subdomains/hub",
         R"({"message":"myapp is a webhook hub now.","subdomain":{"hub":true,"share_command":"ravlin share --subdomain=myapp"}})",
         0,
         R"({"hub":true,"subdomain":"myapp","token":"team-token-1234"})"},
        {"add",
         {"domains:add", "share.example.test"},
         "",
         "domains/add",
         R"({"message":"Add the CNAME record _ravlin.share.example.test to verify it."})",
         0,
         R"({"default_server":"main","domain":"share.example.test","token":"team-token-1234"})"},
        // Only a default server of null leaves the member out.
        {"add-no-default",
         {"domains:add", "share.example.test"},
         "default_server: ~\n",
         "domains/add",
         R"({"message":"Added."})",
         0,
         R"({"domain":"share.example.test","token":"team-token-1234"})"},
        {"verify-ok",
         {"domains:verify", "ok.example.test"},
         "",
         "domains/verify",
         R"({"message":"ok.example.test is verified.","domain":{"domain":"ok.example.test","verified":true,"share_command":"ravlin share --domain=ok.example.test"}})",
         0,
         R"({"domain":"ok.example.test","token":"team-token-1234"})"},
        {"verify-missing",
         {"domains:verify", "share.example.test"},
         "",
         "domains/verify",
         R"({"message":"The CNAME record is not there yet.","domain":{"verified":false,"dns_record":{"type":"CNAME","name":"n","target":"t"}}})",
         1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.script("/api/client/" + c.route, {200, c.answer});
        User user(platformConfig(fake, c.extraConfig));
        auto outcome = user.run(c.args);
        EXPECT_EQ(outcome.code, c.code) << outcome.out;
        EXPECT_EQ(outcome.out, golden(c.name + ".txt", outcome.out));
        // An ASSERT, because the lines below read the recorded request and the first body, which
        // exist only if the program really asked.
        ASSERT_EQ(fake.count("/api/client/" + c.route), 1);
        std::string request = fake.lastRequest("/api/client/" + c.route);
        // Searching backwards from position 0 can match just at the start, so this checks that the
        // request begins with this line.
        EXPECT_EQ(request.rfind("POST /api/client/" + c.route + " HTTP/1.1\r\n", 0), 0u) << request;
        for (const char* header : {"Content-Type: application/json\r\n", "Accept: application/json\r\n"})
            EXPECT_TRUE(has(request, header)) << request;
        if (!c.body.empty()) {
            EXPECT_EQ(fake.bodies("/api/client/" + c.route)[0], c.body);
        }
    }
}

// Covers refusals by the platform, answers that cannot be read and arguments that are wrong before
// anything is sent. Comparing the whole output makes sure that no second line, stack trace or raw
// HTML slips through.
TEST(DomainCommands, EveryFailureIsOneErrorLineAndExitCodeOne) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<Reply> reply;  // none: a platform that does not listen
        std::string line;  // the whole output
    };
    // A message from the platform is shown for 422 when there is one; an empty one falls back to
    // the general text with the status. For 429 the program uses its own words instead of "Too
    // Many Attempts." The HTML body of the 500 is not shown.
    const Case cases[] = {
        {"validation",
         {"subdomains:reserve", "my app"},
         Reply{
             422,
             R"({"message":"The subdomain may only contain letters, numbers and dashes.","errors":{"subdomain":["bad"]}})"},
         "The subdomain may only contain letters, numbers and dashes.\n"},
        {"validation without message",
         {"domains:add", "x.test"},
         Reply{422, R"({"message":"","errors":{}})"},
         "The Ravlin platform answered with HTTP 422. Try again in a moment.\n"},
        {"rate limit",
         {"domains"},
         Reply{429, R"({"message":"Too Many Attempts."})"},
         "The Ravlin platform got too many requests from you. Try again in a minute.\n"},
        {"server error",
         {"domains:verify", "x.test"},
         Reply{500, "<html>oops</html>"},
         "The Ravlin platform answered with HTTP 500. Try again in a moment.\n"},
        // A 200 whose members have the wrong types is no answer.
        {"undecodable",
         {"domains"},
         Reply{200, R"({"plan":7})"},
         "The Ravlin platform answered with HTTP 200. Try again in a moment.\n"},
        // With --json the answer is shown as it came, and the status decides the exit code.
        {"json forbidden",
         {"domains", "--json"},
         Reply{403, R"( {"message":"This action is unauthorized."} )"},
         R"({"message":"This action is unauthorized."})"
         "\n"},
        {"timeout is no number",
         {"subdomains:hub", "myapp", "--timeout=5s"},
         Reply{200, "{}"},
         "--timeout takes milliseconds, such as 5000.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        std::string platform = fake.url();
        // The route follows from the command's name; whatever is not listed falls through to
        // subdomains/reserve. A case for another command needs its own branch here, or its answer
        // is scripted under the wrong path.
        std::string route = c.args[0] == "domains"          ? "domains"
                            : c.args[0] == "domains:add"    ? "domains/add"
                            : c.args[0] == "domains:verify" ? "domains/verify"
                            : c.args[0] == "subdomains:hub" ? "subdomains/hub"
                                                            : "subdomains/reserve";
        fake.script("/api/client/" + route, *c.reply);
        User user("platform_url: '" + platform + "'\nauth_token: 'team-token-1234'\n");
        auto outcome = user.run(c.args);
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        EXPECT_EQ(outcome.out, c.line);
        // The bad timeout is found while the arguments are read, so the platform must not have
        // been asked, although an answer was waiting. The other cases must ask exactly once, which
        // also rules out a silent retry.
        EXPECT_EQ(fake.count("/api/client/" + route), c.name == "timeout is no number" ? 0 : 1);
    }

    // No token: nothing is sent. An unreachable platform: curl's words inside the one line.
    FakePlatform fake;
    // The address of a working platform is configured, so the count of 0 below shows that the
    // missing token stopped the command and not a failed connection.
    User tokenless("platform_url: '" + fake.url() + "'\n");
    auto none = tokenless.run({"domains"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out,
              "There is no Ravlin token yet. Run `ravlin login`, or `ravlin token YOUR_TOKEN` with the token "
              "from https://ravlin.tarvimox.de/dashboard.\n");
    EXPECT_EQ(fake.count("/api/client/domains"), 0);

    User away("platform_url: 'http://127.0.0.1:" + std::to_string(closedPort()) + "'\nauth_token: 't-1'\n");
    auto unreachable = away.run({"domains:verify", "x.test"});
    EXPECT_EQ(unreachable.code, 1);
    // Just the beginning is fixed, since the rest of curl's text depends on the port. The count of
    // newlines then makes sure that this text did not add lines of its own.
    EXPECT_EQ(unreachable.out.rfind("Ravlin could not reach the platform: cURL error 7: ", 0), 0u) << unreachable.out;
    EXPECT_EQ(std::count(unreachable.out.begin(), unreachable.out.end(), '\n'), 1) << unreachable.out;

    // The token goes in the clear to this machine only.
    User remote("platform_url: 'http://platform.invalid'\nauth_token: 't-1'\n");
    auto refused = remote.run({"domains"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out,
              "Ravlin could not reach the platform: only https addresses are used: http://platform.invalid/api/\n");
}

// ---- servers, info, publish ----

// The endpoint keyed by server key, as the platform's server list is.
const std::string serverList = R"({"eu-1":{"key":"eu-1","region":"Europe","plan":"pro"},
"free":{"key":"free","region":"Anywhere","plan":"free"},
"caps":{"key":"caps","region":"Nowhere","plan":"Free"},
"elite":{"key":"elite","plan":"\u00e9lite"}})";

// The user's configuration contains the platform's address, so the platform has to be declared
// before the user. It serves a server list with plans spelled in different ways, two known tokens
// and two team domains.
struct InfoFixture {
    FakePlatform fake;
    User user;
    // The token is passed as a whole configuration line rather than a value. That lets a test
    // leave it out with an empty text, which keeps the built-in value, or set it to null with
    // "auth_token: ~".
    explicit InfoFixture(const std::string& token, const std::string& extra = "")
        : user("platform_url: '" + fake.url() + "'\nserver_endpoint: '" + fake.url() + "/api/servers'\n" + token +
               extra) {
        fake.script("/api/servers", {200, serverList});
        fake.setToken("pro-token-1234", true, true);
        fake.setToken("free-token-5678", true, false);
        fake.setTeamDomains(
            R"({"domains":[{"name":"b.team.test","server":"us-1"},{"name":"a.team.test","server":"eu-1"}]})");
    }
};

// The keys of the top object and of each server, as another program reads them.
std::string keyOrder(const std::string& json) {
    // Python keeps the members of a JSON object in the order they were read, so printing the keys
    // shows their order in the output and proves that another parser accepts the text. A missing
    // "servers" member is printed as an empty list.
    std::string file = makeTempDir("json") + "/info.json";
    writeFile(file, json);
    std::string command =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(list(d)); "
        "print([list(s) for s in d.get(\"servers\", [])])' '" +
        file + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // The loop ends at the first read that brings nothing, which is the end of Python's
        // output. If Python cannot read the file its error does not come through this pipe, so the
        // caller sees text that does not match.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The platform's servers are keyed by name, but here they come out as a list, each with an added
// "available" member. The order of the keys is part of what is checked, for the top object as well
// as for the servers.
TEST(InfoCommand, TheJSONTheApplicationReads) {
    InfoFixture paid("auth_token: 'pro-token-1234'\n", "default_server: 'eu-1'\ndefault_domain: 'a.team.test'\n");
    auto full = paid.user.run({"info", "--servers", "--custom-domains", "--json"});
    EXPECT_EQ(full.code, 0) << full.out;
    EXPECT_EQ(full.out, golden("info-pro.json", full.out));
    EXPECT_EQ(
        keyOrder(full.out),
        "['token', 'default_server', 'default_domain', 'plan', 'version', 'latency', 'servers', 'custom_domains']\n"
        "[['key', 'region', 'plan', 'available'], ['key', 'region', 'plan', 'available'], ['key', 'region', "
        "'plan', 'available'], ['key', 'region', 'plan', 'available']]\n");
    // The token was asked of the platform once for all servers.
    EXPECT_EQ(paid.fake.count("/api/client/token"), 1);

    // A token the platform does not know is on the free plan: only the server whose plan is exactly "free" is open.
    InfoFixture unknown("auth_token: 'unknown-token'\n");
    auto servers = unknown.user.run({"info", "--servers", "--json"});
    EXPECT_EQ(servers.code, 0) << servers.out;
    EXPECT_EQ(servers.out, golden("info-unknown-servers.json", servers.out));

    // Without --servers and --custom-domains those two members are absent rather than empty. An
    // unset default domain is still written, as null, so a reader can count on the other members
    // being there.
    auto alone = unknown.user.run({"info", "--json"});
    EXPECT_EQ(alone.code, 0) << alone.out;
    EXPECT_EQ(alone.out, R"({"token":"unknown-token","default_server":"main","default_domain":null,"plan":"free",)"
                         R"("version":"v4.6.0","latency":"999ms"})"
                         "\n");
}

TEST(InfoCommand, TheTableShowsLabelsAndTheMaskedToken) {
    InfoFixture paid("auth_token: 'pro-token-1234'\n");
    auto table = paid.user.run({"info", "--servers", "--custom-domains"});
    EXPECT_EQ(table.code, 0) << table.out;
    EXPECT_EQ(table.out, golden("info-pro-table.txt", table.out));
    // The golden file could be rewritten with a token in it by mistake; this check stands on its
    // own and fails whenever the full token is printed. The JSON output, by contrast, does contain
    // it.
    EXPECT_FALSE(has(table.out, "pro-token-1234")) << table.out;

    // Asking for custom domains on the free plan is not a failure: the table is printed with a
    // notice in their place and the exit code stays 0.
    InfoFixture free("auth_token: 'free-token-5678'\n");
    auto domains = free.user.run({"info", "--custom-domains"});
    EXPECT_EQ(domains.code, 0) << domains.out;
    EXPECT_TRUE(has(domains.out, "Ravlin Free")) << domains.out;
    EXPECT_TRUE(has(domains.out, "Custom domains are not available on the Ravlin Free plan.")) << domains.out;
}

TEST(InfoCommand, ATokenThatIsNoTextFailsBeforeAnyRequestAndPlatformFailuresEndIt) {
    // The built-in token is empty text, which is taken; a null one is not.
    {
        InfoFixture fixture("");
        auto outcome = fixture.user.run({"info", "--json"});
        EXPECT_EQ(outcome.code, 0) << outcome.out;
        EXPECT_TRUE(has(outcome.out, R"({"token":"","default_server":"main")")) << outcome.out;
    }
    {
        InfoFixture fixture("auth_token: ~\n");
        // The wide setting keeps the long exception message on one line. At a narrower width it
        // would be wrapped, and the search for it as one piece of text would fail.
        fixture.user.env.push_back("COLUMNS=200");
        auto outcome = fixture.user.run({"info", "--json"});
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        EXPECT_TRUE(has(outcome.out,
                        "Ravlin\\Client\\Commands\\InfoCommand::getToken(): Return value must be of type "
                        "string, null returned"))
            << outcome.out;
        // The sum is 0 only if neither address was asked, so the type of the token is checked
        // before the program talks to anyone.
        EXPECT_EQ(fixture.fake.count("/api/client/token") + fixture.fake.count("/api/servers"), 0);
    }
    User away("platform_url: 'http://127.0.0.1:" + std::to_string(closedPort()) + "'\nauth_token: 't'\n");
    auto unreachable = away.run({"info", "--json"});
    EXPECT_EQ(unreachable.code, 1) << unreachable.out;
    EXPECT_TRUE(has(unreachable.out, "cURL error 7")) << unreachable.out;
}

// The keys of the endpoint's object stay, unlike in the info command, which lists the servers
// without them. Plans get a capital first letter, also beyond ASCII: "élite" becomes "Élite",
// written as an escape in the JSON. The missing region of "elite" becomes null.
TEST(ServersCommand, KeepsTheEndpointsKeysAndAnUnreachableEndpointIsAnEmptyList) {
    InfoFixture fixture("");
    auto json = fixture.user.run({"servers", "--json"});
    EXPECT_EQ(json.code, 0) << json.out;
    EXPECT_EQ(json.out, R"({"eu-1":{"key":"eu-1","region":"Europe","plan":"Pro"},"free":{"key":"free","region":)"
                        R"("Anywhere","plan":"Free"},"caps":{"key":"caps","region":"Nowhere","plan":"Free"},"elite":)"
                        R"({"key":"elite","region":null,"plan":"\u00c9lite"}})"
                        "\n");
    auto table = fixture.user.run({"servers"});
    EXPECT_EQ(table.code, 0) << table.out;
    EXPECT_EQ(table.out, golden("servers.txt", table.out));

    // Here a refused connection ends with exit code 0 and an empty list, where the info command
    // ends with 1. As there are no keys left to keep, the JSON is an empty list and not an empty
    // object.
    User away("server_endpoint: 'http://127.0.0.1:" + std::to_string(closedPort()) + "/servers'\n");
    auto empty = away.run({"servers"});
    EXPECT_EQ(empty.code, 0) << empty.out;
    EXPECT_EQ(empty.out, golden("servers-unreachable.txt", empty.out));
    auto emptyJSON = away.run({"servers", "--json"});
    EXPECT_EQ(emptyJSON.code, 0);
    EXPECT_EQ(emptyJSON.out, "[]\n");
}

// The three runs build on each other: the first creates the file, the second has to leave the
// user's own text alone, and the third replaces it and has to bring back both the template and the
// owner-only mode.
TEST(PublishCommand, WritesTheTemplateOwnerOnlyAndReplacesItOnlyWithForce) {
    User user("");
    // The User constructor has already made this folder and a configuration file. Both are removed
    // so that publish has to create the folder itself and does not stop at an existing file.
    std::filesystem::remove_all(user.home + "/.ravlin");
    auto first = user.run({"publish"});
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(first.out, "Published ravlin configuration file to: " + user.config() + "\n");
    std::string written = readFile(user.config());
    EXPECT_TRUE(has(written, "default_server:")) << written;
    EXPECT_EQ(modeOf(user.config()), 0600u);

    writeFile(user.config(), "auth_token: 'mine'\n");
    ::chmod(user.config().c_str(), 0644);
    auto second = user.run({"publish"});
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_EQ(second.out, "Ravlin configuration file already exists at " + user.config() + "\n");
    EXPECT_EQ(readFile(user.config()), "auth_token: 'mine'\n");

    auto forced = user.run({"publish", "--force"});
    EXPECT_EQ(forced.code, 0) << forced.out;
    EXPECT_EQ(readFile(user.config()), written);
    EXPECT_EQ(modeOf(user.config()), 0600u);

    // Without a home folder there is nowhere to publish to.
    auto homeless = onPipe({"/usr/bin/env", "-u", "HOME", RAVLIN, "publish"});
    EXPECT_EQ(homeless.code, 1) << homeless.out;
    EXPECT_TRUE(has(homeless.out, "There is no home directory (HOME or USERPROFILE) to publish")) << homeless.out;
}

// ---- Request plugins ----

const std::string pluginNamespace = "Ravlin\\Client\\Logger\\Plugins\\";

// The request_plugins setting as the configuration file lists it.
std::string pluginSetting(const std::vector<std::string>& classes) {
    // Tests compare the whole configuration file with this text, so indentation, quotes and line
    // ends must match what the program writes. It serves both as the starting configuration and as
    // the expected result.
    std::string text = "request_plugins:\n";
    for (const auto& name : classes) text += "  - '" + name + "'\n";
    return text;
}

// The base class writes the configuration first; then the plugins folder gets one custom class
// that the setting does not list. It is therefore known but not active at the start. The fixed
// width keeps the long class names of the table from being broken up.
struct PluginUser : User {
    PluginUser() : User(pluginSetting({pluginNamespace + "GitHubPlugin", pluginNamespace + "StripePlugin"})) {
        env.push_back("COLUMNS=160");
        std::filesystem::create_directories(plugins());
        writeFile(plugins() + "/MyHook.php",
                  "<?php\n\nnamespace Ravlin\\Client\\Logger\\Plugins;\n\nclass MyHook extends "
                  "BasePlugin {}\n");
    }
};

// Runs one user through listing, a refused name and a move to the front. The setting starts with
// GitHub and Stripe; after adding Stripe the file also holds MagicLoginPlugin, so what is written
// is the list of enabled plugins and not just the old setting in a new order.
TEST(PluginCommands, TheTableMarksTheActiveOnesAndAddPutsAClassFirst) {
    PluginUser user;
    auto listed = user.run({"plugins"});
    EXPECT_EQ(listed.code, 0) << listed.out;
    EXPECT_EQ(listed.out, golden("plugins.txt", listed.out));

    // Not a class name with a namespace: a warning and nothing written.
    std::string before = readFile(user.config());
    // A refused name still ends with exit code 0, so a script cannot tell it from success by the
    // code. That is why the file is compared with its earlier content as well.
    auto bare = user.run({"plugins:manage", "--add=MyHook"});
    EXPECT_EQ(bare.code, 0) << bare.out;
    EXPECT_TRUE(has(bare.out,
                    "MyHook is not a fully qualified class name. Please try something line plugins:manage "
                    "--add=Ravlin\\\\Client\\\\Logger\\\\Plugins\\\\MyCustomPlugin."))
        << bare.out;
    EXPECT_EQ(readFile(user.config()), before);

    // A class already in the list moves to the front; the others keep their order.
    auto moved = user.run({"plugins:manage", "--add=" + pluginNamespace + "StripePlugin"});
    EXPECT_EQ(moved.code, 0) << moved.out;
    EXPECT_EQ(moved.out, "");
    EXPECT_EQ(readFile(user.config()),
              pluginSetting({pluginNamespace + "StripePlugin", pluginNamespace + "GitHubPlugin",
                             pluginNamespace + "MagicLoginPlugin"}));

    // A setting the plugin manager cannot read stops all three commands with its error.
    User broken("request_plugins:\n  - ['GitHubPlugin']\n");
    // The setting holds a list where a class name belongs. Listing, managing and making plugins
    // all begin by reading it, so the three fail with the same error, even though make:plugin
    // would otherwise start with a question.
    for (const std::string command : {"plugins", "plugins:manage", "make:plugin"}) {
        SCOPED_TRACE(command);
        auto outcome = broken.run({command});
        EXPECT_EQ(outcome.code, 1) << outcome.out;
        EXPECT_TRUE(has(outcome.out, "In PluginManager.php line 77:")) << outcome.out;
        EXPECT_TRUE(has(outcome.out, "class_exists(): Argument #1 ($class) must be of type string, array given"))
            << outcome.out;
    }
}

TEST(PluginCommands, ChoosingInTheTerminalWritesTheChosenClassesInOrder) {
    PluginUser user;
    TerminalSession session(user.command({"plugins:manage"}), {160, 40});
    // Keys are sent after the prompt has been drawn. Waiting for both the question and the custom
    // plugin makes sure that the whole list is on the screen before the first key.
    ASSERT_TRUE(session.waitFor("Select the plugins you want to enable:")) << session.out;
    ASSERT_TRUE(session.waitFor("MyHook")) << session.out;
    const std::string down = "\x1b[B";
    // GitHub and Stripe are chosen already, as is the magic-login plugin the manager always runs: drop GitHub, take
    // the custom one.
    ASSERT_TRUE(session.press(" ", "◻")) << session.out;
    // Four steps down from the first row reach MyHook. The number depends on how many plugins the
    // list offers before it, so adding a built-in plugin would shift the row and change this
    // count.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(session.press(down, "MyHook")) << session.out;
    ASSERT_TRUE(session.press(" ", "◼")) << session.out;
    session.send("\r");
    auto outcome = session.finish();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "Request plugins have been updated.")) << outcome.out;
    // The prompt answers the ones chosen before in their order, then the new one.
    EXPECT_EQ(readFile(user.config()),
              pluginSetting({pluginNamespace + "StripePlugin", pluginNamespace + "MagicLoginPlugin",
                             pluginNamespace + "MyHook"}));
}

TEST(PluginCommands, MakePluginWritesTheTemplateOnceAndPutsItsClassFirst) {
    PluginUser user;
    // Each call runs the command in a terminal of its own and returns its outcome. The checks
    // inside are EXPECTs, as an ASSERT cannot be used in a function that returns a value.
    auto make = [&] {
        TerminalSession session(user.command({"make:plugin"}), {160, 40});
        EXPECT_TRUE(session.waitFor("What is the name of the plugin?")) << session.out;
        // The name holds a dash and a space, which a PHP class name cannot. Both are dropped, so
        // "My-Plugin 2" becomes class MyPlugin2 in the file MyPlugin2.php, as the path below
        // expects.
        EXPECT_TRUE(session.press("My-Plugin 2", "My-Plugin 2")) << session.out;
        session.send("\r");
        return session.finish();
    };
    auto made = make();
    EXPECT_EQ(made.code, 0) << made.out;
    std::string path = user.plugins() + "/MyPlugin2.php";
    EXPECT_TRUE(has(made.out, "The plugin has been created at " + path + " and added to the configuration."))
        << made.out;
    std::string source = readFile(path);
    EXPECT_EQ(source.rfind(
                  "<?php\n\nnamespace Ravlin\\Client\\Logger\\Plugins;\n\nclass MyPlugin2 extends BasePlugin {\n", 0),
              0u)
        << source;
    EXPECT_TRUE(has(source, "return 'MyPlugin2';")) << source;
    EXPECT_EQ(readFile(user.config()),
              pluginSetting({pluginNamespace + "MyPlugin2", pluginNamespace + "GitHubPlugin",
                             pluginNamespace + "StripePlugin", pluginNamespace + "MagicLoginPlugin"}));
    // The new file is one of the custom plugins now, and active.
    auto listed = user.run({"plugins"});
    // The trailing space makes the match end at the class name, so a longer name with the same
    // beginning is not taken for it. The line is then cut at the next newline, so the check mark
    // is looked for in this row alone.
    std::size_t row = listed.out.find("Plugins\\MyPlugin2 ");
    ASSERT_NE(row, std::string::npos) << listed.out;
    std::string line = listed.out.substr(row, listed.out.find('\n', row) - row);
    EXPECT_TRUE(has(line, "│ Custom  │ ✔      │")) << line;

    // A second time the file is there: it and the setting stay as they are.
    writeFile(path, "<?php // mine\n");
    // The file's text is replaced by hand and the setting is read before the second run. Both have
    // to come through unchanged, so an existing plugin is neither overwritten nor added to the
    // list again.
    std::string setting = readFile(user.config());
    auto again = make();
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_TRUE(has(again.out, "The file at " + path + " already exists.")) << again.out;
    EXPECT_EQ(readFile(path), "<?php // mine\n");
    EXPECT_EQ(readFile(user.config()), setting);

    // A link in the file's place is not followed.
    std::string target = makeTempDir("elsewhere") + "/target.php";
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    auto linked = make();
    EXPECT_EQ(linked.code, 0) << linked.out;
    EXPECT_TRUE(has(linked.out, "already exists.")) << linked.out;
    EXPECT_FALSE(std::filesystem::exists(target));
}

// ---- requests:clear ----

// A store of the request log as the sqlite3 program makes one.
void makeStore(const std::string& path) {
    // The table is created without a condition, which fails when it is already there, so an older
    // store under this name has to go first. The function returns nothing because the ASSERT below
    // needs that.
    std::filesystem::remove(path);
    std::string command = std::string(SQLITE3_CLI) + " '" + path + "' 'create table t(x); insert into t values (1);'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The driver's share in a process of its own: once the tunnel server accepts it, it holds its site's store.
class HoldingShare {
public:
    // Starts the driver, waits for its first line at the tunnel server and answers that it is
    // accepted. The constructor does not wait for the store itself; the test does that with
    // newStore.
    HoldingShare(ravlin::testing::TestServer& server, const std::string& home) {
        std::string port = std::to_string(server.port());
        // Nothing has to listen at the site's address: the share just needs a site to belong to,
        // and no request is sent through it.
        std::string site = "http://127.0.0.1:" + std::to_string(ravlin::testing::freePort());
        std::vector<std::string> args{"/usr/bin/env",
                                      "-i",
                                      "PATH=/usr/bin:/bin",
                                      "HOME=" + home,
                                      "XDG_STATE_HOME=" + home + "/state",
                                      "RAVLIN_CONFIG_FILE=" + home + "/share.yml",
                                      COMMAND_DRIVER,
                                      "share",
                                      port,
                                      site};
        // The share reads its own configuration file, named by RAVLIN_CONFIG_FILE, so it does not
        // depend on the user's. It shares the user's state folder, though, which is what makes its
        // store show up for requests:clear.
        writeFile(home + "/share.yml", "default_server: main\n");
        // These pointers lead into the strings of args, which must neither change nor go away
        // before the process is started. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The process gets an empty input and writes to a file in the home folder, so it cannot
        // block on a full pipe nobody reads. The test prints that file when no store appears.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (home + "/share.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Errors are sent where output already goes. The actions run in the order they were added,
        // so this has to come after output was opened to the file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The client has to speak first: the reply below is sent on connection 1, which is not
        // there until the client has connected and its first line has arrived.
        server.waitEvent("line", 1);
        server.command(ravlin::testing::json{
            {"cmd", "send"},
            {"conn", 1},
            {"line", R"({"event":"authenticated","data":{"subdomain":"demo","server_host":"share.test"}})"}});
    }
    // A failed ASSERT leaves the test early, and the share waits for a signal without end.
    // Stopping it here keeps such a test from leaving a process behind.
    ~HoldingShare() { stop(); }
    void stop() {
        // Besides making a second call harmless, this guard matters for the value -1: kill with -1
        // would signal every process the user may signal. Waiting after the signal means that the
        // process has ended, and let go of its store, when stop returns.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the folder has a site store besides the given ones; its site key.
std::string newStore(const std::string& dir, const std::vector<std::string>& known) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        // The folder may not exist yet; with the error code that gives an empty listing and
        // another round instead of an exception. After 60 seconds without a new store the result
        // is empty text, which the caller checks.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            std::string name = entry.path().filename();
            if (!name.ends_with(".sqlite") || name.starts_with("process-")) continue;
            // Seven is the length of ".sqlite": the 17 characters of "alpha.test.sqlite" leave the
            // 10 of "alpha.test". The suffix was checked above, so the subtraction cannot go below
            // zero.
            std::string key = name.substr(0, name.size() - 7);
            if (std::find(known.begin(), known.end(), key) == known.end()) return key;
        }
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

// Clearing is done by one process while another holds a store. The test goes from wrong options
// through single sites and --all with a running share to the same command after the share has
// ended.
TEST(RequestsClear, DeletesTheChosenStoresAndLeavesTheOneARunningClientHolds) {
    User user("");
    std::string dir = user.home + "/state/ravlin/requests";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    makeStore(dir + "/alpha.test.sqlite");
    auto exists = [&](const std::string& key) { return std::filesystem::exists(dir + "/" + key + ".sqlite"); };

    // Wrong options touch nothing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"requests:clear"}, {"requests:clear", "--all", "--tunnel=alpha.test"}}) {
        auto wrong = user.run(args);
        // Wrong use ends with code 2, while a site without requests or a store in use ends with 1,
        // so a script can tell them apart. Giving no option and giving both are treated alike.
        EXPECT_EQ(wrong.code, 2) << wrong.out;
        EXPECT_EQ(wrong.out, "Pass --tunnel=<host> for one site, or --all for every site.\n");
    }
    EXPECT_TRUE(exists("alpha.test"));

    // The tunnel server is declared before the share and so is destroyed after it; the client is
    // stopped while its server is still there.
    ravlin::testing::TestServer server;
    HoldingShare share(server, user.home);
    // The key of the running share is taken from the file it made instead of being worked out
    // here, so the test does not depend on how that name is formed.
    std::string held = newStore(dir, {"alpha.test"});
    ASSERT_FALSE(held.empty()) << readFile(user.home + "/share.out");
    // The share has swept the folder as it started (these stores are not ones it would keep): the other stores come
    // now.
    for (const char* site : {"alpha.test", "beta.test", "gamma.test"}) makeStore(dir + "/" + site + ".sqlite");
    makeStore(dir + "/process-4242.sqlite");
    const std::string heldLine = "An Ravlin process that is still running keeps the requests of " + held +
                                 ". Clear them in its dashboard, or stop it first.\n";

    struct Step {
        std::string option;
        int code;
        std::string out;
    };
    // The steps run in this order on the same folder. The first deletes alpha.test, which is why
    // the second no longer finds it. The last removes beta.test and gamma.test and reports 2
    // sites: the process store goes too but is not counted, and the held one turns the code into 1
    // without stopping the others.
    const Step steps[] = {
        // A URL comes down to its lower-case host.
        {"--tunnel=https://Alpha.TEST:8443/some/path", 0, "Deleted the requests kept for alpha.test.\n"},
        {"--tunnel=alpha.test", 1,
         "No requests are kept for alpha.test. Requests are kept for: beta.test, " + held + ", gamma.test.\n"},
        {"--tunnel=", 1, "No requests are kept for . Requests are kept for: beta.test, " + held + ", gamma.test.\n"},
        {"--tunnel=" + held, 1, heldLine},
        {"--all", 1, heldLine + "Deleted the requests kept for 2 sites.\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.option);
        auto outcome = user.run({"requests:clear", step.option});
        EXPECT_EQ(outcome.code, step.code) << outcome.out;
        EXPECT_EQ(outcome.out, step.out);
    }
    EXPECT_TRUE(exists(held));
    EXPECT_FALSE(exists("beta.test") || exists("gamma.test") || exists("process-4242"));

    // Once the client has ended its store can go.
    share.stop();
    // The store may already be gone once the client has ended, so the deletion is checked just
    // when there is something to delete. Either way the folder holds no site store afterwards.
    if (exists(held)) {
        auto last = user.run({"requests:clear", "--all"});
        EXPECT_EQ(last.code, 0) << last.out;
        EXPECT_EQ(last.out, "Deleted the requests kept for 1 site.\n");
    }
    // With nothing left, --all succeeds with code 0, whereas naming a site without requests ended
    // with 1 above.
    auto none = user.run({"requests:clear", "--all"});
    EXPECT_EQ(none.code, 0) << none.out;
    EXPECT_EQ(none.out, "No requests are kept.\n");
}

}  // namespace
