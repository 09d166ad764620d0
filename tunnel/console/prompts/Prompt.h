#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tunnel/console/Formatter.h"

// The interactive prompts of the tunnel client: the engine they share (environment, terminal mode, key loop, states
// and errors), the hand-over to line-based answerers when the terminal cannot be driven, and the prompts themselves.
namespace ravlin::console::prompts {

// Errors are values, as the command layer expects them: a chain of records that may wrap one another.
class Error {
public:
    virtual ~Error() = default;
    virtual std::string text() const = 0;
    virtual std::shared_ptr<Error> unwrap() const { return nullptr; }
};
using ErrorPtr = std::shared_ptr<Error>;

// A plain error text, optionally wrapping another error.
ErrorPtr newError(std::string text, ErrorPtr wrapped = nullptr);

// The first record of type T in the chain of `error`.
template <typename T>
std::shared_ptr<T> errorAs(ErrorPtr error) {
    while (error) {
        if (auto found = std::dynamic_pointer_cast<T>(error)) return found;
        error = error->unwrap();
    }
    return nullptr;
}

// A prompt failure as the command layer shows it: a PHP exception class and message. `release` restores the
// terminal a failed prompt left in character mode; whoever receives the error runs it.
class Exception : public Error {
public:
    Exception(std::string cls, std::string message, ErrorPtr err = nullptr)
        : Class(std::move(cls)), Message(std::move(message)), Err(std::move(err)) {}
    std::string text() const override { return Message; }
    ErrorPtr unwrap() const override { return Err; }
    // Runs `release` at most once.
    ErrorPtr Release();

    std::string Class;
    std::string Message;
    ErrorPtr Err;
    std::function<ErrorPtr()> release;
};
using ExceptionPtr = std::shared_ptr<Exception>;
ExceptionPtr newException(std::string cls, std::string message, ErrorPtr err = nullptr);

// Raised by the frame builders (truncation, boxes, width limits) instead of returning an error.
struct thrown {
    ExceptionPtr e;
};
[[noreturn]] void raise(std::string cls, std::string message);
// Runs `function`; a raised `thrown` comes back as its record, anything else passes through.
ExceptionPtr catchThrown(const std::function<void()>& function);

// The error that ends a prompt by pressing Ctrl-C; compared by identity.
extern const ErrorPtr ErrCancelled;

// Marks the end of the key source.
extern const ErrorPtr ErrEndOfInput;

// What frames are written to: the command's output style.
class Output {
public:
    virtual ~Output() = default;
    // The formatter behind the stream, or none.
    virtual console::Formatter* Formatter() = 0;
    virtual bool IsDecorated() const = 0;
    virtual int NewLinesWritten() const = 0;
    // Options 0: style tags are interpreted; 2: written unchanged.
    virtual ErrorPtr Write(std::string_view text, bool newline, int options) = 0;
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual ErrorPtr Write(std::string_view text, bool newline, int options) = 0;
};

struct Option {
    std::string Key;
    std::string Label;
};

// The required rule in its PHP form: false, true or the message.
using RequiredPhp = std::variant<bool, std::string>;

// The non-interactive answerers (the command layer's line-based questions).
class Fallbacks {
public:
    virtual ~Fallbacks() = default;
    virtual std::pair<bool, ErrorPtr> Confirm(const std::string& label, bool defaultValue,
                                              const RequiredPhp& required) = 0;
    virtual std::pair<std::vector<std::string>, ErrorPtr> MultiSelect(const std::string& label,
                                                                      const std::vector<Option>& options,
                                                                      const std::vector<std::string>& defaults,
                                                                      const RequiredPhp& required) = 0;
    virtual std::pair<std::optional<std::string>, ErrorPtr> Select(const std::string& label,
                                                                   const std::vector<Option>& options,
                                                                   const std::optional<std::string>& defaultValue) = 0;
    virtual std::pair<std::string, ErrorPtr> Text(const std::string& label, const std::string& defaultValue,
                                                  const RequiredPhp& required) = 0;
};

// A channel without payload: fired once, waited for by any number of tasks.
class Event {
public:
    void fire();
    bool fired() const;
    void wait();
    // Whether it fired within the time.
    bool waitFor(std::chrono::milliseconds timeout);
    // The index of the first of the events that fired.
    static std::size_t waitAny(const std::vector<std::shared_ptr<Event>>& events);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool fired_ = false;
    std::vector<std::function<void()>> listeners_;
};
using EventPtr = std::shared_ptr<Event>;

struct ReadResult {
    std::size_t n = 0;
    ErrorPtr err;
};
using Reader = std::function<ReadResult(char* buffer, std::size_t size)>;
// Reads a file descriptor; end of file is ErrEndOfInput.
Reader fdReader(int fd);

// What a prompt runs against. Hooks that are set replace the operating-system operations they name.
struct Env {
    Reader In;
    std::shared_ptr<prompts::Output> Out;
    std::shared_ptr<prompts::Writer> Direct;
    bool Interactive = true;
    bool Fallback = false;
    std::function<void()> FallbackWhen;
    std::shared_ptr<prompts::Fallbacks> Fallbacks;
    int Width = 80;
    int Height = 24;
    std::function<std::pair<std::string, ErrorPtr>(const std::string& args)> Stty;
    std::function<void(int code)> Exit;
    std::function<EventPtr(std::chrono::milliseconds)> after;
    std::function<void(const EventPtr&)> notify;
    std::function<void(const EventPtr&)> stop;

