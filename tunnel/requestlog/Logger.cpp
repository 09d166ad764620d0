/*
 * Records tunnelled requests and their responses in SQLite stores, one per site, and reports them
 * to a terminal list and a dashboard frontend. A request is parsed, shown, stored and broadcast;
 * its response is later matched to the stored row by request id, saved, then broadcast and shown.
 * mu_ guards the open stores, and the internal helpers expect their caller to hold it already.
 * Queue puts a single worker thread in front of the logger: jobs run in the order they were
 * pushed, with times taken when the call came in, not when the job runs.
 */
#include "tunnel/requestlog/Logger.h"

#include <unistd.h>

#include <algorithm>
#include <future>

#include "tunnel/php/core/Json.h"

namespace ravlin::requestlog {

namespace {

std::time_t toTimeT(Time t) { return std::chrono::system_clock::to_time_t(t); }

// Takes the same ten values in the same order as the insert below, then the id once more for the
// where clause. A new column has to be added to both statements and to toDatabase at the same
// position.
const char* const updateRequest =
    R"(update "request_logs" set "request_id" = ?, "subdomain" = ?, "raw_request" = ?, "request_method" = ?, "request_uri" = ?, "start_time" = ?, "stop_time" = ?, "performed_at" = ?, "duration" = ?, "plugin_data" = ? where "request_id" = ?)";
const char* const insertRequest =
    R"(insert into "request_logs" ("request_id", "subdomain", "raw_request", "request_method", "request_uri", "start_time", "stop_time", "performed_at", "duration", "plugin_data") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
// Selects the same columns as the search below, since listResources reads the rows of both.
const char* const listStatement =
    R"(select "request_id", "duration", "request_method", "request_uri", "plugin_data", "start_time" from "request_logs" order by "start_time" desc limit ?)";
// The response condition is checked row by row along the start-time index, so that a search bounded in time has
// found the newest matches when it stops.
const char* const searchStatement =
    R"(select "request_id", "duration", "request_method", "request_uri", "plugin_data", "start_time" from "request_logs" where "request_uri" like ?1 or "plugin_data" like ?1 or (exists (select 1 from "response_logs" where "response_logs"."request_id" = "request_logs"."request_id" and cast("raw_response" as text) like ?1) and ("raw_request" like '%application/json%' or "raw_request" like '%application/ld-json%' or "raw_request" like '%text/html%' or "raw_request" like '%text/plain%')) order by "start_time" desc limit ?2)";

}  // namespace

// Has a lock of its own, separate from the logger's. A failure to draw is returned as an error,
// and a logger using this list then gives up on a new request before storing it.
std::optional<Error> TerminalList::SynchronizeRequest(const console::LoggedRequest& request) {
    std::lock_guard lock(lock_);
    auto ok = list_.SynchronizeRequest(request);
    if (!ok) return Error{"the request list can't be drawn"};
    return std::nullopt;
}

// cli and frontend may be null: showing a request then does nothing, and broadcasting only builds
// the entry.
Logger::Logger(Options options, Plugins* plugins, CLI* cli, Frontend* frontend)
    : plugins_(plugins), cli_(cli), frontend_(frontend), options_(std::move(options)) {}

Logger::~Logger() { Close(); }

// A store may hold at least as many requests as a listing shows. With a history limit of 100 and
// 500 logged requests, the result is 500.
std::int64_t Logger::capacity() const {
    return std::max(options_.History.MaxRequests, php::ToInt(options_.MaxLoggedRequests));
}

// Never below 1, so 0 or -5 both give 1. SQLite would take a negative limit as no limit at all.
std::int64_t Logger::listLimit() const { return std::max<std::int64_t>(php::ToInt(options_.MaxLoggedRequests), 1); }

void Logger::warn(const std::string& text) const {
    if (options_.Warn) options_.Warn(text);
}

// An empty key stands for a store private to this process. Process 4321 gets process-4321.sqlite,
// so processes running side by side in one directory don't share that file.
std::string Logger::logPath(const std::string& siteKey) const {
    std::string name = siteKey.empty() ? "process-" + std::to_string(::getpid()) : siteKey;
    return options_.Dir + "/" + name + ".sqlite";
}

// Returns the open store for a site or opens it on first use; mu_ must be held. The token hash
// matters only for that opening and is ignored once the store is in the map.
std::expected<std::shared_ptr<Store>, Error> Logger::storeFor(const std::string& siteKey,
                                                              const std::string& tokenHash) {
    // Comes before the lookup so that nothing is opened again after Close has emptied the map.
    if (closed_) return std::unexpected(Error{closedMessage});
    if (auto it = stores_.find(siteKey); it != stores_.end()) return it->second;
    auto opened = openSite(options_.Dir, siteKey, tokenHash, options_.History.KeepBetweenRuns, options_.History.MaxAge,
                           logPath(siteKey));
    std::shared_ptr<Store> store;
    if (!opened && opened.error().inUse && !siteKey.empty()) {
        warn("Another Ravlin process on this computer is also sharing " + siteKey +
             ". The dashboard shows this process's requests until it exits, but doesn't keep them for the next run.");
        // Falls back to the private store. The empty key can't enter this branch again, so the
        // recursion ends after one step.
        auto process = storeFor("", "");
        if (!process) return process;
        store = *process;
    } else if (!opened) {
        return std::unexpected(opened.error());
    } else {
        store = std::shared_ptr<Store>(std::move(*opened));
    }
    // Storing the fallback under the site's key makes later calls return it without another
    // warning. The same store may then stand under several keys, which is why loops over stores go
    // through distinctStores. A failed opening isn't remembered, so the next call tries again.
    stores_[siteKey] = store;
    return store;
}

// Compares pointers, so a store shared by several keys appears once. Sorting by path gives lookups
// and listings a fixed order of stores.
std::vector<std::shared_ptr<Store>> Logger::distinctStores() const {
    std::vector<std::shared_ptr<Store>> out;
    for (const auto& [key, store] : stores_)
        if (std::find(out.begin(), out.end(), store) == out.end()) out.push_back(store);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Path < b->Path; });
    return out;
}

