#include "tunnel/console/Output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "tunnel/console/Pattern.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"

extern char** environ;

namespace ravlin::console {

Stream fdStream(int fd) {
    return [fd](std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(std::size_t(n));
        }
    };
}

Output::Output(Stream w, int verbosity, std::shared_ptr<Formatter> f)
    : Verbosity(verbosity), formatter(std::move(f)), w_(std::move(w)) {}

std::unique_ptr<Output> NewOutput(Stream w, int verbosity, std::shared_ptr<Formatter> formatter) {
    return std::make_unique<Output>(std::move(w), verbosity, std::move(formatter));
}

std::unique_ptr<Output> NewConsoleOutput(Stream w, bool isTerminal, const Lookup& server, const Lookup& getenv) {
    auto formatter = std::make_shared<Formatter>(NewFormatter(
        HasColorSupport(isTerminal, server, getenv), DetectColorMode(getenv), DetectHyperlinks(server, getenv)));
    return NewOutput(std::move(w), VerbosityNormal, std::move(formatter));
}

std::function<void()> Output::startBatch() {
    if (batchDepth_ == 0) batch_ = std::string();
    ++batchDepth_;
    return [this] {
        if (--batchDepth_ > 0) return;
        std::string text = std::move(*batch_);
        batch_.reset();
        if (!text.empty() && w_) w_(text);
    };
}

void Output::streamWrite(std::string_view text, bool newline) {
    if (batch_) {
        batch_->append(text);
        if (newline) *batch_ += '\n';
        return;
    }
    if (!w_) return;
    if (newline) {
        std::string line(text);
        line += '\n';
        w_(line);
    } else {
        w_(text);
    }
}

std::expected<void, colorError> Output::WriteMessages(const std::vector<std::string>& messages, bool newline,
                                                      int options) {
    int type = options & 0x7;
    if (type == 0) type = OutputNormal;
    if (type != OutputNormal && type != OutputPlain) type = OutputRaw;
    int level = options & 0x1f0;
    if (level == 0) level = VerbosityNormal;
    if (Verbosity < level) return {};

    auto end = startBatch();
    for (const std::string& message : messages) {
        std::string text;
        if (type == OutputRaw) {
            text = message;
        } else {
            auto formatted = formatter->format(message, formatter->Decorated);
            if (!formatted) {
                end();
                return std::unexpected(formatted.error());
            }
            text = type == OutputPlain ? stripTags(*formatted) : std::move(*formatted);
        }
        doWrite(text, newline);
    }
    end();
    return {};
}

std::expected<void, colorError> Output::Write(std::string_view message, bool newline, int options) {
    return WriteMessages({std::string(message)}, newline, options);
}

std::expected<void, colorError> Output::Writeln(std::string_view message, int options) {
    return Write(message, true, options);
}

Section::Section(const Output& output, Sections& sections, int terminalWidth)
    : Output(output.stream(), output.Verbosity, output.formatter), sections_(sections), terminalWidth_(terminalWidth) {
    sections_.list.insert(sections_.list.begin(), this);
}

Section::~Section() { std::erase(sections_.list, this); }

std::unique_ptr<Section> NewSection(const Output& output, Sections& sections, int terminalWidth) {
    return std::make_unique<Section>(output, sections, terminalWidth);
}

std::string Section::Content() const {
    std::string out;
    for (const auto& entry : content_) out += entry;
    return out;
}

void Section::doWrite(std::string_view message, bool newline) {
    if (!IsDecorated()) {
        streamWrite(message, newline);
        return;
    }
    std::string erased = popStreamContentUntilCurrentSection(0);
    addContent(message);
    streamWrite(message, true);
    streamWrite(erased, false);
}

std::size_t Section::displayLength(std::string_view text) {
    std::string expanded;
    for (char c : text) {
        if (c == '\t')
            expanded += "        ";
        else
            expanded += c;
    }
    std::string plain = formatter->removeDecoration(expanded);
    std::size_t first = plain.find("]8;;");
    std::size_t last = plain.rfind("]8;;");
    if (first != std::string::npos) plain.erase(first, last + 4 - first);
    return std::size_t(std::max(0, helperWidth(plain)));
}

void Section::addContent(std::string_view text) {
    std::size_t from = 0;
    while (true) {
        std::size_t nl = text.find('\n', from);
        std::string_view piece = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        double rows = std::ceil(double(displayLength(piece)) / double(terminalWidth_));
        if (rows == 0 || !std::isfinite(rows)) rows = 1;
        lines_ += rows;
        content_.emplace_back(piece);
        content_.emplace_back("\n");
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
}

std::string Section::popStreamContentUntilCurrentSection(double rows) {
    std::vector<std::string> collected;
    for (Section* s : sections_.list) {
        if (s == this) break;
        rows += s->lines_;
        collected.push_back(s->Content());
    }
    if (rows > 0) {
        streamWrite("\x1b[" + std::to_string(static_cast<long long>(rows)) + "A", false);
        streamWrite("\x1b[0J", false);
    }
    std::string out;
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) out += *it;
    return out;
}