    ErrorPtr writeDirectly(std::string_view text) const;
    ErrorPtr writeRaw(std::string_view text) const;
    void exit(int code) const;
    void notifyInterrupt(const EventPtr& channel) const;
    void stopInterrupt(const EventPtr& channel) const;
    bool shouldFallback() const { return Fallback && Fallbacks != nullptr; }
    void fallbackWhen() const {
        if (FallbackWhen) FallbackWhen();
    }
};

// Runs "stty ARGS" through /bin/sh on the process's own standard input.
std::pair<std::string, ErrorPtr> runStty(const std::string& args);

// Switches the terminal into character mode and back, saving the mode once.
struct terminal {
    Env* env = nullptr;
    std::optional<std::string> initialTtyMode;

    std::pair<std::string, ErrorPtr> exec(const std::string& args) const;
    ErrorPtr setTty(const std::string& mode);
    ErrorPtr restoreTty();
    std::pair<std::string, ErrorPtr> read(std::vector<char>& buffer) const;
};

struct requirement {
    bool on = false;
    std::string message;
    std::string errorMessage() const { return message.empty() ? "Required." : message; }
    RequiredPhp php() const {
        if (!on) return false;
        if (message.empty()) return true;
        return message;
    }
};

// The required argument as callers give it; the numbers stand for the wrong types a PHP caller could pass.
using Required = std::variant<std::monostate, bool, std::string, std::int64_t, double>;
std::pair<requirement, ErrorPtr> parseRequired(const Required& required);

// One option key of a select prompt: an integer when the key text is a canonical decimal integer.
struct phpValue {
    bool isInt = false;
    std::int64_t i = 0;
    std::string s;

    std::string String() const;
    bool operator==(const phpValue&) const = default;
    static phpValue text(std::string s) { return phpValue{false, 0, std::move(s)}; }
};

// The answer as the required rule sees it.
using PromptValue = std::variant<std::monostate, bool, std::string, phpValue, std::vector<phpValue>>;
// The shared emptiness test of the prompts.
bool isMissing(const PromptValue& value);

// The state every prompt carries, and the engine that runs it.
class base : public std::enable_shared_from_this<base> {
public:
    explicit base(Env env);
    virtual ~base() = default;

    // What a concrete prompt provides.
    virtual std::string klass() const = 0;
    virtual bool invalidWhenRequired(const PromptValue& value) const { return isMissing(value); }
    virtual void onKey(const std::string& key) = 0;
    virtual std::string renderTheme() = 0;
    virtual PromptValue validationValue() const = 0;

    ErrorPtr prompt();
    virtual ErrorPtr destruct();
    bool handleKeyPress(const std::string& key);
    void validate();
    ErrorPtr show(const std::string& frame);
    void writeDirectly(std::string_view text);
    void hideCursor();
    void restoreCursor();
    void eraseDown();
    void moveCursorToColumn(int n);
    void moveCursorUp(int n);
    void moveCursor(int x, int y);
    // The redraw of `show` for a frame that is not the first, with the text written by `write`.
    ErrorPtr redrawOver(const std::string& frame, const std::function<ErrorPtr(std::string_view)>& write);

