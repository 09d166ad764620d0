#pragma once
// The request log as the tunnel client sees it: the open stores by site key, each request and response written
// into its site's store, every change handed to the terminal list and the dashboard, and the dashboard's reads.
// Queue moves the tunnel's calls onto one worker, in arrival order.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/console/screen/CliLogger.h"
#include "tunnel/requestlog/Records.h"

namespace ravlin::requestlog {

struct History {
    std::chrono::seconds MaxAge = std::chrono::hours(72);
    std::int64_t MaxRequests = 10000;
    std::int64_t MaxSize = 512LL * 1024 * 1024;
    std::int64_t MaxTotalSize = 2LL * 1024 * 1024 * 1024;
    bool KeepBetweenRuns = true;
};

struct Options {
    requestlog::SkipBodyLog SkipBodyLog;
    php::Value MaxLoggedRequests = 100;
    std::string Dir;
    requestlog::History History;
    std::string Token;
    std::function<void(const std::string&)> Warn;
};

// The terminal request list.
class CLI {
public:
    virtual ~CLI() = default;
    virtual std::optional<Error> SynchronizeRequest(const console::LoggedRequest& request) = 0;
};

// The live request list of the sharing screen, drawn under the share's terminal lock.
class TerminalList : public CLI {
public:
    TerminalList(console::CliLogger& list, std::mutex& terminalLock) : list_(list), lock_(terminalLock) {}
    std::optional<Error> SynchronizeRequest(const console::LoggedRequest& request) override;

private:
    console::CliLogger& list_;
    std::mutex& lock_;
};

// The dashboard's live channel.
class Frontend {
public:
    virtual ~Frontend() = default;
    virtual void Broadcast(const std::string& message) = 0;
};

inline const char* const closedMessage = "the request log is closed";
// A search gives the newest matches it found within this time, so that log jobs never wait long behind it.
inline constexpr std::chrono::milliseconds searchTimeLimit{250};

class Logger {
public:
    Logger(Options options, Plugins* plugins = nullptr, CLI* cli = nullptr, Frontend* frontend = nullptr);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void OpenSite(const std::string& site, const std::string& token);
    std::expected<std::shared_ptr<Request>, Error> LogRequest(const std::string& raw);
    void LogResponse(const std::shared_ptr<Request>& handle, const std::string& raw);
    void LogResponseByID(const std::string& id, const std::string& raw);
    // False only when a response with this head is stored without its body whatever the body holds (or not at
    // all), as the body rules decide by the head alone. Safe on any thread.
    bool KeepsBody(std::string_view head) const;
    std::expected<Request, Error> Parse(const std::string& raw);
    std::expected<std::optional<Request>, Error> Find(const std::string& id);
    std::expected<php::List, Error> RequestList();
    std::expected<php::List, Error> Search(const std::string& text);
    std::optional<Error> Clear();
    void Close();

    // Prunes every tick and sweeps after every sweepEvery-th tick, until Close.
    void Maintain(std::chrono::steady_clock::duration tick = std::chrono::seconds(60), int sweepEvery = 60);
    // Deletes the requests older than the maximum age from the open stores.
    void Prune();
    // Cleans the folder: orphaned and expired files, the total size over all stores, old temporary files.
    void Sweep();

    std::string logPath(const std::string& siteKey) const;

    // The queue's entries, with the time at which the call was queued.
    std::expected<std::shared_ptr<Request>, Error> logRequestAt(const std::string& raw, Time at);
    void logResponseAt(const std::shared_ptr<Request>& handle, const std::string& raw, Time at);
    void logResponseByIDAt(const std::string& id, const std::string& raw, Time at);

private:
    struct entry {
        std::int64_t start;
        php::Value resource;
    };
    std::expected<std::shared_ptr<Store>, Error> storeFor(const std::string& siteKey, const std::string& tokenHash);
    std::vector<std::shared_ptr<Store>> distinctStores() const;
    std::shared_ptr<Store> storeHolding(const std::string& id);
    std::expected<std::optional<Request>, Error> find(Store& store, const std::string& id);
    std::optional<Error> synchronizeRequest(Store& store, Request& record);
    std::optional<Error> synchronizeCLI(Request& record);
    std::optional<Error> synchronizeFrontend(Request& record);
    void logResponseByID(const std::string& id, const std::string& raw, laminas::Request* parsedRequest, Time at);
    std::expected<php::List, Error> list(const std::optional<std::string>& search);
    std::expected<std::vector<entry>, Error> listResources(Store& store, const std::vector<Row>& rows);
    std::int64_t capacity() const;
    std::int64_t listLimit() const;
    void warn(const std::string& text) const;
    void shrinkOwnLogs(const std::function<bool()>& condition);

    std::mutex mu_;
    std::condition_variable closing_;
    std::map<std::string, std::shared_ptr<Store>> stores_;
    bool closed_ = false;
    Plugins* plugins_;
    CLI* cli_;
    Frontend* frontend_;
    Options options_;
};

// The tunnel's request logger: each call becomes a job of one worker, run in order.
class Queue : public client::RequestLogger, public client::WaitingLogger {
public:
    Queue(Logger& logger, std::size_t capacity);
    ~Queue() override;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    Handle LogRequest(const std::string& raw) override;
    // The storing error in its words.
    std::expected<Handle, std::string> LogRequestAndWait(const std::string& raw) override;
    void LogResponse(const Handle& handle, const std::string& raw) override;
    void LogResponseByID(const std::string& id, const std::string& raw) override;
    bool KeepsBody(const Handle& handle, const std::string& head) override;

private:
    struct queuedRequest {
        std::shared_ptr<Request> logged;
        Time respondedAt{};
    };
    void push(std::function<void()> job);
    void work();

    Logger& logger_;
    std::size_t capacity_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace ravlin::requestlog
