#include "helper/messages/HelperMessages.h"

#include <QHashFunctions>

namespace plix::helper {

using platform::xpc::decodeVariant;
using platform::xpc::DecodingErrorKind;
using platform::xpc::encodeVariant;
using platform::xpc::KeyedDecoder;

namespace {

constexpr const char* kStandardCommand = "standardCommand";
constexpr const char* kAuthorizedCommand = "authorizedCommand";

QString text(const std::string& s) { return QString::fromStdString(s); }
std::string bytes(const QString& s) { return s.toStdString(); }

std::optional<QString> text(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return text(*s);
}

Value encodeMap(const Environment& map) {
    Value object = Value::object();
    for (auto it = map.begin(); it != map.end(); ++it) object[bytes(it.key())] = bytes(it.value());
    return object;
}

Environment environment(const KeyedDecoder::StringMap& map) {
    Environment result;
    for (const auto& [key, value] : map) result.insert(text(key), text(value));
    return result;
}

// The variant's first value, with failures reported at their full coding path.
template <typename Payload>
std::expected<Payload, DecodingError> decodePayload(const platform::xpc::DecodedVariant& variant) {
    auto payload = variant.values.value("_0", Payload::typeName);
    if (!payload) return std::unexpected(payload.error());
    auto decoded = Payload::decode(payload->get());
    if (!decoded) {
        auto error = decoded.error();
        auto path = variant.values.codingPath();
        path.push_back("_0");
        path.insert(path.end(), error.codingPath.begin(), error.codingPath.end());
        error.codingPath = path;
        return std::unexpected(error);
    }
    return decoded;
}

// A record whose one variant is `standardCommand` holding a payload under "_0".
template <typename Message, typename Payload>
std::expected<Message, DecodingError> decodeStandardOnly(const Value& value) {
    auto variant = decodeVariant(value, Message::typeName, {kStandardCommand});
    if (!variant) return std::unexpected(variant.error());
    auto decoded = decodePayload<Payload>(*variant);
    if (!decoded) return std::unexpected(decoded.error());
    return Message{*decoded};
}

Value encodeStandardOnly(const Value& payload) { return encodeVariant(kStandardCommand, Value{{"_0", payload}}); }

}  // namespace

Value SetPortCommand::encode() const { return Value{{"port", port}}; }

std::expected<SetPortCommand, DecodingError> SetPortCommand::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto port = d->decodeInt64("port");
    if (!port) return std::unexpected(port.error());
    return SetPortCommand{*port};
}

Value SetPortCommandMessage::encode() const { return encodeStandardOnly(standardCommand.encode()); }
std::expected<SetPortCommandMessage, DecodingError> SetPortCommandMessage::decode(const Value& value) {
    return decodeStandardOnly<SetPortCommandMessage, SetPortCommand>(value);
}

Value SetPortCommandMessageReply::encode() const {
    Value object = Value::object();
    if (log) object["log"] = bytes(*log);
    return object;
}

std::expected<SetPortCommandMessageReply, DecodingError> SetPortCommandMessageReply::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto log = d->decodeStringIfPresent("log");
    if (!log) return std::unexpected(log.error());
    return SetPortCommandMessageReply{text(*log)};
}

Value ProcessLogCommand::encode() const { return Value{{"name", bytes(name)}}; }

std::expected<ProcessLogCommand, DecodingError> ProcessLogCommand::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto name = d->decodeString("name");
    if (!name) return std::unexpected(name.error());
    return ProcessLogCommand{text(*name)};
}

Value ProcessLogCommandMessage::encode() const { return encodeStandardOnly(standardCommand.encode()); }
std::expected<ProcessLogCommandMessage, DecodingError> ProcessLogCommandMessage::decode(const Value& value) {
    return decodeStandardOnly<ProcessLogCommandMessage, ProcessLogCommand>(value);
}

Value ProcessLogCommandMessageReply::encode() const { return Value{{"log", bytes(log)}}; }