// Opens a site's store before its first request arrives. Failure only warns, because logging a
// request calls storeFor again and returns the error itself. A site without a usable name is
// ignored.
void Logger::OpenSite(const std::string& site, const std::string& token) {
    std::string key = SiteName(site);
    if (key.empty()) return;
    std::lock_guard lock(mu_);
    if (auto store = storeFor(key, hashToken(token)); !store)
        warn("Can't keep the requests of " + key + ": " + store.error().message);
}

std::optional<Error> Logger::synchronizeCLI(Request& record) {
    if (!cli_) return std::nullopt;
    auto uri = record.parsed.URIString();
    if (!uri) return phpFailure(uri.error());
    console::LoggedRequest shown;
    shown.ID = record.id;
    shown.Method = record.parsed.Method();
    shown.URI = *uri;
    shown.Duration = record.Duration();
    shown.Time = console::CliLogTime(toTimeT(record.startTime), toTimeT(now()));
    // A request that was just logged has no response yet, so the status code keeps its default
    // until the second call for the same id.
    if (record.response) shown.StatusCode = record.response->statusCode;
    shown.CliLabel = record.CliLabel();
    return cli_->SynchronizeRequest(shown);
}

std::optional<Error> Logger::synchronizeFrontend(Request& record) {
    // The entry is built even without a frontend, so an error in it reaches the caller either way.
    auto entry = record.listResource();
    if (!entry) return entry.error();
    if (frontend_) {
        // Bytes that aren't valid UTF-8 are left out instead of failing the encoding. If encoding
        // fails for another reason, an empty string is broadcast.
        auto json = php::JSONEncode(*entry, php::jsonInvalidUtf8Ignore);
        frontend_->Broadcast(json ? *json : std::string());
    }
    return std::nullopt;
}

// Updates the row or inserts it when there is none. Callers run it inside a transaction, so making
// room and inserting take effect together.
std::optional<Error> Logger::synchronizeRequest(Store& store, Request& record) {
    auto values = record.toDatabase();
    if (!values) return values.error();
    std::vector<Bind> update = *values;
    update.push_back(record.id);
    if (auto err = store.exec(updateRequest, update)) return err;
    // SQLite counts matched rows even when their values stay the same, so zero means that the id
    // is new.
    if (store.changes() > 0) return std::nullopt;
    // Only a new row asks for room, so saving a response to a known request doesn't go through
    // here.
    if (auto err = store.makeRoom(capacity(), options_.History.MaxSize)) return err;
    if (auto err = store.exec(insertRequest, *values)) return err;
    // Counted only after the insert succeeded, so a failed insert leaves the count alone.
    store.count++;
    return std::nullopt;
}

