#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/console/Formatter.h"

// Outputs that format messages and write them to a stream by verbosity, terminal detection, and overwritable
// sections of the screen.
namespace ravlin::console {

// Verbosity levels and output types of the message options.
inline constexpr int VerbositySilent = 8;
inline constexpr int VerbosityQuiet = 16;
inline constexpr int VerbosityNormal = 32;
inline constexpr int VerbosityVerbose = 64;
inline constexpr int VerbosityVeryVerbose = 128;
inline constexpr int VerbosityDebug = 256;
inline constexpr int OutputNormal = 1;
inline constexpr int OutputRaw = 2;
inline constexpr int OutputPlain = 4;

// The byte stream an output writes to; each call is one write.
using Stream = std::function<void(std::string_view)>;
// A stream on a file descriptor; write errors are ignored.
Stream fdStream(int fd);

class Section;

class Output {
public:
    int Verbosity = VerbosityNormal;
    std::shared_ptr<Formatter> formatter;

    Output(Stream w, int verbosity, std::shared_ptr<Formatter> formatter);
    virtual ~Output() = default;

    bool IsDecorated() const { return formatter->Decorated; }
    void SetDecorated(bool flag) { formatter->Decorated = flag; }

    std::expected<void, colorError> WriteMessages(const std::vector<std::string>& messages, bool newline, int options);
    std::expected<void, colorError> Write(std::string_view message, bool newline, int options);
    std::expected<void, colorError> Writeln(std::string_view message, int options = 0);

    // Opens a batch; the returned function ends it. The outermost batch reaches the stream as one write.
    std::function<void()> startBatch();
    const Stream& stream() const { return w_; }

protected:
    void streamWrite(std::string_view text, bool newline);
    virtual void doWrite(std::string_view message, bool newline) { streamWrite(message, newline); }

private:
    Stream w_;
    std::optional<std::string> batch_;
    int batchDepth_ = 0;
};

std::unique_ptr<Output> NewOutput(Stream w, int verbosity, std::shared_ptr<Formatter> formatter);
std::unique_ptr<Output> NewConsoleOutput(Stream w, bool isTerminal, const Lookup& server, const Lookup& getenv);

struct Sections {
    std::vector<Section*> list;  // newest first
};

class Section : public Output {
public:
    Section(const Output& output, Sections& sections, int terminalWidth);
    ~Section() override;

    std::expected<void, colorError> Overwrite(std::string_view message);
    std::expected<void, colorError> OverwriteMessages(const std::vector<std::string>& messages);
    void Clear(int count = 0);
    std::string Content() const;
    double lines() const { return lines_; }

protected:
    void doWrite(std::string_view message, bool newline) override;

private:
    void addContent(std::string_view text);
    std::string popStreamContentUntilCurrentSection(double rows);
    std::size_t displayLength(std::string_view text);

    std::vector<std::string> content_;
    double lines_ = 0;
    Sections& sections_;
    int terminalWidth_;
};

// A new section below the existing ones, with the verbosity, formatter and stream of `output`.
// A section leaves the list when it is destroyed.
std::unique_ptr<Section> NewSection(const Output& output, Sections& sections, int terminalWidth);

std::size_t TrailingNewLines(std::string_view text);

bool HasColorSupport(bool isTerminal, const Lookup& server, const Lookup& getenv);
bool StreamHasColorSupport(const Stream& w, bool isTerminal, const Lookup& server, const Lookup& getenv);

bool IsTerminal(int fd);

using Dimensions = std::function<std::pair<long, long>()>;
std::pair<long, long> TerminalSize(const Lookup& getenv, const Dimensions& dimensions);
// The terminal's size as stty -a would report it, asked of the kernel instead of a child process.
Dimensions TerminalDimensions();
// Columns and rows of the terminal on standard input (where stty reads it); (0, 0) when there is none.
std::pair<long, long> WindowSize();
std::pair<long, long> SttySize();
std::pair<long, long> ParseSttySize(std::string_view text);
bool HasSttyAvailable();

// Lookup of the process environment.
Lookup processEnvironment();

std::string stripTags(std::string_view text);
bool isPHPSpace(char c);

}  // namespace ravlin::console