std::expected<ProcessLogCommandMessageReply, DecodingError> ProcessLogCommandMessageReply::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto log = d->decodeString("log");
    if (!log) return std::unexpected(log.error());
    return ProcessLogCommandMessageReply{text(*log)};
}

Value MonitorProcessCommand::encode() const {
    Value object = Value::object();
    object["name"] = bytes(name);
    object["command"] = bytes(command);
    object["launchPathURL"] = launchPathURL.toString(QUrl::FullyEncoded).toStdString();
    object["environment"] = encodeMap(environment);
    return object;
}

std::expected<MonitorProcessCommand, DecodingError> MonitorProcessCommand::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto name = d->decodeString("name");
    if (!name) return std::unexpected(name.error());
    auto command = d->decodeString("command");
    if (!command) return std::unexpected(command.error());
    auto url = d->decodeString("launchPathURL");
    if (!url) return std::unexpected(url.error());
    QUrl launchPath(text(*url), QUrl::StrictMode);
    if (!launchPath.isValid() || !launchPath.isLocalFile()) {
        return std::unexpected(
            d->error(DecodingErrorKind::dataCorrupted, "launchPathURL", "URL", "Invalid file URL string."));
    }
    auto env = d->decodeStringMap("environment");
    if (!env) return std::unexpected(env.error());
    return MonitorProcessCommand{text(*name), text(*command), launchPath, plix::helper::environment(*env)};
}

Value HelperUpdateLocation::encode() const {
    Value object = Value::object();
    object["url"] = url.toString(QUrl::FullyEncoded).toStdString();
    return object;
}

std::expected<HelperUpdateLocation, DecodingError> HelperUpdateLocation::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto url = d->decodeString("url");
    if (!url) return std::unexpected(url.error());
    QUrl location(text(*url), QUrl::StrictMode);
    if (!location.isValid() || !location.isLocalFile()) {
        return std::unexpected(d->error(DecodingErrorKind::dataCorrupted, "url", "URL", "Invalid file URL string."));
    }
    return HelperUpdateLocation{location};
}

Value MonitorProcessCommandMessage::encode() const { return encodeStandardOnly(standardCommand.encode()); }
std::expected<MonitorProcessCommandMessage, DecodingError> MonitorProcessCommandMessage::decode(const Value& value) {
    return decodeStandardOnly<MonitorProcessCommandMessage, MonitorProcessCommand>(value);
}

Value MonitorProcessReply::encode() const {
    Value object = Value::object();
    object["status"] = status;
    object["isSuccessful"] = isSuccessful;
    if (output) object["output"] = bytes(*output);
    if (pid) object["pid"] = *pid;
    return object;
}

std::expected<MonitorProcessReply, DecodingError> MonitorProcessReply::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto status = d->decodeInt32("status");
    if (!status) return std::unexpected(status.error());
    auto successful = d->decodeBool("isSuccessful");
    if (!successful) return std::unexpected(successful.error());
    auto output = d->decodeStringIfPresent("output");
    if (!output) return std::unexpected(output.error());
    auto pid = d->decodeInt32IfPresent("pid");
    if (!pid) return std::unexpected(pid.error());
    return MonitorProcessReply{*status, *successful, text(*output), *pid};
}

Value AllowedCommand::encode() const {
    Value object = Value::object();
    if (customCommand) object["customCommand"] = bytes(*customCommand);
    if (environment) object["environment"] = encodeMap(*environment);
    if (workingDirectory) object["workingDirectory"] = bytes(*workingDirectory);
    return object;
}

std::expected<AllowedCommand, DecodingError> AllowedCommand::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto custom = d->decodeStringIfPresent("customCommand");
    if (!custom) return std::unexpected(custom.error());
    auto env = d->decodeStringMapIfPresent("environment");
    if (!env) return std::unexpected(env.error());
    auto folder = d->decodeStringIfPresent("workingDirectory");
    if (!folder) return std::unexpected(folder.error());
    AllowedCommand result{text(*custom), std::nullopt, text(*folder)};
    if (*env) result.environment = plix::helper::environment(**env);
    return result;
}