// The caller supplies the time, so waiting in the queue doesn't move the start of a request. Each
// step returns at its first error, and the order decides what has happened by then.
std::expected<std::shared_ptr<Request>, Error> Logger::logRequestAt(const std::string& raw, Time at) {
    std::lock_guard lock(mu_);
    auto parsed = laminas::RequestFromString(raw);
    if (!parsed) return std::unexpected(phpFailure(parsed.error()));
    auto built = newRequest(raw, std::move(*parsed), plugins_);
    if (!built) return std::unexpected(built.error());
    auto record = std::make_shared<Request>(std::move(*built));
    // Has to be set before the terminal list is updated, which reads it for the displayed time.
    record->startTime = at;
    // Comes before storing: a request that can't be shown is not written to any store.
    if (auto err = synchronizeCLI(*record)) return std::unexpected(*err);
    auto store = storeFor(siteOf(*record), hashToken(options_.Token));
    if (!store) return std::unexpected(store.error());
    if (auto err = (*store)->transaction([&] { return synchronizeRequest(**store, *record); }))
        return std::unexpected(*err);
    // By now the transaction is over, so an error here reports failure for a request that is
    // already stored.
    if (auto err = synchronizeFrontend(*record)) return std::unexpected(*err);
    return record;
}

std::expected<std::shared_ptr<Request>, Error> Logger::LogRequest(const std::string& raw) {
    return logRequestAt(raw, now());
}

// Takes the id from the request's own header and passes on the parsed request, so the body rules
// see it as it was logged. A null handle or a missing id means there is nothing to attach the
// response to.
void Logger::logResponseAt(const std::shared_ptr<Request>& handle, const std::string& raw, Time at) {
    if (!handle) return;
    std::lock_guard lock(mu_);
    auto headers = handle->parsed.Header(laminas::requestIdHeader);
    if (!headers || headers->empty()) return;
    auto id = headers->front()->FieldValue();
    // Follows PHP's idea of truth, in which the string "0" counts as false just like the empty
    // string.
    if (!id || id->empty() || *id == "0") return;
    logResponseByID(*id, raw, &handle->parsed, at);
}

void Logger::LogResponse(const std::shared_ptr<Request>& handle, const std::string& raw) {
    logResponseAt(handle, raw, now());
}

// Without a handle there is no parsed request to pass, so the body rules use the one read back
// from the store.
void Logger::logResponseByIDAt(const std::string& id, const std::string& raw, Time at) {
    std::lock_guard lock(mu_);
    logResponseByID(id, raw, nullptr, at);
}

void Logger::LogResponseByID(const std::string& id, const std::string& raw) { logResponseByIDAt(id, raw, now()); }

// Decides from the response's head whether its body has to be kept. It answers false only when the
// rules clearly skip the body; an unreadable head or a failing rule gives true.
bool Logger::KeepsBody(std::string_view head) const {
    // The rules without the one on the request's path: when they skip the body, the whole set skips it too or
    // fails on the path rule, and neither stores a body. The options never change, so no lock is needed.
    SkipBodyLog byHead = options_.SkipBodyLog;
    // Changes the local copy only. The rule on the path needs the request, which isn't known here,
    // and the null request below relies on its absence.
    byHead.Extension = php::Value();
    auto parsed = laminas::ResponseFromString(head);
    if (!parsed) return true;
    auto logged = shouldReturnBody(*parsed, nullptr, &byHead);
    return !logged || *logged;
}

// Asks the stores in path order and returns the first that has the id. A store whose query fails
// counts as not having it, so the search goes on. mu_ must be held.
std::shared_ptr<Store> Logger::storeHolding(const std::string& id) {
    for (const auto& store : distinctStores()) {
        auto rows = store->query(R"(select 1 from "request_logs" where "request_id" = ? limit 1)", {id});
        if (rows && !rows->empty()) return store;
    }
    return nullptr;
}

