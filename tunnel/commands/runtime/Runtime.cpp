/*
 * Assembles one running share and takes it down again. CreateClient builds the parts in dependency
 * order: the request log first, then the queue and forwarder, then the tunnel client on its own io
 * thread, and last the dashboard, whose callbacks hand work back to that thread. The adapters in
 * between put terminal output under the share's single lock. At the end of the process, ExitNow
 * and the signal thread close the request log first, while ~Tunnel stops a share piece by piece.
 */
#include "tunnel/commands/runtime/Runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "tunnel/console/screen/Table.h"
#include "tunnel/requestlog/Retention.h"
#include "tunnel/requestlog/dashboard/Pages.h"
#include "tunnel/requestlog/plugins/Data.h"
#include "tunnel/requestlog/plugins/Files.h"

namespace ravlin::app {

namespace {

php::Value pluginSetting(const Config& config) {
    php::Value value = config.Get("ravlin.request_plugins", php::List{});
    return value;
}

cli::Exception failure(const std::string& message) { return cli::Exception{"Exception", message}; }

// Runs a task on the share's executor and waits for its result.
template <typename T>
T await(boost::asio::io_context& io, dial::task<T> task) {
    // The calling thread blocks in get(), so this must not run on the io thread, which would then
    // wait for a task that only it can finish. An exception from the task is rethrown to the
    // caller.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(io, std::move(task), [promise](std::exception_ptr e, T value) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(value));
    });
    return future.get();
}

}  // namespace

// ---- Request plugins ----

const plugins::Manager& Plugins::Manager() {
    // Concurrent first callers wait here until the manager exists. It is never replaced
    // afterwards, so the returned reference stays valid as long as this object does. Without a
    // source the plugin list is empty.
    std::call_once(once_, [&] { manager_.emplace(plugins::NewManager(source_ ? source_() : php::List{}, home_)); });
    return *manager_;
}

std::expected<requestlog::PluginDataPtr, requestlog::Error> Plugins::Load(laminas::Request& request) {
    auto result = Manager().Load(request);
    if (result.error) return std::unexpected(requestlog::phpFailure(result.error->Class, result.error->Message));
    // A null pointer inside a successful result means that there is no plugin data for this
    // request, as distinct from an error.
    if (!result.data) return requestlog::PluginDataPtr();
    return std::make_shared<plugins::Data>(std::move(*result.data));
}

std::expected<requestlog::PluginDataPtr, requestlog::Error> Plugins::Decode(std::string_view text) {
    auto data = plugins::FromJSON(text);
    if (!data) return std::unexpected(requestlog::phpFailure(data.error().Class, data.error().Message));
    return std::make_shared<plugins::Data>(std::move(*data));
}

std::vector<std::string> SkippedCustomPlugins(const Config& config, const std::string& home) {
    auto path = plugins::CustomPluginPath(home);
    std::error_code ec;
    // Without a custom plugin folder on disk there is nothing to skip, so no manager is built.
    if (path.inArchive || !std::filesystem::is_directory(path.folder, ec)) return {};
    return plugins::NewManager(pluginSetting(config), home).Unsupported();
}

std::vector<std::string> EnabledPluginsLikePHP(const Config& config, const std::string& home) {
    return plugins::NewManager(pluginSetting(config), home).PluginConfig();
}

// ---- Terminal adapters ----

lockedSection::~lockedSection() {
    std::lock_guard lock(lock_);
    // Reset by hand because members are destroyed after the destructor's body, when the guard has
    // already released the lock.
    section_.reset();
}

void lockedSection::Overwrite(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)section_->Overwrite(text);
}

