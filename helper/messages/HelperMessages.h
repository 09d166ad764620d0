#pragma once
// The records that travel between the application and its privileged helper. Each record is one keyed container
// keyed by its field names; absent optional fields are left out; a record with variants holds one key, the
// variant's name, with its values under "_0" and "_1".
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

#include "platform/xpc/Coding.h"

namespace plix::helper {

using platform::xpc::DecodingError;
using platform::xpc::Value;
using Environment = QMap<QString, QString>;

struct SetPortCommand {
    static constexpr const char* typeName = "SetPortCommand";
    qint64 port = 0;

    Value encode() const;
    static std::expected<SetPortCommand, DecodingError> decode(const Value& value);
    bool operator==(const SetPortCommand&) const = default;
};

struct SetPortCommandMessage {
    static constexpr const char* typeName = "SetPortCommandMessage";
    SetPortCommand standardCommand;

    Value encode() const;
    static std::expected<SetPortCommandMessage, DecodingError> decode(const Value& value);
    bool operator==(const SetPortCommandMessage&) const = default;
};

struct SetPortCommandMessageReply {
    static constexpr const char* typeName = "SetPortCommandMessageReply";
    std::optional<QString> log;

    Value encode() const;
    static std::expected<SetPortCommandMessageReply, DecodingError> decode(const Value& value);
    bool operator==(const SetPortCommandMessageReply&) const = default;
};

struct ProcessLogCommand {
    static constexpr const char* typeName = "ProcessLogCommand";
    QString name;

    Value encode() const;
    static std::expected<ProcessLogCommand, DecodingError> decode(const Value& value);
    bool operator==(const ProcessLogCommand&) const = default;
};

struct ProcessLogCommandMessage {
    static constexpr const char* typeName = "ProcessLogCommandMessage";
    ProcessLogCommand standardCommand;

    Value encode() const;
    static std::expected<ProcessLogCommandMessage, DecodingError> decode(const Value& value);
    bool operator==(const ProcessLogCommandMessage&) const = default;
};

struct ProcessLogCommandMessageReply {
    static constexpr const char* typeName = "ProcessLogCommandMessageReply";
    QString log;

    Value encode() const;
    static std::expected<ProcessLogCommandMessageReply, DecodingError> decode(const Value& value);
    bool operator==(const ProcessLogCommandMessageReply&) const = default;
};

struct MonitorProcessCommand {
    static constexpr const char* typeName = "MonitorProcessCommand";
    QString name;
    QString command;
    QUrl launchPathURL;  // a file URL
    Environment environment;

    Value encode() const;
    static std::expected<MonitorProcessCommand, DecodingError> decode(const Value& value);
    bool operator==(const MonitorProcessCommand&) const = default;
};

struct MonitorProcessCommandMessage {
    static constexpr const char* typeName = "MonitorProcessCommandMessage";
    MonitorProcessCommand standardCommand;

    Value encode() const;
    static std::expected<MonitorProcessCommandMessage, DecodingError> decode(const Value& value);
    bool operator==(const MonitorProcessCommandMessage&) const = default;
};

struct MonitorProcessReply {
    static constexpr const char* typeName = "MonitorProcessReply";
    qint32 status = 0;
    bool isSuccessful = false;
    std::optional<QString> output;
    std::optional<qint32> pid;

    Value encode() const;
    static std::expected<MonitorProcessReply, DecodingError> decode(const Value& value);
    bool operator==(const MonitorProcessReply&) const = default;
};

// The refusal's reason when the service's name is supervised for another account (one machine has one port 80):
// "<name> belongs to another user". The application tells this refusal from the others by it.
inline QString runByAnotherUserReason(const QString& serviceName) {
    return serviceName + QStringLiteral(" belongs to another user");
}

struct AllowedCommand {
    static constexpr const char* typeName = "AllowedCommand";
    std::optional<QString> customCommand;
    std::optional<Environment> environment;
    std::optional<QString> workingDirectory;

    Value encode() const;
    static std::expected<AllowedCommand, DecodingError> decode(const Value& value);
    bool operator==(const AllowedCommand&) const = default;
};

struct AllowedCommandMessage {
    static constexpr const char* typeName = "AllowedCommandMessage";
    // The external form of the sender's authorization is one opaque data value of this size.
    static constexpr std::size_t kAuthorizationSize = 32;
    enum class Variant { standardCommand, authorizedCommand };

    Variant variant = Variant::standardCommand;
    AllowedCommand command;
    QByteArray authorization;  // only for authorizedCommand

    static AllowedCommandMessage standard(AllowedCommand command) {
        return {Variant::standardCommand, std::move(command), {}};
    }
    static AllowedCommandMessage authorized(AllowedCommand command, QByteArray authorization) {
        return {Variant::authorizedCommand, std::move(command), std::move(authorization)};
    }

    Value encode() const;
    static std::expected<AllowedCommandMessage, DecodingError> decode(const Value& value);
    bool operator==(const AllowedCommandMessage&) const = default;
};

struct AllowedCommandReply {
    static constexpr const char* typeName = "AllowedCommandReply";
    qint32 terminationStatus = 0;
    std::optional<QString> standardOutput;
    std::optional<QString> standardError;

    Value encode() const;
    static std::expected<AllowedCommandReply, DecodingError> decode(const Value& value);
    bool operator==(const AllowedCommandReply&) const = default;
};

// The message of route "update": the location of a candidate helper executable, as a file URL.
struct HelperUpdateLocation {
    static constexpr const char* typeName = "URL";
    QUrl url;

    Value encode() const;
    static std::expected<HelperUpdateLocation, DecodingError> decode(const Value& value);
    bool operator==(const HelperUpdateLocation&) const = default;
};

// The declared error of every route that has a message.
struct AllowedCommandError {
    static constexpr const char* typeName = "AllowedCommandError";
    enum class Kind { authorizationFailed, authorizationNotRequested };
    Kind kind = Kind::authorizationFailed;

    Value encode() const;
    static std::expected<AllowedCommandError, DecodingError> decode(const Value& value);
    QString description() const;
    bool operator==(const AllowedCommandError&) const = default;
};
size_t qHash(const AllowedCommandError& error, size_t seed = 0) noexcept;

// State of a supervised process in the helper; it never travels on the link.
enum class Status { active, inactive, error };
QString statusText(Status status);
std::optional<Status> statusFromText(const QString& text);
size_t qHash(Status status, size_t seed = 0) noexcept;

}  // namespace plix::helper

template <>
struct std::hash<plix::helper::AllowedCommandError> {
    std::size_t operator()(const plix::helper::AllowedCommandError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.kind));
    }
};
