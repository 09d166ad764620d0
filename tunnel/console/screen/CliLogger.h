#pragma once
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/console/Output.h"
#include "tunnel/console/screen/Table.h"
#include "tunnel/console/termwind/Termwind.h"

// The sharing screen: header parts printed through the screen's output, and below them the live list of tunnelled
// requests, newest first, kept in a section that is redrawn in place.
namespace ravlin::console {

struct LoggedRequest {
    std::string ID;
    std::string Method;
    std::string URI;
    long Duration = 0;
    std::string Time;
    std::optional<int> StatusCode;
    std::string CliLabel;
};

struct cliLogEntry {
    std::string id;
    LoggedRequest request;
};

using Clock = std::chrono::steady_clock;

class CliLogger {
public:
    Output* output = nullptr;
    Termwind termwind;
    int Width = 0;
    int Height = 0;
    Sections sections;
    std::unique_ptr<console::Section> section;
    std::vector<cliLogEntry> requests;
    int headerLineCount = 10;
    int maximumRequests = 50;
    int terminalWidth = 0;
    int terminalHeight = 0;

    // On a terminal, redraws of the list are at most one per interval; changes in between are drawn by the next
    // redraw or by Flush. Zero, or undecorated output, draws every change at once.
    Clock::duration FrameInterval = std::chrono::milliseconds(40);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    std::unique_ptr<console::Section> Section();
    std::expected<void, colorError> Line(const std::string& message);
    std::expected<void, colorError> Info(const std::string& message);
    std::expected<void, colorError> Error(const std::string& message);
    std::expected<void, colorError> Warn(const std::string& message);
    twResult<void> RenderError(const std::string& message);
    std::expected<void, colorError> RenderMessage(const std::string& message);
    twResult<void> RenderConnectionTable(const std::vector<KeyValue>& rows);
    std::expected<void, colorError> SynchronizeRequest(const LoggedRequest& request);
    // Draws a change that the frame interval held back.
    std::expected<void, colorError> Flush();
    bool pending() const { return dirty_; }

private:
    std::expected<void, colorError> draw();

    bool dirty_ = false;
    std::optional<Clock::time_point> lastDraw_;
};

std::unique_ptr<CliLogger> NewCliLogger(Output& output, Termwind termwind, int width, int height);

std::string RequestColor(std::string_view method);
std::string RequestLine(std::string_view method, std::string_view uri, long duration, std::string_view time,
                        std::optional<int> status, std::string_view label, int terminalWidth, int methodWidth,
                        int durationWidth);
std::string CliLogTime(std::time_t time, std::time_t now);
int phpCompareStrings(std::string_view a, std::string_view b);
// Text from a visitor of a shared site, safe to put into a request line: control bytes as U+FFFD, tags escaped.
std::string requestText(std::string_view text);

// Calls the logger's Flush under the owner's lock at the frame interval, so the last change of a burst is drawn
// even when no request follows it.
class CliLoggerTicker {
public:
    CliLoggerTicker(CliLogger& logger, std::mutex& lock);
    ~CliLoggerTicker();
    CliLoggerTicker(const CliLoggerTicker&) = delete;
    CliLoggerTicker& operator=(const CliLoggerTicker&) = delete;

private:
    CliLogger& logger_;
    std::mutex& lock_;
    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ravlin::console