void Logger::logResponseByID(const std::string& id, const std::string& raw, laminas::Request* parsedRequest, Time at) {
    std::shared_ptr<Store> store = storeHolding(id);
    if (!store) return;
    // Filled as the last step of the transaction, so a value here means that every write before it
    // succeeded.
    std::optional<Request> stored;
    auto err = store->transaction([&]() -> std::optional<Error> {
        auto found = find(*store, id);
        if (!found) return found.error();
        // No row means nothing to write; stored stays empty and the notifications below are
        // skipped.
        if (!*found) return std::nullopt;
        Request& record = **found;
        auto parsed = laminas::ResponseFromString(raw);
        if (!parsed) return phpFailure(parsed.error());
        auto response =
            newResponse(raw, std::move(*parsed), parsedRequest ? parsedRequest : &record.parsed, &options_.SkipBodyLog);
        if (!response) return response.error();
        record.response = std::move(*response);
        // A stop time that is already set stays. A second response for the same id replaces the
        // status and body but not the moment the first one arrived.
        if (!record.stopTime) record.stopTime = at;
        if (auto e = synchronizeRequest(*store, record)) return e;
        // Ordered for the update, with the id last; the insert below names the id first and so
        // lists its values anew.
        const std::vector<Bind> values{std::int64_t{record.response->statusCode}, record.response->raw, record.id};
        if (auto e = store->exec(
                R"(update "response_logs" set "status_code" = ?, "raw_response" = ? where "request_id" = ?)", values))
            return e;
        // Same pattern as for requests: insert only when the update matched no row, so a repeated
        // response doesn't add another.
        if (store->changes() == 0)
            if (auto e = store->exec(
                    R"(insert into "response_logs" ("request_id", "status_code", "raw_response") values (?, ?, ?))",
                    {record.id, std::int64_t{record.response->statusCode}, record.response->raw}))
                return e;
        // record refers to a local of this lambda and must be moved out before it returns. Nothing
        // may use it after this line.
        stored = std::move(record);
        return std::nullopt;
    });
    // Errors end here, because no caller waits for the outcome of a response.
    if (err || !stored) return;
    // Runs after the transaction, so neither side hears of a response that wasn't saved. The
    // terminal list is updated only when the frontend step gave no error.
    if (!synchronizeFrontend(*stored)) (void)synchronizeCLI(*stored);
}

// Keeps two outcomes apart: an error when a query or parse fails, and an empty optional when the
// id is unknown. A found record carries its response if one is stored.
std::expected<std::optional<Request>, Error> Logger::find(Store& store, const std::string& id) {
    auto rows = store.query(R"(select * from "request_logs" where "request_id" = ? limit 1)", {id});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<Request>();
    auto record = fromRecord(rows->front(), plugins_);
    if (!record) return std::unexpected(record.error());
    auto responses = store.query(
        R"(select * from "response_logs" where "response_logs"."request_id" = ? and "response_logs"."request_id" is not null limit 1)",
        {record->id});
    if (!responses) return std::unexpected(responses.error());
    if (!responses->empty()) {
        const std::string* rawResponse = responses->front().text("raw_response");
        // A null column is read as an empty response text and still goes through the parser, which
        // decides whether it is acceptable.
        std::string raw = rawResponse ? *rawResponse : std::string();
        auto parsed = laminas::ResponseFromString(raw);
        if (!parsed) return std::unexpected(phpFailure(parsed.error()));
        if (auto err = record->setResponse(raw, std::move(*parsed), &options_.SkipBodyLog))
            return std::unexpected(*err);
    }
    return std::optional<Request>(std::move(*record));
}

std::expected<std::optional<Request>, Error> Logger::Find(const std::string& id) {
    std::lock_guard lock(mu_);
    std::shared_ptr<Store> store = storeHolding(id);
    if (!store) return std::optional<Request>();
    return find(*store, id);
}

// Builds a record as logging does, but gives it no start time here and neither stores nor shows
// it.
std::expected<Request, Error> Logger::Parse(const std::string& raw) {
    std::lock_guard lock(mu_);
    auto parsed = laminas::RequestFromString(raw);
    if (!parsed) return std::unexpected(phpFailure(parsed.error()));
    return newRequest(raw, std::move(*parsed), plugins_);
}

