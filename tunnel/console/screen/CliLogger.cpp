/*
 * Prints console messages and keeps a list of logged requests, newest first, that is redrawn in
 * one section of the output. Header output adds to headerLineCount, which lowers the number of
 * requests SynchronizeRequest keeps. SynchronizeRequest stores a change and draws it at once or,
 * on a decorated output within FrameInterval of the last draw, leaves it marked dirty for Flush.
 * CliLoggerTicker calls Flush from its own thread under the mutex it was given, so other threads
 * must hold that mutex while using the logger.
 */
#include "tunnel/console/screen/CliLogger.h"

#include <fmt/format.h>

#include <algorithm>

#include "tunnel/cli/base/Values.h"
#include "tunnel/console/Width.h"

namespace ravlin::console {

namespace {

// A minus sign counts as well, so -5 is 2 wide.
int digitsOf(long value) { return int(std::to_string(value).size()); }

std::string spaces(long n) { return std::string(std::size_t(std::max(0L, n)), ' '); }

}  // namespace

// Replaces each control byte with the three-byte U+FFFD, so a line break or escape cannot act on
// the terminal. Bytes from 0x80 up pass through, which leaves UTF-8 text intact.
std::string requestText(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    // The byte must be unsigned: as a signed char, 0x80 and above would be negative and be
    // replaced too.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            clean += "\xEF\xBF\xBD";
        else
            clean += char(c);
    }
    return clean;
}

