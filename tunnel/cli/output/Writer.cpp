/*
 * Sends text to console outputs and keeps track of how it ended, so that blocks and questions get
 * the right blank lines around them. OutputStyle passes a write to the wrapped writer and, if that
 * succeeds, to a trimmedBuffer holding the recent text without colours. autoPrependBlock reads and
 * empties that buffer to decide how many line feeds are due. Separate counters record trailing
 * line feeds for other callers. A failed write is returned as an Exception, and the remaining
 * steps are skipped.
 */
#include "tunnel/cli/output/Writer.h"

#include "tunnel/cli/input/Input.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/cli/output/Wrap.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

namespace {

WriteResult written(const std::expected<void, console::colorError>& result) {
    if (!result) return std::unexpected(writeFailure(result.error()));
    return {};
}

int trailingNewLines(std::string_view text) {
    int n = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '\n'; ++it) ++n;
    return n;
}

}  // namespace

Exception writeFailure(const console::colorError& error) { return asException(std::string_view(error.msg)); }

WriteResult streamOutput::Write(std::string_view text, bool newline, int options) {
    return written(out->WriteMessages({std::string(text)}, newline, options));
}

void ConsoleOutput::SetDecorated(bool decorated) {
    // Both streams are changed together, here and in SetVerbosity, although Write uses only
    // Stdout.
    Stdout->SetDecorated(decorated);
    Stderr->SetDecorated(decorated);
}

void ConsoleOutput::SetVerbosity(int level) {
    Stdout->Verbosity = level;
    Stderr->Verbosity = level;
}

WriteResult ConsoleOutput::Write(std::string_view text, bool newline, int options) {
    return written(Stdout->WriteMessages({std::string(text)}, newline, options));
}

void trimmedBuffer::write(std::string_view text, bool newline, int options) {
    // `options` carries two values: the bits in 0x1F0 give the verbosity the text needs, with none
    // set meaning normal, and the low three bits give the output type.
    int level = options & 0x1F0;
    if (level == 0) level = console::VerbosityNormal;
    if (verbosity < level) return;
    int type = options & 7;
    std::string shown;
    if (type == 0 || type == console::OutputNormal || type == console::OutputPlain) {
        // Text the formatter rejects is kept as it came, so a formatting error does not lose it.
        auto formatted = formatter.Format(text);
        if (!formatted)
            shown = std::string(text);
        else
            shown = type == console::OutputPlain ? phpStripTags(*formatted) : std::move(*formatted);
    } else {
        shown = std::string(text);
    }
    buffer += shown;
    if (newline) buffer += '\n';
    // The oldest bytes go first, because readers care about how the text ends.
    if (buffer.size() > maxLength) buffer.erase(0, buffer.size() - maxLength);
}

// Fetching also empties the buffer, so the next fetch returns only what was written in between.
std::string trimmedBuffer::fetch() { return std::exchange(buffer, {}); }

std::shared_ptr<trimmedBuffer> newTrimmedBuffer(Writer& writer) {
    auto buffer = std::make_shared<trimmedBuffer>();
    buffer->verbosity = writer.Verbosity();
    // Decoration is switched off on a copy, which leaves the writer's own formatter as it was. The
    // verbosity is likewise copied once, at this moment.
    buffer->formatter = writer.Formatter().Clone();
    buffer->formatter.Decorated = false;
    return buffer;
}

// The buffer is built from `output`, since `wrapped` has been moved from. This relies on `output`
// being declared before `buffer`.
OutputStyle::OutputStyle(WriterPtr wrapped) : output(std::move(wrapped)), buffer(newTrimmedBuffer(*output)) {}

WriteResult OutputStyle::Write(std::string_view text, bool newline, int options) {
    // The count starts afresh with each write: "a\n" with newline set gives 2. It is set before
    // the write, so it changes even if the write fails.
    newLinesWritten = trailingNewLines(text) + (newline ? 1 : 0);
    newLineWritten = newLinesWritten > 0;
    if (auto r = output->Write(text, newline, options); !r) return r;
    buffer->write(text, newline, options);
    return {};
}

WriteResult OutputStyle::Writeln(std::string_view text, int options) {
    return writeln({std::string(text)}, options, trailingNewLines(text) + 1);
}

WriteResult OutputStyle::WritelnMessages(const std::vector<std::string>& messages, int options) {
    std::string joined;
    for (const auto& message : messages) {
        joined += message;
        joined += '\n';
    }
    return writeln(messages, options, trailingNewLines(joined) + 1);
}

WriteResult OutputStyle::writeln(const std::vector<std::string>& messages, int options, int count) {
    // A message that the verbosity hides leaves the counts alone.
    if (output->Verbosity() >= options) {
        newLinesWritten = count;
        newLineWritten = true;
    }
    // Messages go out one at a time, so a failure leaves the earlier ones written and buffered.
    for (const auto& message : messages) {
        if (auto r = output->Writeln(message, options); !r) return r;
        buffer->write(message, true, options);
    }
    return {};
}

WriteResult OutputStyle::NewLine(int count) {
    // Adds to the count, whereas Write replaces it, because these line feeds follow the ones
    // already there.
    newLinesWritten += count;
    newLineWritten = newLinesWritten > 0;
    // A negative count converted to an unsigned size would ask for a huge string, so it is raised
    // to 0.
    std::string text(std::size_t(std::max(count, 0)), '\n');
    if (auto r = output->Write(text, false, 0); !r) return r;
    buffer->write(text, false, 0);
    return {};
}