void ui::Error(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.Error(text);
}
void ui::Info(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.Info(text);
}
void ui::Line(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.Line(text);
}
void ui::RenderConnectionTable(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<console::KeyValue> table;
    // The rows are converted before the lock is taken, so other writers wait only for the drawing.
    for (const auto& [key, value] : rows) table.push_back({key, value});
    std::lock_guard lock(lock_);
    (void)list_.RenderConnectionTable(table);
}
void ui::RenderError(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.RenderError(text);
}
void ui::RenderMessage(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.RenderMessage(text);
}
std::shared_ptr<client::Section> ui::Section() {
    std::lock_guard lock(lock_);
    // The section shares this object's mutex by reference, so it must not outlive the share that
    // owns the lock.
    return std::make_shared<lockedSection>(list_.Section(), lock_);
}
void ui::Warn(const std::string& text) {
    std::lock_guard lock(lock_);
    (void)list_.Warn(text);
}

void broadcaster::Broadcast(const std::string& message) {
    dashboard::Server* server;
    {
        // Only the pointer is read under the lock; the sending happens outside it, so a slow send
        // does not hold up set(). In turn, set(nullptr) can return while an earlier Broadcast
        // still uses the server, which therefore has to exist a while longer.
        std::lock_guard lock(mu_);
        server = server_;
    }
    if (server) server->Broadcast(message);
}

void broadcaster::set(dashboard::Server* server) {
    std::lock_guard lock(mu_);
    server_ = server;
}

// ---- The share ----

void Tunnel::Run(const std::function<void()>& function) {
    // Needs the io thread to be running and must be called from another thread, as get() would
    // otherwise block the thread that has to run the function.
    std::promise<void> done;
    boost::asio::post(io, [&] {
        function();
        done.set_value();
    });
    done.get_future().get();
}

Tunnel::~Tunnel() {
    // The order matters. The dashboard is detached and closed first, then the io thread is stopped
    // and joined before anything its handlers use goes away. The queue refers to the logger, so it
    // goes before the logger is closed, and Maintain() has to return after that Close() for the
    // join to end. The server object is freed last, for broadcasts still under way. The checks
    // cover a Tunnel that CreateClient gave up before these parts existed.
    if (front) front->set(nullptr);
    if (dashboard) (void)dashboard->Close();
    work.reset();
    io.stop();
    if (ioThread.joinable()) ioThread.join();
    ticker.reset();
    queue.reset();
    if (logger) logger->Close();
    if (maintenance.joinable()) maintenance.join();
    dashboard.reset();
}

[[noreturn]] void Runtime::ExitNow(int code) {
    if (closeLogs) closeLogs();
    // Exit may be unset or may return; either way the process ends below. std::_Exit runs no
    // destructors or exit handlers, hence the explicit flush of the stdio buffers.
    if (Exit) Exit(code);
    // Other threads (the request log, the tunnel) are still running: end without unwinding them.
    std::fflush(nullptr);
    std::_Exit(code);
}

