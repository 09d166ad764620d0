#pragma once
// What a command handler gets besides its input and output: the configuration, the environment lookups, the
// terminal facts, the renderer, the request plugins and the process exit. CreateClient wires one share together:
// the request log and its queue, the dashboard, the live request list and the tunnel client, all writing to the
// terminal under one lock, with the signals that close the request log before the process ends.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/commands/runtime/Config.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/screen/CliLogger.h"
#include "tunnel/console/termwind/Termwind.h"
#include "tunnel/requestlog/Logger.h"
#include "tunnel/requestlog/dashboard/Server.h"
#include "tunnel/requestlog/plugins/Manager.h"

namespace ravlin::app {

// The request-plugin facade: the manager is built once, from the configuration as it is at the first use.
class Plugins : public requestlog::Plugins {
public:
    Plugins(std::function<php::Value()> source, std::string home)
        : source_(std::move(source)), home_(std::move(home)) {}
    const plugins::Manager& Manager();
    std::expected<requestlog::PluginDataPtr, requestlog::Error> Load(laminas::Request& request) override;
    std::expected<requestlog::PluginDataPtr, requestlog::Error> Decode(std::string_view text) override;

private:
    std::once_flag once_;
    std::optional<plugins::Manager> manager_;
    std::function<php::Value()> source_;
    std::string home_;
};

// The custom plugins the program cannot run, and the configured plugin list, each from a fresh manager.
std::vector<std::string> SkippedCustomPlugins(const Config& config, const std::string& home);
std::vector<std::string> EnabledPluginsLikePHP(const Config& config, const std::string& home);

struct ShareSettings {
    std::string Host;
    int Port = 0;
    std::string Auth;
    std::optional<std::string> BasicAuth;
    std::optional<std::string> MagicAuth;
    bool PreventCORS = false;
    std::string ViteHotFile;
    bool LAN = false;
};

// The terminal adapters of one share: every call holds the share's terminal lock for its whole duration.
class lockedSection : public client::Section {
public:
    lockedSection(std::unique_ptr<console::Section> section, std::mutex& lock)
        : section_(std::move(section)), lock_(lock) {}
    ~lockedSection() override;
    void Overwrite(const std::string& text) override;

private:
    std::unique_ptr<console::Section> section_;
    std::mutex& lock_;
};

class ui : public client::UI {
public:
    ui(console::CliLogger& list, std::mutex& lock) : list_(list), lock_(lock) {}
    void Error(const std::string& text) override;
    void Info(const std::string& text) override;
    void Line(const std::string& text) override;
    void RenderConnectionTable(const std::vector<std::pair<std::string, std::string>>& rows) override;
    void RenderError(const std::string& text) override;
    void RenderMessage(const std::string& text) override;
    std::shared_ptr<client::Section> Section() override;
    void Warn(const std::string& text) override;

private:
    console::CliLogger& list_;
    std::mutex& lock_;
};

// The request log's front end: the dashboard once it listens; messages before that are dropped.
class broadcaster : public requestlog::Frontend {
public:
    void Broadcast(const std::string& message) override;
    void set(dashboard::Server* server);

private:
    std::mutex mu_;
    dashboard::Server* server_ = nullptr;
};

// One share, alive until the process ends.
struct Tunnel {
    std::shared_ptr<client::Client> Client;
    dashboard::Server* Dashboard = nullptr;
    requestlog::Logger* Logger = nullptr;
    client::HTTPClient* HTTP = nullptr;
    client::Configuration* Config = nullptr;

    // Runs a function on the tunnel client's executor and waits for it.
    void Run(const std::function<void()>& function);
    Tunnel() = default;
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    // A share normally lasts until the process ends; tests stop one in order.
    ~Tunnel();

    // What the pointers above point into.
    std::mutex terminalLock;
    std::unique_ptr<console::Output> listOutput;
    std::unique_ptr<console::CliLogger> list;
    std::unique_ptr<console::CliLoggerTicker> ticker;
    std::unique_ptr<requestlog::TerminalList> lockedCLI;
    std::unique_ptr<broadcaster> front;
    std::unique_ptr<requestlog::Logger> logger;
    std::thread maintenance;
    std::unique_ptr<requestlog::Queue> queue;
    std::unique_ptr<client::Configuration> config;
    std::unique_ptr<client::HTTPClient> http;
    std::unique_ptr<client::ProxyManager> proxy;
    std::unique_ptr<app::ui> terminal;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread ioThread;
    std::unique_ptr<dashboard::State> dashboardState;
    std::unique_ptr<dashboard::Server> dashboard;
};

struct Runtime {
    app::Config* Config = nullptr;
    console::Lookup Getenv;
    console::Lookup Server;
    console::Stream Stdout;
    bool IsTerminal = false;
    console::Termwind Termwind;
    int Width = 80;
    int Height = 50;
    std::shared_ptr<app::Plugins> Plugins;
    std::function<void(int code)> Exit;
    std::shared_ptr<client::State> State;
    std::function<void()> closeLogs;
    // Where a share keeps its parts; tests replace the dashboard's first port.
    std::shared_ptr<Tunnel> tunnel;
    std::vector<std::shared_ptr<console::Output>> kept;
    int dashboardFirstPort = 4040;

    // Closes the request log when a share opened one, then ends the process with the code.
    [[noreturn]] void ExitNow(int code);
    std::expected<Tunnel*, cli::Exception> CreateClient(const ShareSettings& settings);
};

// The default of "ravlin.platform_url".
inline constexpr std::string_view defaultPlatformURL = "https://ravlin.tarvimox.de";

// SIGINT, SIGTERM and SIGHUP, where the process does not ignore them, run `close` on a thread of their own and then
// end the process by the same signal.
void closeOnSignal(std::function<void()> close);

}  // namespace ravlin::app
