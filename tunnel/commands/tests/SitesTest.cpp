// Site detection from the application's site-tool folder, and the share commands' own helpers, in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempHome.h"
#include "tunnel/commands/Entry.h"
#include "tunnel/commands/Share.h"
#include "tunnel/commands/Sites.h"
#include "tunnel/commands/tests/support/CommandFixture.h"

namespace ravlin::commands {
namespace {

using plix::testing::makeTempDir;
using plix::testing::writeFile;
namespace fs = std::filesystem;

struct Fixture : testing::CommandFixture {
    std::string tool = home + "/data/Plix/config/tessik";

    Fixture() : CommandFixture(console::VerbosityVerbose) { rt.Termwind.Width = 400; }
};

TEST(Sites, WithoutAnyConfigurationTheDefaultsApply) {
    Fixture f;
    sites s(f.command);
    s.loadConfigurationFiles();
    // The stand-alone installation's folder, when the application's is missing.
    EXPECT_EQ(s.path, f.home + "/.config/tessik");
    EXPECT_FALSE(s.config);
    EXPECT_EQ(s.detectTld(), "test");
    EXPECT_EQ(s.detectProtocol("blog.test"), "http://");
    EXPECT_FALSE(s.detectSharedSitePathFromHostname("http://blog.test"));
    EXPECT_TRUE(f.shows("No Plix/Tessik configuration file found - skipping...")) << f.written;

    f.config->Set("ravlin.default_tld", php::Value("local"));
    f.config->Set("ravlin.default_https", php::Value("1"));
    EXPECT_EQ(s.detectTld(), "local");
    EXPECT_EQ(s.detectProtocol("blog.local"), "https://");
}

TEST(Sites, TheApplicationsFolderGivesTldCertificatesLinksAndParkedSites) {
    Fixture f;
    std::string parked = makeTempDir("parked");
    fs::create_directories(parked + "/blog/public");
    fs::create_directories(parked + "/other");
    fs::create_directories(f.tool + "/Certificates");
    fs::create_directories(f.tool + "/Sites");
    writeFile(f.tool + "/config.json", R"({"tld":"dev","paths":[")" + parked + R"(","/no/such/folder"]})");
    writeFile(f.tool + "/Certificates/secure.dev.crt", "x");
    std::string checkout = makeTempDir("checkout");
    fs::create_symlink(checkout, f.tool + "/Sites/shop");
    // A target that differs by a trailing slash is another folder.
    fs::create_symlink(checkout + "/", f.tool + "/Sites/alpha");
    ASSERT_EQ(::chdir(checkout.c_str()), 0);

    sites s(f.command);
    s.loadConfigurationFiles();
    EXPECT_EQ(s.path, f.tool);
    EXPECT_EQ(s.detectTld(), "dev");
    EXPECT_EQ(s.detectProtocol("secure.dev"), "https://");
    EXPECT_EQ(s.detectProtocol("plain.dev"), "http://");
    EXPECT_EQ(s.detectSharedSiteNameFromCwd(), "shop");
    EXPECT_TRUE(f.shows("Found linked site " + f.tool + "/Sites/shop")) << f.written;
    EXPECT_EQ(s.detectSharedSitePathFromHostname("http://blog.dev:8080"), fs::canonical(parked + "/blog").string());
    EXPECT_EQ(s.detectSharedSitePathFromHostname("https://missing.dev"), std::nullopt);
    // Another top-level domain, or a bare name, names no site.
    EXPECT_EQ(s.detectSharedSitePathFromHostname("http://blog.test"), std::nullopt);
    EXPECT_EQ(s.detectSharedSitePathFromHostname("blog"), std::nullopt);
    EXPECT_TRUE(f.shows("Detected Tessik config path: " + f.tool)) << f.written;
    EXPECT_TRUE(f.shows("JSON errors: No error")) << f.written;

    // Not linked: the folder's own name.
    std::string plain = makeTempDir("plainsite");
    ASSERT_EQ(::chdir(plain.c_str()), 0);
    EXPECT_EQ(s.detectSharedSiteNameFromCwd(), fs::path(plain).filename().string());
}

TEST(Sites, UnusualConfigurationFilesFallBack) {
    struct Case {
        std::string content, error;
        bool config;
        std::string tld;
    } cases[] = {
        {"", "Syntax error", false, "test"},
        {"{broken", "Syntax error", false, "test"},
        {"\"text\"", "No error", false, "test"},
        {"\xFF\xFE{}", "Malformed UTF-8 characters, possibly incorrectly encoded", false, "test"},
        // A list is a configuration keyed 0, 1, ... without a tld.
        {R"(["a","b"])", "No error", true, "test"},
        {R"({"tld":"box"})", "No error", true, "box"},
        // Present but empty: the default.
        {"{}", "No error", true, "test"},
    };
    for (const auto& c : cases) {
        Fixture f;
        fs::create_directories(f.tool);
        writeFile(f.tool + "/config.json", c.content);
        sites s(f.command);
        s.loadConfigurationFiles();
        EXPECT_EQ(bool(s.config), c.config) << c.content;
        EXPECT_TRUE(f.shows("JSON errors: " + c.error)) << c.content << f.written;
        EXPECT_EQ(s.detectTld(), c.tld) << c.content;
        if (c.content == R"(["a","b"])") {
            ASSERT_TRUE(s.config);
            EXPECT_EQ(s.config->keys(), (std::vector<std::string>{"0", "1"}));
        }
    }
}

TEST(Sites, ScandirSortsByBytesAndSkipsTheFinderFile) {
    std::string dir = makeTempDir("scan");
    for (const char* name : {"b", "B", ".DS_Store", "a", "_x"}) writeFile(dir + "/" + name, "");
    EXPECT_EQ(scandir(dir), (std::vector<std::string>{".", "..", "B", "_x", "a", "b"}));
    EXPECT_TRUE(scandir(dir + "/missing").empty());
}

TEST(ShareHelpers, SubdomainsFromHosts) {
    struct Case {
        std::string host, subdomain;
    } cases[] = {
        {"http://blog.test", "blog"},
        {"https://blog.test", "blog"},
        {"blog:8080", "blog"},
        {"blog.test:8080", "blog"},
        {"http://blog.test:8080", "blog"},
        {"https://my.site.test", "mysite"},
        {"http://My_Shop.test", "my-shop"},
        {"http://Über Größe.test", "uber-grosse"},
        {"http://127.0.0.1:8000", "12700"},
        {"localhost", "localhost"},
    };
    for (const auto& c : cases) EXPECT_EQ(subdomainFromHost(c.host), c.subdomain) << c.host;
}

TEST(ShareHelpers, TheLanOptionTakesAPortOrNothing) {
    struct Case {
        std::optional<std::string> value;
        bool ok, on;
        int port;
    } cases[] = {
        {std::nullopt, true, false, 0}, {"", true, true, 0},      {"8080", true, true, 8080},
        {"65535", true, true, 65535},   {"1", true, true, 1},     {"65536", false, false, 0},
        {"0", false, false, 0},         {"abc", false, false, 0}, {"-1", false, false, 0},
        {"123456", false, false, 0},
    };
    for (const auto& c : cases) {
        lanOption = c.value;
        auto [lan, err] = lanSetting();
        EXPECT_EQ(!err, c.ok) << c.value.value_or("<absent>");
        if (err) {
            EXPECT_EQ(consoleException(*err).Message, "The --lan option takes a port number, like --lan=8080.");
            EXPECT_EQ(consoleException(*err).Class, "InvalidArgumentException");
            continue;
        }
        EXPECT_EQ(lan.on, c.on);
        EXPECT_EQ(lan.port, c.port);
    }
    lanOption.reset();
}

TEST(ShareHelpers, ThePortArgumentOrPhpsTypeError) {
    EXPECT_EQ(portArgument(php::Value(std::int64_t(8000))).first, 8000);
    EXPECT_EQ(portArgument(php::Value("3306")).first, 3306);
    struct Case {
        php::Value value;
        std::string type;
    } cases[] = {{php::Value("abc"), "string"}, {php::Value(), "null"}, {php::Value(php::List{}), "array"}};
    for (const auto& c : cases) {
        auto [port, err] = portArgument(c.value);
        ASSERT_TRUE(err) << c.type;
        auto e = consoleException(*err);
        EXPECT_EQ(e.Class, "TypeError");
        EXPECT_EQ(e.Message, "Ravlin\\Client\\Factory::sharePort(): Argument #1 ($port) must be of type int, " +
                                 c.type + " given, called in app/Commands/SharePortCommand.php on line 35");
        EXPECT_EQ(e.File, "Factory.php");
        EXPECT_EQ(e.Line, 154);
    }
}

TEST(ShareHelpers, ProjectSettingsOfShareCwd) {
    struct Case {
        std::map<std::string, php::Value> settings, options;
        std::string host, subdomain, basicAuth;
    } cases[] = {
        // Nothing set: the detected site, its name with dashes for dots.
        {{}, {}, "https://my.shop.test", "my-shop", ""},
        // The project file's URL and subdomain; a command-line host never stays.
        {{{"ravlin.local_url", php::Value("http://localhost:8000")}, {"ravlin.subdomain", php::Value("front")}},
         {},
         "http://localhost:8000",
         "front",
         ""},
        // A subdomain option wins; "0" is not one.
        {{{"ravlin.subdomain", php::Value("front")}},
         {{"subdomain", php::Value("mine")}},
         "https://my.shop.test",
         "mine",
         ""},
        {{{"ravlin.subdomain", php::Value("front")}},
         {{"subdomain", php::Value("0")}},
         "https://my.shop.test",
         "front",
         ""},
        // Basic auth needs both parts; an option wins.
        {{{"ravlin.basic_auth.username", php::Value("admin")}, {"ravlin.basic_auth.password", php::Value("pw")}},
         {},
         "https://my.shop.test",
         "my-shop",
         "admin:pw"},
        {{{"ravlin.basic_auth.username", php::Value("admin")}}, {}, "https://my.shop.test", "my-shop", ""},
        {{{"ravlin.basic_auth.username", php::Value("admin")}, {"ravlin.basic_auth.password", php::Value("pw")}},
         {{"basicAuth", php::Value("me:mine")}},
         "https://my.shop.test",
         "my-shop",
         "me:mine"},
    };
    for (const auto& c : cases) {
        testing::FakeInput input;
        input.options = c.options;
        input.arguments["host"] = php::Value("http://ignored.test");
        applyProjectSettings(
            input,
            [&](const std::string& key) {
                auto it = c.settings.find(key);
                return it == c.settings.end() ? php::Value() : it->second;
            },
            "my.shop", "https://my.shop.test");
        EXPECT_EQ(php::ToString(input.Argument("host")), c.host);
        EXPECT_EQ(php::ToString(input.Option("subdomain")), c.subdomain);
        EXPECT_EQ(php::ToString(input.Option("basicAuth")), c.basicAuth);
    }
    EXPECT_EQ(maskBasicAuth("admin:secret"), "admin:********");
    EXPECT_EQ(maskBasicAuth(""), "");
}

}  // namespace
}  // namespace ravlin::commands