// The returned pointer is not owning: the Runtime's tunnel member keeps the share alive. An error
// from the first steps leaves nothing running, while one from the dashboard comes after the
// threads have started.
std::expected<Tunnel*, cli::Exception> Runtime::CreateClient(const ShareSettings& settings) {
    app::Config& cfg = *Config;
    auto t = std::make_shared<Tunnel>();

    // 1. The connection settings.
    t->config = std::make_unique<client::Configuration>(settings.Host, settings.Port, settings.Auth, settings.BasicAuth,
                                                        settings.MagicAuth, settings.PreventCORS);
    t->config->SetServerHost(settings.Host);
    t->config->DNS = cfg.Get("ravlin.dns", "127.0.0.1");

    // 2. and 3. Retention and the log folder; nothing is started when either fails.
    auto history = requestlog::NewHistory(
        cfg.Get("ravlin.request_history.max_age_hours", 72), cfg.Get("ravlin.request_history.max_requests", 10000),
        cfg.Get("ravlin.request_history.max_size", "512MB"), cfg.Get("ravlin.request_history.max_total_size", "2GB"),
        cfg.Get("ravlin.request_history.keep_between_runs", true));
    if (!history) return std::unexpected(failure(history.error().message));
    auto dir = requestlog::Dir();
    if (!dir) return std::unexpected(failure(dir.error().message));

    // 4. and 5. From here on the share's own output does not follow the verbosity options.
    (void)console::Info(Termwind, "Logging requests in " + *dir, false, console::VerbosityVerbose);
    std::shared_ptr<console::Output> standard = console::NewConsoleOutput(Stdout, IsTerminal, Server, Getenv);
    // Termwind.Output is set from a bare pointer, so kept holds the owner beyond the end of this
    // function.
    kept.push_back(standard);
    Termwind.Output = standard.get();
    Termwind.Through = nullptr;

    // 6. The request list, the terminal lock, the request log's two channels.
    t->listOutput = console::NewConsoleOutput(Stdout, IsTerminal, Server, Getenv);
    t->list = console::NewCliLogger(*t->listOutput, Termwind, Width, Height);
    t->lockedCLI = std::make_unique<requestlog::TerminalList>(*t->list, t->terminalLock);
    t->front = std::make_unique<broadcaster>();

    // 7. and 8. The request log; its folder is swept now and maintained from now on.
    requestlog::Options options;
    options.SkipBodyLog.Status = cfg.Get("ravlin.skip_body_log.status");
    options.SkipBodyLog.ContentType = cfg.Get("ravlin.skip_body_log.content_type");
    options.SkipBodyLog.Extension = cfg.Get("ravlin.skip_body_log.extension");
    options.SkipBodyLog.Size = cfg.Get("ravlin.skip_body_log.size", "1MB");
    options.MaxLoggedRequests = cfg.Get("ravlin.max_logged_requests", 100);
    options.Dir = *dir;
    options.History = *history;
    options.Token = settings.Auth;
    // A plain pointer, because a shared one stored in the share's own parts would keep the share
    // alive for good.
    Tunnel* share = t.get();
    options.Warn = [share](const std::string& text) {
        // The mutex is not recursive, so Warn must not be called by a thread that already holds
        // terminalLock.
        std::lock_guard lock(share->terminalLock);
        (void)share->list->Warn(text);
    };
    t->logger =
        std::make_unique<requestlog::Logger>(std::move(options), Plugins.get(), t->lockedCLI.get(), t->front.get());
    t->logger->Sweep();
    t->maintenance = std::thread([logger = t->logger.get()] { logger->Maintain(); });
    t->ticker = std::make_unique<console::CliLoggerTicker>(*t->list, t->terminalLock);

    // 9. Closing the log: on ExitNow and on the ending signals.
    requestlog::Logger* logger = t->logger.get();
    // Both closers keep a bare logger pointer, so the share has to live as long as ExitNow or a
    // signal can still come.
    closeLogs = [logger] { logger->Close(); };
    closeOnSignal([logger] { logger->Close(); });

    // 10. and 11. The queue, the forwarder and the stream dispatcher.
    t->queue = std::make_unique<requestlog::Queue>(*t->logger, 256);
    t->http = std::make_unique<client::HTTPClient>(*t->config, t->queue.get(), dashboard::MagicLoginPage);
    if (!settings.ViteHotFile.empty()) t->http->vite().SetHotFilePath(settings.ViteHotFile);
    t->proxy = std::make_unique<client::ProxyManager>(*t->config, *t->http);
    // A State already present is kept; the client and the dashboard work on the same object.
    if (!State) State = std::make_shared<client::State>();

    // 12. The tunnel client, on an executor of its own.
    t->terminal = std::make_unique<app::ui>(*t->list, t->terminalLock);
    // Taken before the thread starts, since run() returns at once when the context has no work.
    // The client's callbacks are also set before that point.
    t->work.emplace(t->io.get_executor());
    t->Client = client::Client::New(t->io.get_executor(), *t->config, *t->terminal, *t->proxy, *State);
    t->Client->ShouldExit = true;
    t->Client->Exit = [this](int code) { ExitNow(code); };
    t->Client->OnAuthenticated = [logger](const std::string& site, const std::string& token) {
        logger->OpenSite(site, token);
    };
    t->ioThread = std::thread([io = &t->io] { io->run(); });

    // 13. The dashboard.
    t->dashboardState = std::make_unique<dashboard::TunnelState>(*State);
    dashboard::Options board;
    board.Logger = logger;
    board.State = t->dashboardState.get();
    app::Config* store = Config;
    // The settings are looked up at each call, so a Reload or Set shows the next time the
    // dashboard asks.
    board.Config = [store] {
        return dashboard::PageConfig{store->Get("ravlin.max_logged_requests", 100),
                                     store->Get("ravlin.platform_url", std::string(defaultPlatformURL))};
    };
    board.Replay = [share](const std::string& raw) -> std::optional<std::string> {
        // Blocks the calling thread until the io thread has replayed the request. A string is the
        // error, nullopt means success.
        auto done = await(share->io, share->http->Replay(raw));
        if (!done) return done.error();
        return std::nullopt;
    };
    bool lan = settings.LAN;
    board.CreateTunnel = [share, store, lan](const std::string& url,
                                             const std::string& subdomain) -> std::optional<php::Object> {
        if (lan) {
            std::lock_guard lock(share->terminalLock);
            (void)share->list->Error("The dashboard can't create tunnels while sharing on the local network.");
            return std::nullopt;
        }
        // The token is the one configured at this moment, not the one the share was started with.
        std::string token = php::ToString(store->Get("ravlin.auth_token", ""));
        return await(share->io, share->Client->ConnectToServer(url, subdomain, php::Value(), token));
    };
    dashboard::Limits limits;
    limits.firstPort = dashboardFirstPort;
    auto server = dashboard::Server::Listen(std::move(board), limits);
    // Stored before the check because closeLogs and the signal thread already point into the
    // share; dropping it on a failed Listen would leave them with a dead logger.
    tunnel = t;
    if (!server) return std::unexpected(server.error());
    t->dashboard = std::move(*server);

    // 14. The dashboard takes the log's messages from now on; its port is shown and kept.
    t->front->set(t->dashboard.get());
    // Taken from the listening server rather than from dashboardFirstPort, so the setting names
    // the port in use.
    cfg.Set("ravlin.dashboard_port", t->dashboard->Port());
    t->Client->DashboardPort = t->dashboard->Port();
    t->Dashboard = t->dashboard.get();
    t->Logger = logger;
    t->HTTP = t->http.get();
    t->Config = t->config.get();
    return t.get();
}