// Turns rows into list entries, fetching the status codes for all of them with one query instead
// of one per row.
std::expected<std::vector<Logger::entry>, Error> Logger::listResources(Store& store, const std::vector<Row>& rows) {
    std::vector<entry> out;
    if (rows.empty()) return out;
    std::string statement =
        R"(select "request_id", "status_code" from "response_logs" where "response_logs"."request_id" in ()";
    std::vector<Bind> ids;
    for (const Row& row : rows) {
        // ids is still empty for the first row, so three rows give ?, ?, ? without a leading
        // comma.
        statement += ids.empty() ? "?" : ", ?";
        const std::string* id = row.text("request_id");
        // A null id is bound as an empty string, so the number of values keeps matching the number
        // of placeholders.
        ids.push_back(id ? *id : std::string());
    }
    statement += ")";
    auto statuses = store.query(statement, ids);
    if (!statuses) return std::unexpected(statuses.error());
    std::map<std::string, std::int64_t> statusOf;
    for (const Row& s : *statuses)
        if (const std::string* id = s.text("request_id")) statusOf.emplace(*id, s.integer("status_code"));
    for (const Row& row : rows) {
        const std::string* id = row.text("request_id");
        // Null, empty or "0" plugin data gives an empty list, while text that isn't valid JSON
        // gives null.
        php::Value pluginData = php::List{};
        if (const std::string* data = row.text("plugin_data"); data && !data->empty() && *data != "0") {
            auto decoded = php::JSONDecodeAssoc(*data);
            pluginData = decoded ? *decoded : php::Value();
        }
        // Stays null for a request without a stored response, so such a request remains in the
        // list.
        php::Value status;
        if (id)
            if (auto it = statusOf.find(*id); it != statusOf.end()) status = it->second;
        auto textOf = [&](const char* name) {
            const std::string* t = row.text(name);
            return t ? php::Value(*t) : php::Value();
        };
        // The start time stands beside the resource, not in it: list needs it to merge several
        // stores, but it isn't part of the result.
        out.push_back(entry{row.integer("start_time"), php::Object{{"id", textOf("request_id")},
                                                                   {"duration", row.integer("duration")},
                                                                   {"request_method", textOf("request_method")},
                                                                   {"request_uri", textOf("request_uri")},
                                                                   {"plugin_data", std::move(pluginData)},
                                                                   {"status_code", std::move(status)}}});
    }
    return out;
}

// Each store returns its newest entries up to the limit, which is enough, since an entry beyond
// its own store's limit can't be among the newest overall. With a limit of 10 and three stores, up
// to 30 entries are merged and cut to 10.
std::expected<php::List, Error> Logger::list(const std::optional<std::string>& search) {
    std::lock_guard lock(mu_);
    std::vector<entry> all;
    // One deadline for all stores together, so a search doesn't take longer with each further
    // site. The steady clock keeps it independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + searchTimeLimit;
    for (const auto& store : distinctStores()) {
        auto rows = search ? store->queryUntil(searchStatement, {"%" + *search + "%", listLimit()}, deadline)
                           : store->query(listStatement, {listLimit()});
        if (!rows) return std::unexpected(rows.error());
        auto entries = listResources(*store, *rows);
        if (!entries) return std::unexpected(entries.error());
        for (auto& e : *entries) all.push_back(std::move(e));
    }
    // Newest first. The stable sort leaves entries with equal start times in the order of their
    // stores' paths.
    std::stable_sort(all.begin(), all.end(), [](const entry& a, const entry& b) { return a.start > b.start; });
    php::List out;
    for (std::size_t i = 0; i < all.size() && static_cast<std::int64_t>(i) < listLimit(); ++i)
        out.push_back(std::move(all[i].resource));
    return out;
}

std::expected<php::List, Error> Logger::RequestList() { return list(std::nullopt); }

std::expected<php::List, Error> Logger::Search(const std::string& text) { return list(text); }

std::optional<Error> Logger::Clear() {
    std::lock_guard lock(mu_);
    for (const auto& store : distinctStores()) {
        // sqlite_sequence holds the last number given out for an autoincrement column; with that
        // row and the requests gone, numbering starts over.
        if (auto err = store->exec("delete from sqlite_sequence where name = ?", {std::string("request_logs")}))
            return err;
        if (auto err = store->exec(R"(delete from "request_logs")")) return err;
        // Must follow the deletion, since later inserts add to this count.
        store->count = 0;
    }
    return std::nullopt;
}

