// Server selection, the account set-up after a new token and the token helpers, in process: the platform is the
// loopback fake, questions and nested commands are recorded.
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"
#include "tunnel/commands/Account.h"
#include "tunnel/commands/Platform.h"
#include "tunnel/commands/ServerSetup.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/commands/tests/support/CommandFixture.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {
namespace {

using testing::FakePlatform;
using testing::ScriptedHTTP;

using testing::FakeInput;

// Records every question and answers selects with the next scripted key.
struct FakePrompter : Prompter {
    struct Asked {
        std::string label;
        std::vector<Option> options;
        std::optional<std::string> defaultKey;
    };
    std::vector<Asked> asked;
    std::vector<std::string> answers;
    std::pair<bool, Result> Confirm(const std::string&, bool d, const std::string&) override { return {d, {}}; }
    std::pair<std::vector<std::string>, Result> MultiSelect(const std::string&, const std::vector<Option>&,
                                                            const std::vector<std::string>& d) override {
        return {d, {}};
    }
    std::pair<std::string, Result> Select(const std::string& label, const std::vector<Option>& options,
                                          const std::optional<std::string>& defaultKey, const std::string&) override {
        asked.push_back({label, options, defaultKey});
        std::string answer = answers.empty() ? "" : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return {answer, {}};
    }
    php::Value Spin(const std::string&, const std::function<php::Value()>& work) override { return work(); }
    std::pair<std::string, Result> Text(const std::string&, const std::string&, bool) override { return {"", {}}; }
};

struct FakeTolvane : Tolvane {
    std::vector<std::pair<std::string, std::map<std::string, php::Value>>> calls;
    CallResult Call(const std::string& line, const std::map<std::string, php::Value>& parameters) override {
        calls.emplace_back(line, parameters);
        return {0, "", std::nullopt};
    }
    [[noreturn]] void Fail(const std::string& message) override { throw std::runtime_error(message); }
    int Run(const std::string& name, const std::map<std::string, php::Value>& parameters) override {
        calls.emplace_back(name, parameters);
        return 0;
    }
    // Each call as its name and its parameters in order, "name a=b --c=d".
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& [line, parameters] : calls) {
            std::string text = line;
            for (const auto& [k, v] : parameters) text += " " + k + "=" + php::ToString(v);
            out.push_back(text);
        }
        return out;
    }
};

struct Fixture : testing::CommandFixture {
    std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();
    std::shared_ptr<FakeTolvane> nested = std::make_shared<FakeTolvane>();

    Fixture() {
        forgetPlatformAnswers();
        command.Prompts = prompts;
        command.Tolvane = nested;
    }
};

std::string message(const Result& r) { return r ? consoleException(*r).Message : ""; }

