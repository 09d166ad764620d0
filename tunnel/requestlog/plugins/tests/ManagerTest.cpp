#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/UnprivilegedRun.h"
#include "tunnel/requestlog/plugins/Manager.h"

namespace ravlin::plugins {
namespace {

namespace fs = std::filesystem;
using php::List;
using php::Object;
using php::Value;
using strings = std::vector<std::string>;

const std::string ns = "Ravlin\\Client\\Logger\\Plugins\\";
const std::string stripe = ns + "StripePlugin", github = ns + "GitHubPlugin", paddle = ns + "PaddleBillingPlugin",
                  magic = ns + "MagicLoginPlugin";

struct Home {
    fs::path path;
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "plugin-manager-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Home() {
        std::error_code ec;
        fs::permissions(path / ".ravlin/plugins", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    fs::path plugins() const { return path / ".ravlin/plugins"; }
    void file(const std::string& name, const std::string& text) const {
        fs::create_directories(plugins());
        std::ofstream(plugins() / name) << text;
    }
};

TEST(PluginManagerTest, SettingShapes) {
    Home home;
    home.file("Custom.php", "<?php namespace Ravlin\\Client\\Logger\\Plugins; class Custom extends BasePlugin {}");
    struct Case {
        const char* what;
        Value setting;
        strings config, enabled, unsupported;
    };
    const Case cases[] = {
        {"default", List{paddle, github, magic}, {paddle, github, magic}, {paddle, github, magic}, {}},
        {"magic login appended", List{stripe, github}, {stripe, github, magic}, {stripe, github, magic}, {}},
        {"lower-case magic login runs twice",
         List{"ravlin\\client\\logger\\plugins\\magicloginplugin"},
         {"ravlin\\client\\logger\\plugins\\magicloginplugin", magic},
         {"ravlin\\client\\logger\\plugins\\magicloginplugin", magic},
         {}},
        {"leading backslash kept", List{"\\" + stripe}, {"\\" + stripe, magic}, {"\\" + stripe, magic}, {}},
        {"unknown names and their string twins dropped",
         List{"No\\Such", 5, "5", stripe, "No\\Such", nullptr, ""},
         {stripe, magic},
         {stripe, magic},
         {}},
        {"repeats of built-ins run", List{github, github}, {github, github, magic}, {github, github, magic}, {}},
        {"custom class set aside",
         List{ns + "Custom", github, "\\" + ns + "custom"},
         {ns + "Custom", github, "\\" + ns + "custom", magic},
         {github, magic},
         {ns + "Custom", "\\" + ns + "custom"}},
        {"an Object's values", Object{{"a", stripe}, {"b", magic}}, {stripe, magic}, {stripe, magic}, {}},
        {"empty", List{}, {magic}, {magic}, {}},
    };
    for (const auto& c : cases) {
        Manager m = NewManager(c.setting, home.path.string());
        EXPECT_FALSE(m.Err()) << c.what << ": " << m.Err()->Error();
        EXPECT_EQ(m.PluginConfig(), c.config) << c.what;
        EXPECT_EQ(m.Enabled(), c.enabled) << c.what;
        EXPECT_EQ(m.Unsupported(), c.unsupported) << c.what;
        EXPECT_EQ(m.CustomPlugins(), strings{ns + "Custom"}) << c.what;
    }
}

TEST(PluginManagerTest, BadSettingsFailWithPHPsMessages) {
    Home home;
    const std::string file = "app/Logger/Plugins/PluginManager.php";
    const std::string assign =
        " to property Ravlin\\Client\\Logger\\Plugins\\PluginManager::$pluginConfig of type ?array";
    struct Case {
        Value setting;
        Throwable want;
    };
    const Case cases[] = {
        {Value(), {"ErrorException", "foreach() argument must be of type array|object, null given", file, 75}},
        {Value("x"), {"TypeError", "Cannot assign string" + assign, file, 73}},
        {Value(true), {"TypeError", "Cannot assign true" + assign, file, 73}},
        {Value(2.5), {"TypeError", "Cannot assign float" + assign, file, 73}},
        {List{stripe, List{"x"}},
         {"TypeError", "class_exists(): Argument #1 ($class) must be of type string, array given", file, 77}},
        {Value(php::EmptyObject{}), {"", "plugins: request_plugins is a stdClass, not a PHP value", "", 0}},
        {List{stripe, php::EmptyObject{}}, {"", "plugins: request_plugins has a stdClass, not a PHP value", "", 0}},
    };
    for (const auto& c : cases) {
        Manager m = NewManager(c.setting, home.path.string());
        ASSERT_TRUE(m.Err()) << c.want.Message;
        EXPECT_EQ(*m.Err(), c.want);
        EXPECT_TRUE(m.PluginConfig().empty());
        EXPECT_TRUE(m.Enabled().empty());
        auto r = laminas::RequestFromString("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(r);
        auto loaded = m.Load(*r);
        EXPECT_FALSE(loaded.data);
        EXPECT_EQ(loaded.error, c.want);
    }
    // A later value's nested array is cast while an earlier unknown name looks for its twins.
    Manager m = NewManager(List{"unknown", List{1}}, home.path.string());
    ASSERT_TRUE(m.Err());
    EXPECT_EQ(*m.Err(), (Throwable{"ErrorException", "Array to string conversion", file, 78}));
}

TEST(PluginManagerTest, CustomClassRecognition) {
    Home home;
    home.file("A.php", "<?php namespace Ravlin\\Client\\Logger\\Plugins; class A extends BasePlugin {}");
    home.file("B.php",
              "<?php namespace My; use Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin as G; class B extends G {}");
    home.file("C.php", "<?php class C extends D {} class D extends C {}");
    home.file("E.php", "<?php class E extends Nowhere {} class F extends E {}");
    home.file(
        "Both.php",
        "<?php namespace Ravlin\\Client\\Logger\\Plugins; class A extends Other {}");  // the first declaration counts
    Manager m = NewManager(List{}, home.path.string());
    ASSERT_FALSE(m.Err());
    EXPECT_TRUE(m.isPluginClass(ns + "A"));
    EXPECT_TRUE(m.isPluginClass("\\my\\B"));
    EXPECT_FALSE(m.isPluginClass("C"));
    EXPECT_FALSE(m.isPluginClass("F"));
    EXPECT_FALSE(m.isPluginClass(ns + "BasePlugin"));
    EXPECT_FALSE(m.isPluginClass("Undeclared"));
    EXPECT_FALSE(m.isPluginClass("\\\\" + ns + "A"));
}

TEST(PluginManagerTest, FilesTheScannerRefuses) {
    Home home;
    fs::create_directories(home.plugins());
    home.file("Big.php", "");
    {
        std::ofstream big(home.plugins() / "Big.php");
        big << "<?php\n";
        std::string filler(1024 * 1024, ' ');
        for (int i = 0; i < 50; ++i) big << filler;
        big << "class Big extends Ravlin\\Client\\Logger\\Plugins\\BasePlugin {}";
    }
    ASSERT_EQ(::mkfifo((home.plugins() / "Pipe.php").c_str(), 0600), 0);
    fs::path outside = home.path / "Outside.php";
    std::ofstream(outside) << "<?php class Outside extends Ravlin\\Client\\Logger\\Plugins\\BasePlugin {}";
    fs::create_symlink(outside, home.plugins() / "Link.php");
    home.file("Small.php", "<?php class Small extends Ravlin\\Client\\Logger\\Plugins\\BasePlugin {}");

    Manager m = NewManager(List{"Small", "Big", "Outside", "Pipe"}, home.path.string());
    ASSERT_FALSE(m.Err());
    EXPECT_EQ(m.Unsupported(), strings{"Small"});
    EXPECT_FALSE(readPluginFile((home.plugins() / "Pipe.php").string(), home.plugins().string()));
    EXPECT_FALSE(readPluginFile((home.plugins() / "Link.php").string(), home.plugins().string()));
    auto big = readPluginFile((home.plugins() / "Big.php").string(), home.plugins().string());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), pluginFileLimit);
}

TEST(PluginManagerTest, LoadFirstMatchWins) {
    Home home;
    Manager m = NewManager(List{stripe, github}, home.path.string());
    auto load = [&](const std::string& raw) {
        auto r = laminas::RequestFromString(raw);
        EXPECT_TRUE(r);
        return m.Load(*r);
    };
    auto hook = load(
        "POST /h HTTP/1.1\r\nHost: a\r\nUser-Agent: GitHub-Hookshot/1\r\nX-GitHub-Event: star\r\n"
        "Content-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(hook.data);
    EXPECT_EQ(hook.data->Plugin, "GitHub");
    EXPECT_EQ(hook.data->CliLabel, "plugin.error");

    auto none = load("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_FALSE(none.data);
    EXPECT_FALSE(none.error);

    auto typed = load(
        "POST /h HTTP/1.1\r\nHost: a\r\nUser-Agent: Stripe/1.0\r\nStripe-Signature: t\r\n"
        "Content-Length: 13\r\n\r\n{\"type\":null}");
    EXPECT_FALSE(typed.data);
    ASSERT_TRUE(typed.error);
    EXPECT_EQ(typed.error->Class, "TypeError");

    // The header parser's exception is passed over: the magic-login plugin still labels the post.
    auto broken = load(
        "POST /__ravlin_magic_login HTTP/1.1\r\nHost: a\r\nUser-Agent: x\x01y\r\n"
        "Content-Length: 9\r\n\r\nemail=a@b");
    ASSERT_TRUE(broken.data) << (broken.error ? broken.error->Error() : "");
    EXPECT_EQ(broken.data->CliLabel, "a@b");
}

TEST(PluginManagerTest, FolderCreatedAndUnreadableFolderKeptAsError) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    Home home;
    Manager fresh = NewManager(List{}, home.path.string());
    EXPECT_TRUE(fs::is_directory(home.plugins()));
    EXPECT_EQ(fresh.CustomPluginDirectory(), home.plugins().string());

    fs::permissions(home.plugins(), fs::perms::owner_write | fs::perms::owner_exec);
    Manager m = NewManager(List{github}, home.path.string());
    ASSERT_TRUE(m.Err());
    Throwable want{"ErrorException",
                   "scandir(" + home.plugins().string() + "): Failed to open directory: Permission denied",
                   "app/Logger/Plugins/PluginManager.php", 104};
    EXPECT_EQ(*m.Err(), want);
    for (int i = 0; i < 2; ++i) {
        auto r = laminas::RequestFromString("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(m.Load(*r).error, want);
    }
}

}  // namespace
}  // namespace ravlin::plugins