// May be called more than once, as the destructor calls it too; only the first call does anything.
void Logger::Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    closing_.notify_all();
    // Without a directory and without stores there is nothing to lock or close.
    if (options_.Dir.empty() && stores_.empty()) return;
    // The directory stays locked until every store is closed and the map is empty.
    auto release = lockDir(options_.Dir);
    for (const auto& store : distinctStores()) store->close();
    stores_.clear();
    release();
}

// A capacity of 0 is raised to 1, since push would otherwise wait forever. The thread starts in
// the initialiser list, so every member that work uses must be declared before worker_. The logger
// is held by reference and has to outlive the queue.
Queue::Queue(Logger& logger, std::size_t capacity)
    : logger_(logger), capacity_(std::max<std::size_t>(capacity, 1)), worker_([this] { work(); }) {}

// Jobs still waiting are run before the thread ends, so destruction can take as long as they do.
// The lock is released before joining, because the worker needs it to finish.
Queue::~Queue() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

// Blocks the caller while the queue is full, which bounds the memory held by waiting requests and
// responses.
void Queue::push(std::function<void()> job) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(job));
    // The worker and blocked callers wait on the same condition variable, so waking just one could
    // reach the wrong side.
    changed_.notify_all();
}

void Queue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
            // Checks for remaining jobs, not for closing_, so the loop ends only once the queue is
            // empty.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Sent before the job runs, so a blocked caller can use the freed place without waiting
        // for the job.
        changed_.notify_all();
        // A failing log job must never reach the forwarding.
        try {
            job();
        } catch (...) {}
    }
}

// Returns at once with a handle whose logged record is filled in later by the worker. If logging
// fails the error is dropped, the record stays null, and a response to this handle is ignored.
client::RequestLogger::Handle Queue::LogRequest(const std::string& raw) {
    auto handle = std::make_shared<queuedRequest>();
    Time at = now();
    push([this, handle, raw, at] {
        if (auto record = logger_.logRequestAt(raw, at)) handle->logged = *record;
    });
    return handle;
}

// Queues like LogRequest but waits for the outcome and returns its error. Calling it from a job
// would block forever, since the only worker would wait for a job behind its own.
std::expected<client::RequestLogger::Handle, std::string> Queue::LogRequestAndWait(const std::string& raw) {
    auto handle = std::make_shared<queuedRequest>();
    Time at = now();
    // Shared because std::function needs a callable that can be copied, and a promise can only be
    // moved.
    auto done = std::make_shared<std::promise<std::optional<Error>>>();
    auto result = done->get_future();
    push([this, handle, raw, at, done] {
        auto record = logger_.logRequestAt(raw, at);
        // Set before the promise, so the record is visible to the caller as soon as the wait ends.
        handle->logged = record ? *record : nullptr;
        done->set_value(record ? std::nullopt : std::optional<Error>(record.error()));
    });
    if (auto err = result.get()) return std::unexpected(err->message);
    return Handle(handle);
}

void Queue::LogResponse(const Handle& handle, const std::string& raw) {
    // The cast isn't checked at run time, so the handle must come from one of the two request
    // methods above.
    auto queued = std::static_pointer_cast<queuedRequest>(handle);
    if (!queued) return;
    // The first call fixes the time for this handle. Calls at second 5 and second 9 both log the
    // response at second 5.
    if (queued->respondedAt == Time{}) queued->respondedAt = now();
    Time at = queued->respondedAt;
    push([this, queued, raw, at] {
        // Read on the worker thread. The request's job was queued earlier and the worker runs one
        // job at a time, so the record is settled by now.
        if (queued->logged) logger_.logResponseAt(queued->logged, raw, at);
    });
}

// Answers directly on the calling thread instead of queueing, which works because the logger's
// check takes no lock.
bool Queue::KeepsBody(const Handle& handle, const std::string& head) {
    // Without a handle no response is stored at all.
    return handle && logger_.KeepsBody(head);
}

// Needs no handle: the logger looks the id up in its stores when the job runs, after any request
// queued before it.
void Queue::LogResponseByID(const std::string& id, const std::string& raw) {
    Time at = now();
    push([this, id, raw, at] { logger_.logResponseByIDAt(id, raw, at); });
}

}  // namespace ravlin::requestlog