TEST(ServerSelection, HostAndPortComeFromTheOptionTheSettingOrTheEndpoint) {
    std::atomic<int> asked{0};
    ScriptedHTTP endpoint([&](int fd, const std::string&) {
        ++asked;
        std::string body = R"({"eu-1":{"key":"eu-1","host":"eu-1.remote.test","port":8443},"":{"host":"empty.test"}})";
        ScriptedHTTP::reply(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Fixture f;
    f.config->Set("ravlin.server_endpoint", php::Value(endpoint.url("/servers")));
    f.config->Set("ravlin.servers", php::Value(php::Object{{"main", php::Object{{"host", "main.test"}, {"port", 443}}},
                                                           {"eu-1", php::Object{{"host", "eu-1.local.test"}}}}));
    f.config->Set("ravlin.default_server", php::Value("main"));
    struct Case {
        std::map<std::string, php::Value> options;
        std::string host;
        std::string port;
    };
    const Case cases[] = {
        {{}, "main.test", "443"},
        // 0 and the empty string are no host: the configured one counts.
        {{{"server-host", "0"}, {"server-port", ""}}, "main.test", "443"},
        {{{"server-host", "given.test"}, {"server-port", "9000"}}, "given.test", "9000"},
        // A configured host without a port: the port comes from the endpoint.
        {{{"server", "eu-1"}}, "eu-1.local.test", "8443"},
        // The empty --server is the empty key, not the default server.
        {{{"server", ""}}, "empty.test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        f.input.options = c.options;
        auto [host, hostError] = serverHost(f.command);
        EXPECT_FALSE(hostError) << message(hostError);
        EXPECT_EQ(php::ToString(host), c.host);
        auto [port, portError] = serverPort(f.command);
        if (c.port.empty()) {
            EXPECT_EQ(message(portError), "No such server .");
            EXPECT_EQ(consoleException(*portError).Line, 117);
        } else {
            EXPECT_EQ(php::ToString(port), c.port);
        }
    }
    EXPECT_GT(asked.load(), 0);

    // No servers configured at all: the built-in host and port, nothing asked.
    Fixture bare;
    bare.config->Set("ravlin.servers", php::Value());
    EXPECT_EQ(php::ToString(serverHost(bare.command).first), defaultTunnelHost);
    EXPECT_EQ(php::ToString(serverPort(bare.command).first), "443");
}

TEST(ServerSelection, AnUnreachableEndpointNamesTheServer) {
    int port = 0;
    ::close(testing::loopbackListener(port));
    Fixture f;
    f.config->Set("ravlin.server_endpoint", php::Value("http://127.0.0.1:" + std::to_string(port) + "/servers"));
    f.input.options = {{"server", "eu-1"}};
    auto [host, err] = serverHost(f.command);
    ASSERT_TRUE(err);
    auto e = consoleException(*err);
    EXPECT_EQ(e.Class, "Ravlin\\Client\\Exceptions\\InvalidServerProvided");
    EXPECT_EQ(e.Message, "No such server eu-1.");
    EXPECT_EQ(e.File, "ServerAwareCommand.php");
    EXPECT_EQ(e.Line, 107);
}

TEST(ServerSelection, HostAndPortAsPhpParameters) {
    const std::string portError = "Ravlin\\Client\\Factory::setPort(): Argument #1 ($port) must be of type int, ";
    const std::tuple<php::Value, std::int64_t, std::string> ports[] = {
        {8080, 8080, ""},
        {" 8080 \n", 8080, ""},
        {"8080.9", 8080, ""},
        {8080.9, 8080, ""},
        {"-12", -12, ""},
        {"1e3", 1000, ""},
        {true, 1, ""},
        {false, 0, ""},
        {"0x50", 0, "string"},
        {"1e400", 0, "string"},
        {"abc", 0, "string"},
        {"", 0, "string"},
        {"INF", 0, "string"},
        {php::Value(), 0, "null"},
        {php::List{1}, 0, "array"},
        {php::Object{{"a", 1}}, 0, "array"},
    };
    for (const auto& [value, expected, kind] : ports) {
        SCOPED_TRACE(php::ToString(value));
        auto [port, err] = portParameter(value, "ShareCommand.php", 113);
        if (kind.empty()) {
            EXPECT_FALSE(err);
            EXPECT_EQ(port, expected);
            continue;
        }
        ASSERT_TRUE(err);
        auto e = consoleException(*err);
        EXPECT_EQ(e.Class, "TypeError");
        EXPECT_EQ(e.Message, portError + kind + " given, called in app/Commands/ShareCommand.php on line 113");
        EXPECT_EQ(e.File, "Factory.php");
        EXPECT_EQ(e.Line, 71);
    }
    EXPECT_EQ(hostParameter(5, "ShareCommand.php", 112).first, "5");
    EXPECT_EQ(hostParameter(true, "ShareCommand.php", 112).first, "1");
    auto [none, err] = hostParameter(php::Value(), "SharePortCommand.php", 31);
    EXPECT_EQ(message(err),
              "Ravlin\\Client\\Factory::setHost(): Argument #1 ($host) must be of type string, null "
              "given, called in app/Commands/SharePortCommand.php on line 31");
    EXPECT_EQ(consoleException(*err).Line, 64);
    EXPECT_EQ(intString("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(intString("9223372036854775808"), std::nullopt);
}

TEST(AccountSetUp, AFreeAccountGetsTheFreeServerAndNoDomain) {
    FakePlatform fake;
    fake.setToken("free-token", true, false);
    Fixture f;
    f.config->Set("ravlin.platform_url", php::Value(fake.url()));
    EXPECT_FALSE(setUpProToken(f.command, "free-token"));
    EXPECT_EQ(f.nested->lines(),
              (std::vector<std::string>{"default-server free", "default-domain:clear --no-interaction=1"}));
    EXPECT_TRUE(f.prompts->asked.empty());
    EXPECT_TRUE(f.shows("Default Server"));
}

TEST(AccountSetUp, APaidAccountUsesTheClosestServerOrIsAsked) {
    FakePlatform fake;
    fake.setToken("pro", true, true);
    fake.setTeamDomains(R"({"domains":[]})");
    {
        // No team domains: the nearest server is taken without a question.
        Fixture f;
        f.config->Set("ravlin.platform_url", php::Value(fake.url()));
        EXPECT_FALSE(setUpProToken(f.command, "pro"));
        EXPECT_TRUE(f.prompts->asked.empty());
        EXPECT_EQ(f.nested->lines(),
                  (std::vector<std::string>{"default-server server=eu-1", "default-domain:clear --no-interaction=1"}));
        EXPECT_TRUE(f.shows("Using the server nearest to you: eu-1 (Europe)."));
    }
    {
        // Asked always: the closest server is the preselection.
        Fixture f;
        f.config->Set("ravlin.platform_url", php::Value(fake.url()));
        f.prompts->answers = {"us-1"};
        EXPECT_FALSE(setUpDefaultServer(f.command, "pro", true));
        ASSERT_EQ(f.prompts->asked.size(), 1u);
        EXPECT_EQ(f.prompts->asked[0].defaultKey, "eu-1");
        ASSERT_EQ(f.prompts->asked[0].options.size(), 2u);
        EXPECT_EQ(f.prompts->asked[0].options[1].Label, "[us-1] US East");
        EXPECT_EQ(f.nested->lines()[0], "default-server server=us-1");
    }
    {
        // No closest server: asked even when not asked always; an answer of "0" changes nothing.
        forgetPlatformAnswers();
        fake.setNetwork(R"({"closest_server":{},"servers":[{"key":"eu-1","region":"Europe"}]})");
        Fixture f;
        f.config->Set("ravlin.platform_url", php::Value(fake.url()));
        f.prompts->answers = {"0"};
        EXPECT_FALSE(setUpDefaultServer(f.command, "pro", false));
        ASSERT_EQ(f.prompts->asked.size(), 1u);
        EXPECT_EQ(f.prompts->asked[0].defaultKey, std::nullopt);
        EXPECT_TRUE(f.nested->calls.empty());
    }
}

TEST(AccountSetUp, ADefaultDomainTakesTheServerOfTheFirstDomainOfThatName) {
    FakePlatform fake;
    fake.setToken("pro", true, true);
    fake.setTeamDomains(R"({"domains":[{"name":"a.test","server":"eu-1"},{"name":"a.test","server":"us-1"}]})");
    Fixture f;
    f.config->Set("ravlin.platform_url", php::Value(fake.url()));
    f.prompts->answers = {"a.test"};
    EXPECT_FALSE(setUpProToken(f.command, "pro"));
    ASSERT_EQ(f.prompts->asked.size(), 1u);
    EXPECT_EQ(f.prompts->asked[0].options[0].Key, "__none__");
    EXPECT_EQ(f.prompts->asked[0].options[1].Label, "a.test [eu-1]");
    EXPECT_EQ(f.nested->lines(), (std::vector<std::string>{"default-domain --server=eu-1 domain=a.test"}));

    Fixture none;
    none.config->Set("ravlin.platform_url", php::Value(fake.url()));
    none.prompts->answers = {"__none__"};
    EXPECT_FALSE(setUpDefaultDomain(none.command, "pro"));
    EXPECT_EQ(none.nested->lines(), (std::vector<std::string>{"default-domain:clear"}));

    // Platform errors end the set-up before anything changes.
    int closed = 0;
    ::close(testing::loopbackListener(closed));
    Fixture broken;
    broken.config->Set("ravlin.platform_url", php::Value("http://127.0.0.1:" + std::to_string(closed)));
    EXPECT_TRUE(setUpProToken(broken.command, "pro"));
    EXPECT_TRUE(broken.nested->calls.empty());
}

TEST(AccountSetUp, NothingHappensWithoutAPlatform) {
    Fixture f;
    f.config->Set("ravlin.platform_url", php::Value(""));
    EXPECT_FALSE(setUpProToken(f.command, "t"));
    EXPECT_FALSE(setUpDefaultServer(f.command, "t", true));
    EXPECT_FALSE(setUpDefaultDomain(f.command, "t"));
    EXPECT_TRUE(f.written.empty());
}

TEST(SignIn, TheTokenOfACompletedSignIn) {
    struct Case {
        const char* answer;
        std::optional<std::string> token;
        std::vector<std::string> labels;  // the choices offered, when asked
    };
    const Case cases[] = {
        {R"({"status":"completed","token":"own"})", "own", {}},
        {R"({"status":"completed","teams":[{"token":"t1","name":"One"}],"token":"own"})", "t1", {}},
        // One team without a token: the answer's own token.
        {R"({"status":"completed","teams":[{"name":"One"}],"token":"own"})", "own", {}},
        {R"({"status":"completed","teams":{"x":{"token":"t1"}}})", std::nullopt, {}},
        {R"({"status":"completed"})", std::nullopt, {}},
        // Two teams sharing a token: one choice, labelled by the later team.
        {R"({"teams":[{"token":"t","name":"Old","is_pro":true},{"token":"t","name":"New"}]})",
         "picked",
         {"New [Free]"}},
        {R"({"teams":{"a":{"token":"a","is_pro":1},"b":{"token":"","name":"Skipped"},"c":{"token":"c","name":"C"}}})",
         "picked",
         {"Unknown Team [Pro]", "C [Free]"}},
        {R"({"teams":[{"token":""},{"name":"none"}],"token":"own"})", "own", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Fixture f;
        f.prompts->answers = {"picked"};
        auto [token, err] = resolveTokenFromLoginResponse(f.command, *php::JSONDecodeAssoc(c.answer));
        EXPECT_FALSE(err);
        EXPECT_EQ(token, c.token);
        std::vector<std::string> labels;
        for (const auto& asked : f.prompts->asked)
            for (const auto& o : asked.options) labels.push_back(o.Label);
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(SignIn, PollingStopsOnCompletedOrExpiredAndIgnoresOtherAnswers) {
    FakePlatform fake;
    polling().interval = std::chrono::milliseconds(1);
    const std::string base = fake.url() + "/api/client/device-auth/";
    using Reply = FakePlatform::Reply;
    fake.sequence("/api/client/device-auth/status",
                  {Reply{200, R"({"status":"pending"})"}, Reply{500, "oops"}, Reply{200, R"({"status":1})"},
                   Reply{200, "not json"}, Reply{200, R"({"status":"completed","token":"tok"})"}});
    auto done = pollForAuthentication(base, "dev-1");
    ASSERT_TRUE(done);
    EXPECT_EQ(arrGet(*done, "token"), php::Value("tok"));
    EXPECT_EQ(fake.count("/api/client/device-auth/status"), 5);
    EXPECT_EQ(fake.bodies("/api/client/device-auth/status")[0], R"({"device_code":"dev-1"})");

    FakePlatform expiring;
    expiring.sequence("/api/client/device-auth/status", {Reply{200, R"({"status":"expired"})"}});
    EXPECT_FALSE(pollForAuthentication(expiring.url() + "/api/client/device-auth/", "d"));
    EXPECT_EQ(expiring.count("/api/client/device-auth/status"), 1);

    FakePlatform pending;
    pending.sequence("/api/client/device-auth/status", {Reply{200, R"({"status":"pending"})"}});
    polling().attempts = 7;
    EXPECT_FALSE(pollForAuthentication(pending.url() + "/api/client/device-auth/", "d"));
    EXPECT_EQ(pending.count("/api/client/device-auth/status"), 7);
    polling() = loginPolling{};
}

TEST(SignIn, TheFirstRunCheckExplainsWhereNoBrowserSignInCanRun) {
    auto previous = stdinIsTerminal;
    stdinIsTerminal = [] { return false; };
    Fixture f;
    EXPECT_TRUE(ensureRavlinSetup(f.command, php::Value("given")));
    f.config->Set("ravlin.auth_token", php::Value("configured"));
    EXPECT_TRUE(ensureRavlinSetup(f.command, php::Value()));
    f.config->Set("ravlin.auth_token", php::Value("0"));
    EXPECT_FALSE(ensureRavlinSetup(f.command, php::Value("")));
    EXPECT_TRUE(f.shows("There is no Ravlin token yet, and logging in needs a terminal.")) << f.written;
    // Scripted runs never start a sign-in, also on a terminal.
    stdinIsTerminal = [] { return true; };
    Fixture scripted;
    scripted.input.options = {{"no-interaction", true}};
    EXPECT_FALSE(ensureRavlinSetup(scripted.command, php::Value()));
    EXPECT_TRUE(scripted.shows("Run `ravlin token YOUR_TOKEN` or pass --auth=YOUR_TOKEN.")) << scripted.written;
    stdinIsTerminal = previous;
}

TEST(TokenHelpers, MaskingShowsOnlyTheLastFourCodePoints) {
    EXPECT_EQ(maskToken("abcdefgh"), "****efgh");
    EXPECT_EQ(maskToken("abc"), "***");
    EXPECT_EQ(maskToken("abcd"), "****");
    EXPECT_EQ(maskToken(""), "");
    EXPECT_EQ(maskToken("äöüßxyz1"), "****xyz1");
    EXPECT_EQ(maskToken("xäöüß"), "*äöüß");
}

TEST(TokenHelpers, PreviousSetupRowsAndOffsets) {
    auto rows = [](const char* json) {
        auto [table, err] = previousSetupTable(php::JSONDecodeAssoc(json).value_or(php::Value()));
        std::vector<std::string> out;
        for (const auto& row : table) out.push_back(row.Key + "=" + row.Value);
        if (err) out.push_back(consoleException(*err).Class + ": " + consoleException(*err).Message);
        return out;
    };
    EXPECT_EQ(rows(R"({"token":"abcdefgh","plan":"pro","default_domain":null})"),
              (std::vector<std::string>{"Token=****efgh", "Plan=Ravlin Pro", "Default Domain=None"}));
    EXPECT_EQ(rows(R"(["free",2])"), (std::vector<std::string>{"0=Ravlin Free", "1=2"}));
    EXPECT_EQ(rows("not json"), std::vector<std::string>{});
    EXPECT_EQ(rows("5"), (std::vector<std::string>{"0=5"}));
    // Two keys with one label share a row: the first fixes its place, the later its value.
    EXPECT_EQ(rows(R"({"plan":"a","x":1,"Plan":"b"})"), (std::vector<std::string>{"Plan=b", "x=1"}));
    EXPECT_EQ(rows(R"({"token":{"nested":1}})").back(),
              "TypeError: Ravlin\\Common\\lineTableLabel(): Argument #1 ($key) must be of type ?string, array given, "
              "called in app/Commands/RollbackTokenCommand.php on line 47");

    const std::pair<php::Value, std::string> offsets[] = {
        {php::Object{{"token", "t"}}, ""},
        {php::Object{{"other", 1}}, "ErrorException: Undefined array key \"token\""},
        {php::List{1}, "ErrorException: Undefined array key \"token\""},
        {php::Value("text"), "TypeError: Cannot access offset of type string on string"},
        {php::Value(), "ErrorException: Trying to access array offset on null"},
        {php::Value(false), "ErrorException: Trying to access array offset on false"},
        {php::Value(3), "ErrorException: Trying to access array offset on int"},
        {php::Value(1.5), "ErrorException: Trying to access array offset on float"},
    };
    for (const auto& [value, expected] : offsets) {
        auto [member, err] = arrayOffset(value, "token", "RollbackTokenCommand.php", 58);
        if (expected.empty()) {
            EXPECT_EQ(member, php::Value("t"));
            continue;
        }
        ASSERT_TRUE(err) << expected;
        auto e = consoleException(*err);
        EXPECT_EQ(e.Class + ": " + e.Message, expected);
        EXPECT_EQ(e.File, "RollbackTokenCommand.php");
        EXPECT_EQ(e.Line, 58);
    }
}

}  // namespace
}  // namespace ravlin::commands