void Section::Clear(int count) {
    if (content_.empty() || !IsDecorated()) return;
    double taken;
    if (count > 0) {
        std::size_t drop = std::min(content_.size(), std::size_t(count) * 2);
        content_.resize(content_.size() - drop);
        taken = count;
        lines_ -= count;
    } else {
        content_.clear();
        taken = lines_;
        lines_ = 0;
    }
    std::string erased = popStreamContentUntilCurrentSection(taken);
    streamWrite(erased, false);
}

std::expected<void, colorError> Section::Overwrite(std::string_view message) {
    return OverwriteMessages({std::string(message)});
}

std::expected<void, colorError> Section::OverwriteMessages(const std::vector<std::string>& messages) {
    auto end = startBatch();
    Clear(0);
    auto result = WriteMessages(messages, true, OutputNormal);
    end();
    return result;
}

std::size_t TrailingNewLines(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\n') ++n;
    return n;
}

bool HasColorSupport(bool isTerminal, const Lookup& server, const Lookup& getenv) {
    auto either = [&](std::string_view name) {
        auto v = server(name);
        return v ? v : getenv(name);
    };
    if (auto v = either("NO_COLOR"); v && !v->empty()) return false;
    if (auto v = either("FORCE_COLOR"); v && !v->empty()) return true;
    if (!isTerminal) {
        auto msystem = getenv("MSYSTEM");
        std::string upper = msystem.value_or("");
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (upper != "MINGW32" && upper != "MINGW64") return false;
    }
    if (getenv("TERM_PROGRAM").value_or("") == "Hyper") return true;
    if (getenv("COLORTERM")) return true;
    if (getenv("ANSICON")) return true;
    if (getenv("ConEmuANSI").value_or("") == "ON") return true;
    std::string term = getenv("TERM").value_or("");
    if (term == "dumb") return false;
    static const Pattern capable(
        "^((screen|xterm|vt100|vt220|putty|rxvt|ansi|cygwin|linux).*)|(.*-256(color)?(-bce)?)$");
    return capable.matches(term);
}

bool StreamHasColorSupport(const Stream&, bool isTerminal, const Lookup& server, const Lookup& getenv) {
    return HasColorSupport(isTerminal, server, getenv);
}

bool IsTerminal(int fd) {
    termios attributes{};
    return ::tcgetattr(fd, &attributes) == 0;
}

std::pair<long, long> TerminalSize(const Lookup& getenv, const Dimensions& dimensions) {
    std::optional<std::pair<long, long>> probed;
    auto probe = [&]() -> std::pair<long, long> {
        if (!dimensions) return {0, 0};
        if (!probed) probed = dimensions();
        return *probed;
    };
    long width, height;
    if (auto columns = getenv("COLUMNS")) {
        width = long(phpIntval(php::Trim(*columns)));
    } else {
        width = probe().first;
        if (width == 0) width = 80;
    }
    if (auto lines = getenv("LINES")) {
        height = long(phpIntval(php::Trim(*lines)));
    } else {
        height = probe().second;
        if (height == 0) height = 50;
    }
    return {width, height};
}

namespace {

struct RunResult {
    bool started = false;
    int status = -1;
    std::string out;
};

// Runs stty with the process's standard input, capturing standard output; standard error is discarded.
RunResult runStty(std::vector<std::string> args) {
    RunResult result;
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    args.insert(args.begin(), "stty");
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "stty", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc == 0) {
        result.started = true;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            result.out.append(buf, std::size_t(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        result.status = status;
    }
    ::close(pipefd[0]);
    return result;
}

}  // namespace

std::pair<long, long> ParseSttySize(std::string_view text) {
    static const Pattern rowsFirst("rows.(\\d+);.columns.(\\d+);", Pattern::kCaseless | Pattern::kDotAll);
    static const Pattern countsFirst(";.(\\d+).rows;.(\\d+).columns", Pattern::kCaseless | Pattern::kDotAll);
    if (auto m = rowsFirst.firstMatch(text); !m.empty()) return {long(phpIntval(m[2])), long(phpIntval(m[1]))};
    if (auto m = countsFirst.firstMatch(text); !m.empty()) return {long(phpIntval(m[2])), long(phpIntval(m[1]))};
    return {0, 0};
}

std::pair<long, long> SttySize() {
    RunResult r = runStty({"-a"});
    bool succeeded = r.started && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    if (!succeeded && r.out.empty()) return {0, 0};
    return ParseSttySize(r.out);
}

std::pair<long, long> WindowSize() {
    winsize size{};
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) return {0, 0};
    return {long(size.ws_col), long(size.ws_row)};
}

Dimensions TerminalDimensions() {
    return [] { return WindowSize(); };
}

bool HasSttyAvailable() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        RunResult r = runStty({});
        available = !r.out.empty() && r.out != "0";
    });
    return available;
}

Lookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

bool isPHPSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string stripTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0') continue;
        if (c != '<') {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == ' ' || (text[i + 1] >= '\t' && text[i + 1] <= '\r'))) {
            out += c;
            continue;
        }
        std::size_t close = text.find('>', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
    }
    return out;
}

}  // namespace ravlin::console