Value AllowedCommandMessage::encode() const {
    if (variant == Variant::standardCommand) return encodeStandardOnly(command.encode());
    Value values = Value::object();
    values["_0"] = command.encode();
    values["_1"] = platform::xpc::encodeBase64(std::string_view(authorization.constData(), authorization.size()));
    return encodeVariant(kAuthorizedCommand, values);
}

std::expected<AllowedCommandMessage, DecodingError> AllowedCommandMessage::decode(const Value& value) {
    auto variant = decodeVariant(value, typeName, {kStandardCommand, kAuthorizedCommand});
    if (!variant) return std::unexpected(variant.error());
    auto command = decodePayload<AllowedCommand>(*variant);
    if (!command) return std::unexpected(command.error());
    if (variant->name == kStandardCommand) return standard(*command);
    auto external = variant->values.decodeData("_1");
    if (!external) return std::unexpected(external.error());
    if (external->size() != kAuthorizationSize) {
        return std::unexpected(variant->values.error(DecodingErrorKind::dataCorrupted, "_1", "Authorization",
                                                     "The authorization's external form must be 32 bytes."));
    }
    return authorized(*command, QByteArray(external->data(), static_cast<qsizetype>(external->size())));
}

Value AllowedCommandReply::encode() const {
    Value object = Value::object();
    object["terminationStatus"] = terminationStatus;
    if (standardOutput) object["standardOutput"] = bytes(*standardOutput);
    if (standardError) object["standardError"] = bytes(*standardError);
    return object;
}

std::expected<AllowedCommandReply, DecodingError> AllowedCommandReply::decode(const Value& value) {
    auto d = KeyedDecoder::open(value, typeName);
    if (!d) return std::unexpected(d.error());
    auto status = d->decodeInt32("terminationStatus");
    if (!status) return std::unexpected(status.error());
    auto out = d->decodeStringIfPresent("standardOutput");
    if (!out) return std::unexpected(out.error());
    auto err = d->decodeStringIfPresent("standardError");
    if (!err) return std::unexpected(err.error());
    return AllowedCommandReply{*status, text(*out), text(*err)};
}

namespace {
constexpr const char* kAuthorizationFailed = "authorizationFailed";
constexpr const char* kAuthorizationNotRequested = "authorizationNotRequested";
}  // namespace

Value AllowedCommandError::encode() const {
    return encodeVariant(kind == Kind::authorizationFailed ? kAuthorizationFailed : kAuthorizationNotRequested);
}

std::expected<AllowedCommandError, DecodingError> AllowedCommandError::decode(const Value& value) {
    auto variant = decodeVariant(value, typeName, {kAuthorizationFailed, kAuthorizationNotRequested});
    if (!variant) return std::unexpected(variant.error());
    return AllowedCommandError{variant->name == kAuthorizationFailed ? Kind::authorizationFailed
                                                                     : Kind::authorizationNotRequested};
}

QString AllowedCommandError::description() const {
    return kind == Kind::authorizationFailed ? QStringLiteral("AllowedCommandError.authorizationFailed")
                                             : QStringLiteral("AllowedCommandError.authorizationNotRequested");
}

size_t qHash(const AllowedCommandError& error, size_t seed) noexcept {
    return ::qHash(static_cast<int>(error.kind), seed);
}

QString statusText(Status status) {
    switch (status) {
    case Status::active: return QStringLiteral("active");
    case Status::inactive: return QStringLiteral("inactive");
    case Status::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<Status> statusFromText(const QString& text) {
    for (Status s : {Status::active, Status::inactive, Status::error}) {
        if (statusText(s) == text) return s;
    }
    return std::nullopt;
}

size_t qHash(Status status, size_t seed) noexcept { return ::qHash(static_cast<int>(status), seed); }

}  // namespace plix::helper