// Two numeric strings compare by value, so "10" is above "9". Otherwise bytes decide, and "10" is
// below "9a".
int phpCompareStrings(std::string_view a, std::string_view b) {
    auto x = cli::phpNumeric(a), y = cli::phpNumeric(b);
    if (x.numeric && y.numeric) return x.value < y.value ? -1 : (x.value > y.value ? 1 : 0);
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Matching is case-sensitive, so "get" gets the default colour.
std::string RequestColor(std::string_view method) {
    if (method == "GET") return "blue";
    if (method == "HEAD" || method == "OPTIONS") return "#6C7280";
    if (method == "POST" || method == "PUT" || method == "PATCH") return "yellow";
    if (method == "DELETE") return "red";
    return "default";
}

std::string RequestLine(std::string_view rawMethod, std::string_view rawUri, long duration, std::string_view time,
                        std::optional<int> status, std::string_view rawLabel, int terminalWidth, int methodWidth,
                        int durationWidth) {
    // Method, URI and label come from visitors: measured and cut as shown, escaped only when put into the line.
    std::string method = requestText(rawMethod), uri = requestText(rawUri), label = requestText(rawLabel);
    std::string methodPadding = spaces(long(methodWidth) - helperLength(method) + 2);
    std::string durationText = std::to_string(duration);
    std::string durationPadding = spaces(long(durationWidth) - digitsOf(duration) + 2);
    std::string statusText = status ? std::to_string(*status) : "";
    std::string statusColor = "white";
    // A missing status, or one below 200, stays white.
    if (status) {
        if (*status >= 200 && *status <= 299)
            statusColor = "green";
        else if (*status >= 300 && *status <= 399)
            statusColor = "blue";
        else if (*status >= 400 && *status <= 499)
            statusColor = "yellow";
        else if (*status >= 500)
            statusColor = "red";
    }
    long fixed = long(method.size() + methodPadding.size() + label.size() + time.size() + durationPadding.size() +
                      durationText.size());
    // Dots fill the room that is left. For 80 columns, GET, "/a", no label, an eight-character
    // time and a duration of 5, fixed is 3+2+0+8+2+1 = 16, so n = 80 - 18 - 20 = 42.
    long n = terminalWidth - (fixed + long(uri.size())) - 20;
    std::string dots;
    if (n > 0) {
        dots = std::string(std::size_t(n), '.') + " ";
    } else {
        long L = terminalWidth - fixed - 23;
        // L is the number of URI bytes to keep. With 80 columns and fixed at 16 it is 41, so a
        // 60-byte URI becomes 41 bytes plus the ellipsis. A negative L drops that many bytes from
        // the end instead: -5 keeps 7 of 12.
        long kept = L >= 0 ? std::min(L, long(uri.size())) : long(uri.size()) + L;
        uri = (kept > 0 ? uri.substr(0, std::size_t(kept)) : std::string()) + "...";
    }
    return fmt::format(
        "  <fg={};options=bold>{} </>   <fg={};options=bold>{}{}</><options=bold>{}</> <fg=#6C7280>{}</> {} "
        "<fg=#6C7280>{}{}{} ms</>",
        statusColor, statusText, RequestColor(method), Escape(method), methodPadding, Escape(uri), dots, Escape(label),
        Escape(std::string(time)), durationPadding, durationText);
}

std::string CliLogTime(std::time_t time, std::time_t now) {
    std::tm t{}, n{};
    localtime_r(&time, &t);
    localtime_r(&now, &n);
    // The day of the year alone would also match the same day in another year. Both times are in
    // the local zone.
    if (t.tm_year == n.tm_year && t.tm_yday == n.tm_yday)
        return fmt::format("{:02}:{:02}:{:02}", t.tm_hour, t.tm_min, t.tm_sec);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

// Keeps a pointer to output, which must outlive the logger. The section is made last because it
// needs the output and Width.
std::unique_ptr<CliLogger> NewCliLogger(Output& output, Termwind termwind, int width, int height) {
    auto logger = std::make_unique<CliLogger>();
    logger->output = &output;
    logger->termwind = std::move(termwind);
    logger->Width = width;
    logger->Height = height;
    logger->section = logger->Section();
    return logger;
}

std::unique_ptr<Section> CliLogger::Section() { return NewSection(*output, sections, Width); }

std::expected<void, colorError> CliLogger::Line(const std::string& message) {
    return output->Writeln(message, VerbosityNormal);
}
std::expected<void, colorError> CliLogger::Info(const std::string& message) {
    return Line("<info>" + message + "</info>");
}
std::expected<void, colorError> CliLogger::Error(const std::string& message) {
    return Line("<error>" + message + "</error>");
}
std::expected<void, colorError> CliLogger::Warn(const std::string& message) {
    // Registered on first use, and a warning style that already exists is left alone.
    if (!output->formatter->HasStyle("warning")) output->formatter->SetStyle("warning", NewStyle("yellow", ""));
    return Line("<warning>" + message + "</warning>");
}

twResult<void> CliLogger::RenderError(const std::string& message) {
    return termwind.Render("<div class='mx-2 px-3 bg-red-100 text-red-600'> " + message + " </div>", OutputNormal);
}

std::expected<void, colorError> CliLogger::RenderMessage(const std::string& message) {
    if (auto r = termwind.Render("", OutputNormal); !r) return std::unexpected(colorError{r.error()});
    // Counted before the message is written, so a failed write still takes up header lines. "a\nb"
    // adds 3.
    headerLineCount += int(std::count(message.begin(), message.end(), '\n')) + 2;
    return Line(message);
}

twResult<void> CliLogger::RenderConnectionTable(const std::vector<KeyValue>& rows) {
    static constexpr std::string_view markup =
        "    <div class=\"flex ml-2 mr-6\">\n"
        "        <span class=\"w-24\">key</span>\n"
        "        <span class=\" text-gray-800\">&nbsp;</span>\n"
        "        <span class=\"text-left font-bold\">value</span>\n"
        "    </div>";
    std::string text;
    for (const auto& row : rows) {
        // Rows are all converted before anything is printed, so one failing row leaves the output
        // and headerLineCount untouched.
        auto converted = termwind.Parse(keyValueMarkup(markup, row.Key, row.Value));
        if (!converted) return std::unexpected(converted.error());
        text += "\n" + *converted;
    }
    headerLineCount += int(std::count(text.begin(), text.end(), '\n')) + 1;
    if (auto r = Line(text); !r) return std::unexpected(r.error().msg);
    return {};
}

std::expected<void, colorError> CliLogger::SynchronizeRequest(const LoggedRequest& request) {
    // Fixed at the first request, with a minimum of 50, so later changes to Height have no effect.
    // The width below works the same way with a minimum of 30.
    if (terminalHeight == 0) terminalHeight = std::max(Height, 50);
    // Worked out again on each call because the header may have grown. A height of 50 with 9
    // header lines leaves 40.
    maximumRequests = terminalHeight - headerLineCount - 1;
    // A known ID is updated where it stands, and a new one goes to the front.
    auto existing = std::find_if(requests.begin(), requests.end(), [&](const auto& e) { return e.id == request.ID; });
    if (existing != requests.end())
        existing->request = request;
    else
        requests.insert(requests.begin(), cliLogEntry{request.ID, request});
    // A negative maximum drops that many entries from the end: 5 requests and -2 leave 3. The
    // result never exceeds the current size, so the resize only removes the oldest entries.
    long keep = maximumRequests >= 0 ? std::min<long>(long(requests.size()), maximumRequests)
                                     : std::max<long>(0, long(requests.size()) + maximumRequests);
    requests.resize(std::size_t(keep));
    if (terminalWidth == 0) terminalWidth = std::max(Width, 30);
    // Set before the throttle check, so a change that is held back is still found by Flush.
    dirty_ = true;
    Clock::time_point at = now();
    // Only a terminal redraws in place; undecorated output (a pipe the main application reads) gets every change.
    bool throttled = output->IsDecorated() && FrameInterval != Clock::duration::zero();
    // With an interval of 40 ms, a change 15 ms after a draw waits. The first change is drawn at
    // once because lastDraw_ is empty.
    if (throttled && lastDraw_ && at - *lastDraw_ < FrameInterval) return {};
    return draw();
}

std::expected<void, colorError> CliLogger::Flush() {
    if (!dirty_) return {};
    return draw();
}

std::expected<void, colorError> CliLogger::draw() {
    // Cleared before writing, so a draw that fails is not tried again until another change
    // arrives.
    dirty_ = false;
    lastDraw_ = now();
    const std::string* greatest = nullptr;
    long longest = 0;
    for (const auto& e : requests) {
        // The column width comes from the method that compares highest: between DELETE and GET
        // that is GET, giving 3. The pointer stays valid because requests does not change during
        // the draw.
        if (!greatest || phpCompareStrings(e.request.Method, *greatest) > 0) greatest = &e.request.Method;
        longest = std::max(longest, e.request.Duration);
    }
    int methodWidth = greatest ? helperLength(requestText(*greatest)) : 0;
    int durationWidth = requests.empty() ? 0 : digitsOf(longest);
    std::vector<std::string> lines;
    lines.reserve(requests.size());
    for (const auto& e : requests) {
        const LoggedRequest& r = e.request;
        lines.push_back(RequestLine(r.Method, r.URI, r.Duration, r.Time, r.StatusCode, r.CliLabel, terminalWidth,
                                    methodWidth, durationWidth));
    }
    // Reached when the header leaves no room for requests; the section is then emptied.
    if (lines.empty()) {
        section->Clear(0);
        return {};
    }
    return section->OverwriteMessages(lines);
}

// Both references are kept, so the logger and the mutex must outlive the ticker.
CliLoggerTicker::CliLoggerTicker(CliLogger& logger, std::mutex& lock) : logger_(logger), lock_(lock) {
    thread_ = std::thread([this] {
        std::unique_lock<std::mutex> wait(stopLock_);
        while (!stop_) {
            // A zero interval falls back to 40 ms, since a zero wait would keep the thread busy
            // without pause.
            auto interval = logger_.FrameInterval == Clock::duration::zero() ? std::chrono::milliseconds(40)
                                                                             : logger_.FrameInterval;
            // The predicate makes the wait end early only for a stop, so a spurious wakeup does
            // not cause a flush.
            if (stopped_.wait_for(wait, interval, [this] { return stop_; })) break;
            std::lock_guard<std::mutex> guard(lock_);
            (void)logger_.Flush();
        }
    });
}

// Must not run while the caller holds the mutex given to the constructor, because the thread may
// be waiting for it and the join would not return. A change still pending is not drawn here.
CliLoggerTicker::~CliLoggerTicker() {
    {
        // Setting stop_ under stopLock_ keeps the thread from missing the notification between its
        // check and its wait.
        std::lock_guard<std::mutex> guard(stopLock_);
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

}  // namespace ravlin::console
