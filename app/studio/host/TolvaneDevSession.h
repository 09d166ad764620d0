#pragma once
// The framework's dev command run with "--json": whether a project can run it, its event lines turned into events
// (chunks may end anywhere), and the per-site table of its labelled processes with their recent output.
// No lock of its own: the owning Studio session calls it from one queue at a time.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/json/JsonEncoder.h"

namespace plix {

// The project has "tolvane", a dev command that declares "--json" and the multiplexer it runs with.
bool tolvaneDevCommandAvailable(const std::optional<QString>& projectFolder);
// How often the dev command's source file was read (the cache reads each version once).
int tolvaneDevCommandSourceReads();

enum class DevProcessState { running, restarting, exited, failed, errored };
QString rawValue(DevProcessState state);
std::optional<DevProcessState> devProcessStateFromRawValue(const QString& text);

struct DevProcess {
    QString label;
    DevProcessState state = DevProcessState::running;
    std::optional<QString> command;
    std::optional<qint64> pid, exitCode, attempt, maxAttempts;
    bool operator==(const DevProcess&) const = default;
    // {"label", "state", and "command", "pid", "exitCode", "attempt", "max" when known}.
    platform::json::Value asRecord() const;
};

struct DevEvent {
    struct Start {
        QString label;
        std::optional<QString> command;
        std::optional<qint64> pid;
        bool operator==(const Start&) const = default;
    };
    struct Output {
        QString label, stream, text;
        bool operator==(const Output&) const = default;
    };
    struct Exit {
        QString label;
        std::optional<qint64> code;
        std::optional<QString> signal;
        bool operator==(const Exit&) const = default;
    };
    struct Restarting {
        QString label;
        std::optional<qint64> attempt, max;
        bool operator==(const Restarting&) const = default;
    };
    struct Error {
        QString label, message;
        bool operator==(const Error&) const = default;
    };
    struct Failed {
        QString label;
        std::optional<qint64> code;
        std::optional<QString> reason;
        bool operator==(const Failed&) const = default;
    };
    struct Done {
        std::optional<qint64> code;
        bool operator==(const Done&) const = default;
    };
    std::variant<Start, Output, Exit, Restarting, Error, Failed, Done> value;
    bool operator==(const DevEvent&) const = default;

    // None unless the object is an event of format version 1.
    static std::optional<DevEvent> decode(const platform::json::Value& object);
};

class TolvaneDevSession {
public:
    static constexpr qsizetype outputLimit = 300;
    // An unterminated line longer than this is dropped, with the rest of it up to its line feed.
    static constexpr qsizetype remainderLimit = 1 << 20;

    bool ownsRunningInstance = false;
    QStringList labelOrder;
    QMap<QString, DevProcess> processes;
    // Label to its newest output entries ({"stream", "text"}), oldest first.
    QMap<QString, QList<platform::json::Value>> buffers;
    bool sawJsonEvent = false;
    std::optional<qint64> lastExitCode;
    bool bootFailed = false;
    bool autoStartSuppressed = false;
    bool stopRequested = false;
    // The session handlers' timers, as the tickets they compare when one fires; none when not set.
    std::optional<std::uint64_t> startupWatchdog, graceTimer;
    std::optional<bool> lastExternalVite;
    bool suppressingUntilClear = false;
    QByteArray parseRemainder;

    // Clears what belonged to the previous run.
    void reset();
    // The chunk is UTF-8 output of the command; it may end anywhere.
    QList<DevEvent> parseChunk(std::string_view chunk);
    // True unless the event was output.
    bool apply(const DevEvent& event);
    // The process records in the order of their first process event.
    platform::json::Value processSnapshot() const;

private:
    DevProcess& process(const QString& label);
    void appendOutput(const QString& label, const QString& stream, const QString& text);
    bool discardingLine_ = false;
};

}  // namespace plix