// ---- Signals ----

namespace {

// A signal handler gets no context of its own, so the pipe's write end is a global, set before any
// handler is installed.
int signalWrite = -1;

void onSignal(int signal) {
    // write() may change errno, and the interrupted code must find its own value again.
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(signalWrite, &number, 1);
    errno = saved;
}

}  // namespace

// The handler only writes the signal's number to a pipe; a waiting thread does the closing,
// because locks and memory allocation are not allowed inside a handler. If the pipe cannot be
// made, the signals keep their present behaviour.
void closeOnSignal(std::function<void()> close) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Room for one signal: later ones while the first is handled find the pipe full or are not read.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    signalWrite = fds[1];
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // An ignored signal stays ignored, as with SIGHUP under nohup.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction routed {};
        routed.sa_handler = onSignal;
        sigemptyset(&routed.sa_mask);
        // Lets many interrupted system calls resume instead of failing with EINTR in unrelated
        // code.
        routed.sa_flags = SA_RESTART;
        ::sigaction(signal, &routed, nullptr);
    }
    std::thread([close = std::move(close), in = fds[0]] {
        unsigned char number = 0;
        ssize_t n;
        do n = ::read(in, &number, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) return;
        int signal = number;
        // Runs while the handlers are still installed, so a second Ctrl+C does not cut the closing
        // short.
        close();
        struct sigaction standard {};
        // With the default action back, sending the signal again makes the parent see a death by
        // signal; a shell reports 130 for SIGINT, which is 128 + 2. It is unblocked first because
        // this thread inherited its creator's mask.
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(signal, &standard, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::kill(::getpid(), signal);
        // The signal may be delivered to another thread, so this one waits here for the process to
        // end.
        for (;;) ::pause();
    }).detach();
}

}  // namespace ravlin::app
