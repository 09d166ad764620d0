#include "app/studio/host/TolvaneDevSession.h"
#include "app/studio/host/JsonFields.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>
#include <cmath>
#include <mutex>

namespace plix {

namespace {

using Json = platform::json::Value;

const char* const devCommandSource = "/vendor/quandor/framework/src/Corvantine/Foundation/Console/DevCommand.php";

struct SourceCheck {
    std::optional<QDateTime> modified;
    bool declaresJson = false;
};

std::mutex& sourceCacheLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
QMap<QString, SourceCheck>& sourceCache() {
    static auto* cache = new QMap<QString, SourceCheck>;
    return *cache;
}
std::atomic<int> sourceReads{0};

// Read once per modification date; the lock is never held while reading.
bool declaresJsonOption(const QString& path, const std::optional<QDateTime>& modified) {
    {
        std::lock_guard guard(sourceCacheLock());
        const auto found = sourceCache().constFind(path);
        if (found != sourceCache().cend() && found->modified == modified) return found->declaresJson;
    }
    ++sourceReads;
    bool declares = false;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(file.readAll());
        declares = !decoder.hasError() && text.contains(QLatin1String("{--json"));
    }
    std::lock_guard guard(sourceCacheLock());
    sourceCache().insert(path, {modified, declares});
    return declares;
}

// Any JSON number that is exactly an integer.
std::optional<qint64> integerField(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_integer()) {
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return found->get<qint64>();
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 9.2e18) return qint64(value);
    }
    return std::nullopt;
}

}  // namespace

bool tolvaneDevCommandAvailable(const std::optional<QString>& projectFolder) {
    if (!projectFolder) return false;
    const QString& folder = *projectFolder;
    if (!QFileInfo::exists(folder + QStringLiteral("/tolvane")) &&
        !QFileInfo(folder + QStringLiteral("/tolvane")).isSymLink())
        return false;
    const QString source = folder + QLatin1String(devCommandSource);
    const QFileInfo info(source);
    if (!info.exists()) return false;
    const QDateTime modified = info.lastModified().toUTC();
    if (!declaresJsonOption(source, modified.isValid() ? std::optional(modified) : std::nullopt)) return false;
    return QFileInfo::exists(folder + QStringLiteral("/node_modules/@quandor/multiplex"));
}

int tolvaneDevCommandSourceReads() { return sourceReads.load(); }

QString rawValue(DevProcessState state) {
    switch (state) {
    case DevProcessState::running: return QStringLiteral("running");
    case DevProcessState::restarting: return QStringLiteral("restarting");
    case DevProcessState::exited: return QStringLiteral("exited");
    case DevProcessState::failed: return QStringLiteral("failed");
    case DevProcessState::errored: return QStringLiteral("errored");
    }
    return {};
}

std::optional<DevProcessState> devProcessStateFromRawValue(const QString& text) {
    for (DevProcessState state : {DevProcessState::running, DevProcessState::restarting, DevProcessState::exited,
                                  DevProcessState::failed, DevProcessState::errored})
        if (rawValue(state) == text) return state;
    return std::nullopt;
}

Json DevProcess::asRecord() const {
    Json record{{"label", label.toStdString()}, {"state", rawValue(state).toStdString()}};
    if (command) record["command"] = command->toStdString();
    if (pid) record["pid"] = *pid;
    if (exitCode) record["exitCode"] = *exitCode;
    if (attempt) record["attempt"] = *attempt;
    if (maxAttempts) record["max"] = *maxAttempts;
    return record;
}

std::optional<DevEvent> DevEvent::decode(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    if (integerField(object, "v") != 1) return std::nullopt;
    const std::optional<QString> type = studiohost::optionalText(object, "type");
    if (!type) return std::nullopt;
    if (*type == QLatin1String("done")) return DevEvent{Done{integerField(object, "code")}};
    const std::optional<QString> label = studiohost::optionalText(object, "label");
    if (!label) return std::nullopt;
    if (*type == QLatin1String("start"))
        return DevEvent{Start{*label, studiohost::optionalText(object, "command"), integerField(object, "pid")}};
    if (*type == QLatin1String("output")) {
        const std::optional<QString> text = studiohost::optionalText(object, "text");
        if (!text) return std::nullopt;
        return DevEvent{
            Output{*label, studiohost::optionalText(object, "stream").value_or(QStringLiteral("stdout")), *text}};
    }
    if (*type == QLatin1String("exit"))
        return DevEvent{Exit{*label, integerField(object, "code"), studiohost::optionalText(object, "signal")}};
    if (*type == QLatin1String("restarting"))
        return DevEvent{Restarting{*label, integerField(object, "attempt"), integerField(object, "max")}};
    if (*type == QLatin1String("error"))
        return DevEvent{
            Error{*label, studiohost::optionalText(object, "message").value_or(QStringLiteral("Failed to spawn."))}};
    if (*type == QLatin1String("failed"))
        return DevEvent{Failed{*label, integerField(object, "code"), studiohost::optionalText(object, "reason")}};
    return std::nullopt;
}