int OutputStyle::NewLinesWritten() const {
    // A wrapped OutputStyle also sees text written to it directly, so its count is the one to
    // trust.
    if (auto inner = dynamic_cast<const OutputStyle*>(output.get())) return inner->NewLinesWritten();
    return newLinesWritten;
}

WriteResult OutputStyle::autoPrependBlock() {
    std::string tail = buffer->fetch();
    // With nothing buffered, one line feed is enough. Otherwise the last two bytes are checked and
    // topped up to two line feeds: "x" gets 2, "x\n" gets 1 and "x\n\n" gets none.
    if (tail.empty()) return NewLine(1);
    int n = 0;
    for (std::size_t i = tail.size() >= 2 ? tail.size() - 2 : 0; i < tail.size(); ++i)
        if (tail[i] == '\n') ++n;
    return NewLine(2 - n);
}

std::expected<Value, Exception> OutputStyle::askQuestion(Input& input,
                                                         const std::function<std::expected<Value, Exception>()>& ask) {
    // The destructor counts the Return key on each way out of the function, including the early
    // error returns.
    struct ReturnKey {
        int& count;
        ~ReturnKey() { ++count; }
    } returnKey{newLinesWritten};
    if (input.IsInteractive())
        if (auto r = autoPrependBlock(); !r) return std::unexpected(r.error());
    auto answer = ask();
    if (!answer) return answer;
    if (input.IsInteractive()) {
        if (auto r = NewLine(1); !r) return std::unexpected(r.error());
        // Only the buffer gets this second line feed. Together with the one from NewLine it ends
        // in two, so a block that follows directly adds no more.
        buffer->write("\n", false, 0);
    }
    return answer;
}

WriteResult OutputStyle::errorBlock(std::string_view message, long width) {
    // A width of 0 means 120, and wider values are cut to 120: 80 stays 80, 200 becomes 120.
    if (width == 0) width = 120;
    long lineLength = std::min(width, 120L);
    if (auto r = autoPrependBlock(); !r) return r;
    auto lines = createBlock({std::string(message)}, "ERROR", "fg=white;bg=red", " ", true, true, lineLength);
    if (auto r = WritelnMessages(lines, 0); !r) return r;
    return NewLine(1);
}

std::vector<std::string> OutputStyle::createBlock(const std::vector<std::string>& messages, std::string_view type,
                                                  std::string_view style, std::string_view prefix, bool blankLines,
                                                  bool escape, long lineLength) {
    auto& formatter = Formatter();
    // Widths are measured without style tags, which take no columns on screen.
    long prefixWidth = console::helperWidth(formatter.removeDecoration(prefix));
    std::string label, indentation;
    long indentWidth = 0;
    if (!type.empty()) {
        label = "[" + std::string(type) + "] ";
        indentWidth = console::helperWidth(label);
        indentation.assign(std::size_t(indentWidth), ' ');
    }
    std::vector<std::string> lines;
    for (std::size_t m = 0; m < messages.size(); ++m) {
        std::string message = messages[m];
        // This has to happen before the escaping below, which would turn each carriage return into
        // U+FFFD.
        for (std::size_t at; (at = message.find("\r\n")) != std::string::npos;) message.replace(at, 2, "\n");
        // Escaped text may come from outside: its control bytes must not reach the terminal either.
        if (escape) message = escapeOutside(message);
        // The prefix and label take their columns from the text: at 80, with prefix " " and
        // "[ERROR] ", 80 - 1 - 8 leaves 71.
        std::string wrapped = wrapOutput(message, lineLength - prefixWidth - indentWidth, "\n");
        for (auto line : php::Explode("\n", wrapped)) lines.emplace_back(line);
        // An empty line separates messages but does not follow the last one.
        if (messages.size() > 1 && m + 1 < messages.size()) lines.emplace_back();
    }
    std::size_t firstLine = 0;
    // The added line at the top moves the text down by one, so firstLine moves too and the label
    // stays beside the text.
    if (blankLines && IsDecorated()) {
        lines.insert(lines.begin(), std::string());
        lines.emplace_back();
        firstLine = 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!label.empty()) line = (i == firstLine ? label : indentation) + line;
        line = std::string(prefix) + line;
        // Padding to the full length lets the background colour reach the same column on each
        // line. It is measured before the style tags are added.
        long pad = lineLength - console::helperWidth(formatter.removeDecoration(line));
        if (pad > 0) line.append(std::size_t(pad), ' ');
        if (!style.empty()) line = "<" + std::string(style) + ">" + line + "</>";
        lines[i] = std::move(line);
    }
    return lines;
}

WriterPtr newBufferedOutput(std::string& builder, console::ColorMode colors, bool hyperlinks) {
    auto formatter = std::make_shared<console::Formatter>(console::NewFormatter(false, colors, hyperlinks));
    // The callback holds a reference to `builder`, so the string must outlive the returned writer.
    auto out = std::make_shared<console::Output>([&builder](std::string_view text) { builder.append(text); },
                                                 console::VerbosityNormal, std::move(formatter));
    return std::make_shared<streamOutput>(std::move(out));
}

}  // namespace ravlin::cli
