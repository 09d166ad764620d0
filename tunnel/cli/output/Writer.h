#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/cli/base/Values.h"
#include "tunnel/console/Output.h"

// What the command framework prints through: a writer over one console output, the pair of standard output and
// standard error, and the output style that keeps the line-break history the layout rules need.
namespace ravlin::cli {

class Input;

using WriteResult = std::expected<void, Exception>;

class Writer {
public:
    virtual ~Writer() = default;
    virtual console::Formatter& Formatter() = 0;
    virtual bool IsDecorated() const = 0;
    virtual void SetDecorated(bool decorated) = 0;
    virtual void SetVerbosity(int level) = 0;
    virtual int Verbosity() const = 0;
    virtual WriteResult Write(std::string_view text, bool newline, int options) = 0;
    virtual WriteResult Writeln(std::string_view text, int options) = 0;
};

using WriterPtr = std::shared_ptr<Writer>;

// A formatter failure as a console failure.
Exception writeFailure(const console::colorError& error);

class streamOutput : public Writer {
public:
    explicit streamOutput(std::shared_ptr<console::Output> out) : out(std::move(out)) {}
    console::Formatter& Formatter() override { return *out->formatter; }
    bool IsDecorated() const override { return out->IsDecorated(); }
    void SetDecorated(bool decorated) override { out->SetDecorated(decorated); }
    void SetVerbosity(int level) override { out->Verbosity = level; }
    int Verbosity() const override { return out->Verbosity; }
    WriteResult Write(std::string_view text, bool newline, int options) override;
    WriteResult Writeln(std::string_view text, int options) override { return Write(text, true, options); }

    std::shared_ptr<console::Output> out;
};

// Writes go to Stdout; decoration and verbosity are set on both.
class ConsoleOutput : public Writer {
public:
    ConsoleOutput(std::shared_ptr<console::Output> stdoutOutput, std::shared_ptr<console::Output> stderrOutput)
        : Stdout(std::move(stdoutOutput)), Stderr(std::move(stderrOutput)) {}
    console::Formatter& Formatter() override { return *Stdout->formatter; }
    bool IsDecorated() const override { return Stdout->IsDecorated(); }
    void SetDecorated(bool decorated) override;
    void SetVerbosity(int level) override;
    int Verbosity() const override { return Stdout->Verbosity; }
    WriteResult Write(std::string_view text, bool newline, int options) override;
    WriteResult Writeln(std::string_view text, int options) override { return Write(text, true, options); }

    std::shared_ptr<console::Output> Stdout;
    std::shared_ptr<console::Output> Stderr;
};

// The last two bytes printed, as an undecorated formatter renders them.
struct trimmedBuffer {
    std::size_t maxLength = 2;
    int verbosity = console::VerbosityNormal;
    console::Formatter formatter;
    std::string buffer;

    void write(std::string_view text, bool newline, int options);
    std::string fetch();
};

std::shared_ptr<trimmedBuffer> newTrimmedBuffer(Writer& writer);

class OutputStyle : public Writer {
public:
    // A style over `output` with one line break counted as already written.
    explicit OutputStyle(WriterPtr output);

    console::Formatter& Formatter() override { return output->Formatter(); }
    bool IsDecorated() const override { return output->IsDecorated(); }
    void SetDecorated(bool decorated) override { output->SetDecorated(decorated); }
    void SetVerbosity(int level) override { output->SetVerbosity(level); }
    int Verbosity() const override { return output->Verbosity(); }
    WriteResult Write(std::string_view text, bool newline, int options) override;
    WriteResult Writeln(std::string_view text, int options) override;

    WriteResult WritelnMessages(const std::vector<std::string>& messages, int options);
    WriteResult NewLine(int count);
    int NewLinesWritten() const;
    bool NewLineWritten() const { return newLineWritten; }
    WriteResult autoPrependBlock();
    std::expected<Value, Exception> askQuestion(Input& input,
                                                const std::function<std::expected<Value, Exception>()>& ask);
    // The white-on-red block of a failed answer; `width` is the terminal's (0: 120).
    WriteResult errorBlock(std::string_view message, long width);
    std::vector<std::string> createBlock(const std::vector<std::string>& messages, std::string_view type,
                                         std::string_view style, std::string_view prefix, bool blankLines, bool escape,
                                         long lineLength);

    WriterPtr output;
    int newLinesWritten = 1;
    bool newLineWritten = false;
    std::shared_ptr<trimmedBuffer> buffer;

private:
    WriteResult writeln(const std::vector<std::string>& messages, int options, int count);
};

// A writer into memory with the console's four base styles, undecorated, at normal verbosity.
WriterPtr newBufferedOutput(std::string& builder, console::ColorMode colors, bool hyperlinks);

}  // namespace ravlin::cli