    Env env;
    terminal term;
    std::string state = "initial";
    std::string error;
    std::string cancelMessage = "Cancelled.";
    std::string prevFrame;
    requirement required;
    bool validated = false;
    bool cursorHidden = false;
    int newLinesWritten = 1;
    std::function<ErrorPtr(std::string_view)> direct;

private:
    ErrorPtr fallingBackError();
};

// Tells a prompt's constructor to use a fallback answerer.
class fallingBack : public Error {
public:
    std::string text() const override { return "the prompt falls back"; }
    Env env;
    std::string klass;
    std::function<ErrorPtr()> release;
};

// A write error as a prompt failure.
ExceptionPtr writeError(const ErrorPtr& err);

// Hands a prompt that fell back to its answerer; `handled` tells whether `err` was a request to fall back.
template <typename T>
struct fallbackResult {
    T value{};
    bool handled = false;
    ErrorPtr err;
};

template <typename T>
fallbackResult<T> fallback(const ErrorPtr& err, const std::function<std::pair<T, ErrorPtr>(prompts::Fallbacks&)>& ask) {
    auto fb = errorAs<fallingBack>(err);
    if (!fb) return {T{}, false, err};
    if (!fb->env.Fallbacks) {
        auto e = newException("RuntimeException", "No fallback implementation registered for [" + fb->klass + "]");
        e->release = fb->release;
        return {T{}, true, e};
    }
    auto [value, e] = ask(*fb->env.Fallbacks);
    if (e) {
        auto record = errorAs<Exception>(e);
        if (record && !record->release) {
            record->release = fb->release;
        } else if (fb->release) {
            (void)fb->release();
        }
        return {T{}, true, e};
    }
    if (fb->release)
        if (auto restore = fb->release()) return {T{}, true, restore};
    return {std::move(value), true, nullptr};
}

// Frames: boxes, hints, truncation and the widths they are measured by.
struct renderer {
    std::string frameText;
    int termWidth = 80;
    int boxMinWidth = 60;
    int newLinesWritten = 1;
    std::string state;

    static renderer of(const base& prompt);
    renderer& box(const std::string& title, const std::string& body, const std::string& footer,
                  const std::string& color, const std::string& info);
    void hint(const std::string& text);
    void hintOrNewLine(const std::string& text);
    int longest(const std::vector<std::string>& lines, int extra) const;
    std::string String() const;
};

std::string colored(std::string_view color, std::string_view text);
std::string dim(std::string_view text);
std::string red(std::string_view text);
std::string yellow(std::string_view text);
std::string cyan(std::string_view text);
std::string gray(std::string_view text);
std::string green(std::string_view text);
std::string strike(std::string_view text);
std::string inverse(std::string_view text);

std::string pad(const std::string& text, int width);
std::string truncate(const std::string& text, int width);
std::vector<std::string> scrollbar(const std::vector<std::string>& visible, int firstVisible, int height, int total,
                                   int width, const std::string& color);
std::string stripEscapeSequences(const std::string& text);
std::string stripNamedStyleTags(std::string_view text);
struct namedTagMatch {
    std::size_t end = 0;
    std::string inner;
    bool matched = false;
};
namedTagMatch matchNamedStyleTag(std::string_view text, std::size_t position);

// Characters as PHP's multibyte functions count them.
std::vector<std::string> mbChars(std::string_view text);
int mbStrlen(std::string_view text);
std::string mbSubstr(std::string_view text, int start, std::optional<int> length = std::nullopt);
std::pair<char32_t, bool> mbOrd(std::string_view text);
std::string mbStrimwidthOrRaise(std::string_view text, long width);
int mbWidth(std::string_view text);

// Option keys with PHP array semantics.
std::pair<std::int64_t, bool> canonicalInt(std::string_view text);
struct phpNumber {
    bool isInt = false;
    std::int64_t intValue = 0;
    bool numeric = false;
    double floatValue = 0;
};
phpNumber phpNumeric(std::string_view text);
bool looseEquals(const phpValue& a, const phpValue& b);

struct options {
    std::vector<phpValue> keys;
    std::vector<std::string> labels;
    bool isList = true;
    int count() const { return int(labels.size()); }
};
options newOptions(const std::vector<Option>& list);

// The prompts.
std::pair<bool, ErrorPtr> Confirm(const std::string& label, bool defaultValue, const std::string& yes,
                                  const std::string& no, const Required& required, const std::string& hint,
                                  const Env& env);
std::pair<std::string, ErrorPtr> Text(const std::string& label, const std::string& placeholder,
                                      const std::string& defaultValue, const Required& required,
                                      const std::string& hint, const Env& env);
std::pair<std::string, ErrorPtr> Select(const std::string& label, const std::vector<Option>& list,
                                        const std::optional<std::string>& def, int scroll, const std::string& hint,
                                        const Required& required, const Env& env);
std::pair<std::vector<std::string>, ErrorPtr> MultiSelect(const std::string& label, const std::vector<Option>& list,
                                                          const std::vector<std::string>& defaults, int scroll,
                                                          const Required& required, const std::string& hint,
                                                          const Env& env);
// Shows a spinner with `message` while `work` runs on the caller's thread.
void spin(Env& env, const std::string& message, const std::function<void()>& work);

// The exit status of a process ended by an interrupt while a spinner ran.
inline constexpr int kInterruptedExitCode = 130;

}  // namespace ravlin::console::prompts