void TolvaneDevSession::reset() {
    labelOrder.clear();
    processes.clear();
    buffers.clear();
    sawJsonEvent = false;
    bootFailed = false;
    stopRequested = false;
    suppressingUntilClear = false;
    lastExitCode.reset();
    parseRemainder.clear();
    discardingLine_ = false;
}

QList<DevEvent> TolvaneDevSession::parseChunk(std::string_view chunk) {
    QList<DevEvent> events;
    std::size_t start = 0;
    while (start <= chunk.size()) {
        const std::size_t end = chunk.find('\n', start);
        const std::string_view piece =
            chunk.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) {
            // The unterminated rest waits for its line feed, within the limit.
            if (!discardingLine_) parseRemainder.append(piece.data(), qsizetype(piece.size()));
            if (parseRemainder.size() > remainderLimit) {
                parseRemainder.clear();
                discardingLine_ = true;
            }
            break;
        }
        QByteArray line = std::exchange(parseRemainder, {});
        line.append(piece.data(), qsizetype(piece.size()));
        start = end + 1;
        if (std::exchange(discardingLine_, false) || line.size() > remainderLimit) continue;
        line = line.trimmed();
        const qsizetype brace = line.indexOf('{');
        if (brace < 0) continue;
        const std::optional<Json> object =
            platform::json::parse(std::string_view(line.constData() + brace, std::size_t(line.size() - brace)));
        if (!object || !object->is_object()) continue;
        if (auto event = DevEvent::decode(*object)) events.append(std::move(*event));
    }
    return events;
}

DevProcess& TolvaneDevSession::process(const QString& label) {
    if (!processes.contains(label)) {
        labelOrder.append(label);
        processes.insert(label, DevProcess{label});
    }
    return processes[label];
}

void TolvaneDevSession::appendOutput(const QString& label, const QString& stream, const QString& text) {
    QList<Json>& buffer = buffers[label];
    buffer.append(Json{{"stream", stream.toStdString()}, {"text", text.toStdString()}});
    if (buffer.size() > outputLimit) buffer.remove(0, buffer.size() - outputLimit);
}

bool TolvaneDevSession::apply(const DevEvent& event) {
    return std::visit(
        [this](const auto& e) -> bool {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DevEvent::Output>) {
                appendOutput(e.label, e.stream, e.text);
                return false;
            } else if constexpr (std::is_same_v<E, DevEvent::Done>) {
                lastExitCode = e.code;
                return true;
            } else {
                DevProcess& p = process(e.label);
                if constexpr (std::is_same_v<E, DevEvent::Start>) {
                    p.state = DevProcessState::running;
                    if (e.command) p.command = e.command;
                    p.pid = e.pid;
                    p.exitCode.reset();
                    p.attempt.reset();
                    p.maxAttempts.reset();
                } else if constexpr (std::is_same_v<E, DevEvent::Exit>) {
                    p.state = DevProcessState::exited;
                    p.exitCode = e.code;
                    p.pid.reset();
                } else if constexpr (std::is_same_v<E, DevEvent::Restarting>) {
                    p.state = DevProcessState::restarting;
                    p.attempt = e.attempt;
                    p.maxAttempts = e.max;
                } else if constexpr (std::is_same_v<E, DevEvent::Error>) {
                    p.state = DevProcessState::errored;
                    appendOutput(e.label, QStringLiteral("stderr"), e.message);
                } else if constexpr (std::is_same_v<E, DevEvent::Failed>) {
                    p.state = DevProcessState::failed;
                    p.exitCode = e.code;
                    if (e.reason && !e.reason->isEmpty()) appendOutput(e.label, QStringLiteral("stderr"), *e.reason);
                }
                return true;
            }
        },
        event.value);
}

Json TolvaneDevSession::processSnapshot() const {
    Json records = Json::array();
    for (const QString& label : labelOrder)
        if (const auto found = processes.constFind(label); found != processes.cend())
            records.push_back(found->asRecord());
    return records;
}

}  // namespace plix
