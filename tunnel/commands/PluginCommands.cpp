#include "tunnel/commands/PluginCommands.h"

#include <sys/stat.h>

#include <algorithm>

#include "tunnel/commands/Proxy.h"
#include "tunnel/commands/ServerSetup.h"
#include "tunnel/requestlog/plugins/Files.h"

namespace ravlin::commands {

namespace {

const std::string documentation =
    "<a href='" + std::string(app::defaultPlatformURL) + "/docs/request-plugins'>documentation</a>";

std::string home(Command& c) {
    console::Lookup server = c.RT->Server;
    return plugins::HomeDirectory([&](std::string_view name) { return server(name); });
}

void introduction(Command& c) {
    c.render(std::string(brandHeader));
    infoLine(c,
             "Request plugins allow you to highlight important parts about incoming requests in the CLI and client "
             "dashboard.");
    infoLine(c, "You can learn more about them in the " + documentation + ".");
}

std::vector<std::string> builtInClasses() {
    std::vector<std::string> names;
    for (const auto& plugin : plugins::builtInPlugins()) names.emplace_back(plugin.className);
    return names;
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string afterLastBackslash(const std::string& name) {
    std::size_t at = name.rfind('\\');
    return at == std::string::npos ? name : name.substr(at + 1);
}

}  // namespace

Error pluginException(const plugins::Throwable& error) {
    if (error.Class.empty()) return Error(error.Error());
    return Exception{error.Class, error.Message, error.File, error.Line};
}

std::pair<std::optional<plugins::Manager>, Result> pluginManager(Command& c) {
    plugins::Manager manager =
        plugins::NewManager(c.config("ravlin.request_plugins", php::Value(php::List{})), home(c));
    if (manager.Err()) return {std::nullopt, pluginException(*manager.Err())};
    return {std::move(manager), std::nullopt};
}

Result writePluginConfig(Command& c, const std::vector<std::string>& classes) {
    php::List list;
    for (const auto& name : classes) list.push_back(php::Value(name));
    return c.editConfig({{"request_plugins", php::Value(std::move(list))}});
}

std::string classBasename(const std::string& className) {
    std::string path = className;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return ".";
    if (path == "/") return "";
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string pluginTemplate(const std::string& className) {
    std::string text = R"(<?php

namespace Ravlin\Client\Logger\Plugins;

class __CLASSNAME__ extends BasePlugin {


    public function getTitle(): string
    {
        return '__CLASSNAME__';
    }

    public function matchesRequest(): bool
    {
        // Check the payload or the headers of the request, such as the User-Agent,
        // to decide whether this plugin should label it. For example:
        // $headers = $this->loggedRequest->getRequest()->getHeaders();
        // $content = $this->loggedRequest->getRequest()->getContent();
        return true;
    }

    public function getPluginData(): PluginData
    {
        try {
            return PluginData::make()
                ->setPlugin($this->getTitle())
                ->setLabel("custom.event")
                ->setDetails([
                    'Your' => 'Details',
                ]);
        } catch (\Throwable $e) {
            return PluginData::error($this->getTitle(), $e);
        }
    }
}
)";
    const std::string placeholder = "__CLASSNAME__";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), className), at += className.size();
    return text;
}

Result Plugins(Command& c) {
    auto [manager, err] = pluginManager(c);
    if (err) return err;
    introduction(c);
    const std::vector<std::string> builtIn = builtInClasses();
    std::vector<std::string> classes = builtIn;
    classes.insert(classes.end(), manager->CustomPlugins().begin(), manager->CustomPlugins().end());
    std::vector<std::vector<std::string>> rows;
    for (const auto& name : classes)
        rows.push_back({name, contains(builtIn, name) ? "Default" : "Custom",
                        contains(manager->PluginConfig(), name) ? "✔" : "✘"});
    c.table({"Plugin", "Type", "Active"}, rows);
    infoLine(c,
             "Use the <span class=\"font-bold\">plugins:manage</span> command to activate and deactivate request "
             "plugins.");
    return std::nullopt;
}

Result ManagePlugins(Command& c) {
    auto [manager, err] = pluginManager(c);
    if (err) return err;
    const std::vector<std::string> enabled = app::EnabledPluginsLikePHP(*c.RT->Config, home(c));

    php::Value add = c.In->Option("add");
    if (truthy(add)) {
        std::string name = php::ToString(add);
        if (name.find('\\') == std::string::npos) {
            c.render(warningBox("<span class='font-bold'>" + name +
                                "</span> is not a fully qualified class name. Please try something line <span "
                                "class='font-bold'>plugins:manage "
                                "--add=Ravlin\\\\Client\\\\Logger\\\\Plugins\\\\MyCustomPlugin</span>."));
            return std::nullopt;
        }
        std::vector<std::string> classes{name};
        for (const auto& enabledClass : enabled)
            if (!contains(classes, enabledClass)) classes.push_back(enabledClass);
        return writePluginConfig(c, classes);
    }

    introduction(c);
    std::vector<std::string> preselected;
    for (const auto& enabledClass : enabled) preselected.push_back(classBasename(enabledClass));
    std::vector<std::string> classes = builtInClasses();
    classes.insert(classes.end(), manager->CustomPlugins().begin(), manager->CustomPlugins().end());
    std::vector<Option> options;
    for (const auto& name : classes) {
        std::string key = afterLastBackslash(name);
        auto same = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.Key == key; });
        if (same != options.end())
            same->Label = name;
        else
            options.push_back({key, name});
    }
    auto [selected, askError] = c.multiselect("Select the plugins you want to enable:", options, preselected);
    if (askError) return askError;
    std::vector<std::string> chosen;
    for (const auto& key : selected) {
        auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.Key == key; });
        if (option != options.end()) chosen.push_back(option->Label);
    }
    if (auto written = writePluginConfig(c, chosen)) return written;
    infoLine(c, "✔ Request plugins have been updated.");
    return std::nullopt;
}

Result MakePlugin(Command& c) {
    auto [manager, err] = pluginManager(c);
    if (err) return err;
    c.render(std::string(brandHeader));
    infoLine(c, "Check out the " + documentation + " to learn how request plugins work.");
    auto [answer, askError] = c.text("What is the name of the plugin?", "MyCustomPlugin", true);
    if (askError) return askError;
    std::string className;
    for (char ch : answer)
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) className += ch;
    // A name of punctuation only would make a file ".php" with a class without a name.
    if (className.empty())
        return Exception{"InvalidArgumentException",
                         "The name of the plugin needs at least one letter or digit (A to Z, a to z, 0 to 9)."};

    std::string path = manager->CustomPluginDirectory() + "/" + className + ".php";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        c.render(warningBox("The file at " + path + " already exists."));
        return std::nullopt;
    }
    std::string content = pluginTemplate(className);
    if (path.starts_with("phar://")) {
        if (auto failed = plugins::WriteCustomPlugin(path, content)) return pluginException(*failed);
    } else if (auto failed = filePutContents(path, content, "CreateCustomPluginCommand.php", 50, 0666, true)) {
        return *failed;
    }
    infoLine(c, "✔ The plugin has been created at " + path + " and added to the configuration.");
    if (c.Tolvane)
        (void)c.Tolvane->Run("plugins:manage",
                             {{"--add", php::Value(std::string(plugins::pluginNamespace) + className)}});
    return std::nullopt;
}

}  // namespace ravlin::commands
