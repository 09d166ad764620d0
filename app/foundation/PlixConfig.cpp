/*
 * Converts the configuration record to JSON text and back, and guards the reading and writing of
 * its file within the process. Loading decodes the whole file or falls back to the defaults,
 * saving encodes the whole record and replaces the file, and an update holds one lock around both.
 * Encoding and decoding must name the same keys: a key missing from either side does not survive a
 * load and save, and neither does a key in the file that the record doesn't know. The capture
 * defaults and the colours are reached through member pointers, so one table serves several
 * operations.
 */
#include "app/foundation/PlixConfig.h"

#include <QFile>
#include <cmath>
#include <mutex>

#include "app/foundation/CaptureDefaults.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "platform/json/JsonEncoder.h"
#include "app/foundation/Logging.h"

namespace plix {

// Turning '[' into '-' separates a bracketed suffix from the family name. For
// "opencode:claude-code/Opus[1m]" the rest becomes "opus-1m]", splits into "opus" and "1m]", and
// the result is "opencode:claude-agent/opus".
QString migrateDefaultModel(const QString& model) {
    const QString prefix = QStringLiteral("opencode:claude-code/");
    if (!model.startsWith(prefix)) return model;
    const QStringList pieces =
        model.mid(prefix.size()).toLower().replace(QLatin1Char('['), QLatin1Char('-')).split(QLatin1Char('-'));
    // Whole pieces are compared, so "opusplan" does not count as "opus". If two families occurred,
    // the earlier one in this list would win.
    for (const char* family : {"opus", "sonnet", "haiku", "fable"})
        if (pieces.contains(QLatin1String(family)))
            return QStringLiteral("opencode:claude-agent/") + QLatin1String(family);
    return model;
}
namespace {

using Json = nlohmann::ordered_json;

// One writer at a time inside this process; separate processes still follow "the last save wins".
std::recursive_mutex& fileMutex() {
    // The mutex is recursive because update holds it while calling load and save, which lock it
    // again; a plain mutex would block the thread on itself.
    static std::recursive_mutex mutex;
    return mutex;
}

// Reading a key as the platform's decoder does: missing or null keeps the default, a wrong type fails.
struct Reader {
    // Only a reference is kept, so the parsed document must outlive the reader and the pointers
    // that find returns.
    const Json& object;
    // Once cleared, the flag is not set again, so decode can read all its keys in a row and test
    // for failure once at the end.
    bool ok = true;

    const Json* find(const char* key) {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void read(const char* key, bool& out) {
        if (const Json* v = find(key)) v->is_boolean() ? void(out = v->get<bool>()) : void(ok = false);
    }
    // A fraction-free float is accepted too: 2304.0 reads as 2304, while 2304.5 fails. The 9.2e18
    // bound stays just below the largest qint64, about 9.223e18, so the cast from double cannot
    // overflow.
    void read(const char* key, qint64& out) {
        const Json* v = find(key);
        if (!v) return;
        if (v->is_number_integer())
            out = v->get<qint64>();
        else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            out = qint64(v->get<std::uint64_t>());
        else if (v->is_number_float() && std::isfinite(v->get<double>()) &&
                 std::floor(v->get<double>()) == v->get<double>() && std::fabs(v->get<double>()) < 9.2e18)
            out = qint64(v->get<double>());
        else
            ok = false;
    }
    // Integers are accepted here as well, so a duration written as 5 reads as 5.0.
    void read(const char* key, double& out) {
        if (const Json* v = find(key)) v->is_number() ? void(out = v->get<double>()) : void(ok = false);
    }
    void read(const char* key, QString& out) {
        if (const Json* v = find(key))
            v->is_string() ? void(out = QString::fromStdString(v->get<std::string>())) : void(ok = false);
    }
    // The value passes through a plain text first, so that a wrong type leaves the optional as it
    // was instead of holding an empty text.
    void read(const char* key, std::optional<QString>& out) {
        QString text;
        if (find(key)) {
            read(key, text);
            if (ok) out = text;
        }
    }
    // Site lists fall back on their own: any problem gives an empty list.
    void readLenient(const char* key, QStringList& out) {
        // Cleared first, so each early return leaves an empty list and not what the caller had in
        // it.
        out.clear();
        const Json* v = find(key);
        if (!v || !v->is_array()) return;
        QStringList list;
        for (const Json& item : *v) {
            // One bad item drops the whole list: ["a", 3] gives an empty list, not ["a"]. The ok
            // flag stays untouched, so the rest of the record is still accepted.
            if (!item.is_string()) return;
            list.append(QString::fromStdString(item.get<std::string>()));
        }
        out = list;
    }
};

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json stringList(const QStringList& list) {
    Json array = Json::array();
    for (const QString& s : list) array.push_back(s.toStdString());
    return array;
}

}  // namespace

QString PlixConfig::filePath() { return Paths::ensuredFolder("config", Paths::shared().baseDir) + "/plix.json"; }

QByteArray PlixConfig::encode() const {
    Json o = Json::object();
    // An unset site is left out of the object, and decode reads the missing key back as unset.
    if (lastSite) o["lastSite"] = lastSite->toStdString();
    o["dumps"] = dumps;
    o["mails"] = mails;
    o["apiPort"] = apiPort;
    o["showNewDumpsOnTop"] = showNewDumpsOnTop;
    o["showDumpsInPage"] = showDumpsInPage;
    o["debug"] = debug;
    o["detectBreakpoints"] = detectBreakpoints;
    o["smtpPort"] = smtpPort;
    o["dumpFontSize"] = dumpFontSize;
    o["watchViaCLI"] = watchViaCLI;
    o["watchDumps"] = watchDumps;
    o["watchLogs"] = watchLogs;
    o["watchQueries"] = watchQueries;
    o["watchEvents"] = watchEvents;
    o["watchHttpClient"] = watchHttpClient;
    o["watchViews"] = watchViews;
    o["watchCache"] = watchCache;
    o["minimumQueryDuration"] = minimumQueryDuration;
    o["insights"] = insights.encode();
    o["dumpsColor"] = dumpsColor.toStdString();
    o["queriesColor"] = queriesColor.toStdString();
    o["jobsColor"] = jobsColor.toStdString();
    o["viewsColor"] = viewsColor.toStdString();
    o["requestsColor"] = requestsColor.toStdString();
    o["logsColor"] = logsColor.toStdString();
    o["cacheColor"] = cacheColor.toStdString();
    o["studio"] = studio;
    Json ai = Json::object();
    ai["enabled"] = aiAssistant.enabled;
    ai["dev"] = aiAssistant.dev;
    ai["defaultModel"] = aiAssistant.defaultModel.toStdString();
    ai["workspaceBaseFromOrigin"] = aiAssistant.workspaceBaseFromOrigin;
    ai["assetPath"] = aiAssistant.assetPath.toStdString();
    ai["previousAssetPath"] = aiAssistant.previousAssetPath.toStdString();
    ai["enabledSites"] = stringList(aiAssistant.enabledSites);
    ai["disabledSites"] = stringList(aiAssistant.disabledSites);
    o["aiAssistant"] = std::move(ai);
    auto text = platform::json::encodePretty(o);
    // Empty bytes are the failure signal that save tests for; a successful encoding has at least
    // the braces of the object.
    if (!text) return {};
    return QByteArray::fromStdString(*text);
}

// Strict as a whole: a single strict key of the wrong type, such as "dumps": "yes", rejects the
// record, and load then returns defaults for all fields. Missing or null keys just keep the
// default that the new record starts with.
std::optional<PlixConfig> PlixConfig::decode(const QByteArray& bytes) {
    auto parsed = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    PlixConfig c;
    Reader r{*parsed};
    r.read("lastSite", c.lastSite);
    r.read("dumps", c.dumps);
    r.read("mails", c.mails);
    r.read("debug", c.debug);
    r.read("detectBreakpoints", c.detectBreakpoints);
    r.read("apiPort", c.apiPort);
    r.read("showNewDumpsOnTop", c.showNewDumpsOnTop);
    r.read("showDumpsInPage", c.showDumpsInPage);
    r.read("dumpFontSize", c.dumpFontSize);
    r.read("smtpPort", c.smtpPort);
    r.read("watchViaCLI", c.watchViaCLI);
    r.read("watchDumps", c.watchDumps);
    r.read("watchLogs", c.watchLogs);
    r.read("watchQueries", c.watchQueries);
    r.read("watchEvents", c.watchEvents);
    r.read("watchViews", c.watchViews);
    r.read("watchHttpClient", c.watchHttpClient);
    r.read("watchCache", c.watchCache);
    r.read("minimumQueryDuration", c.minimumQueryDuration);
    // The insights fall back on their own: if their part cannot be decoded, they get their
    // defaults and the other settings survive.
    if (auto it = parsed->find("insights"); it != parsed->end())
        c.insights = InsightsConfig::decode(*it).value_or(InsightsConfig{});
    r.read("dumpsColor", c.dumpsColor);
    r.read("queriesColor", c.queriesColor);
    r.read("jobsColor", c.jobsColor);
    r.read("viewsColor", c.viewsColor);
    r.read("requestsColor", c.requestsColor);
    r.read("logsColor", c.logsColor);
    r.read("cacheColor", c.cacheColor);
    r.read("studio", c.studio);
    if (const Json* ai = r.find("aiAssistant")) {
        if (!ai->is_object()) return std::nullopt;
        // The nested object has its own reader and therefore its own flag, which must be tested
        // separately from the outer one.
        Reader a{*ai};
        a.read("enabled", c.aiAssistant.enabled);
        a.read("dev", c.aiAssistant.dev);
        a.read("defaultModel", c.aiAssistant.defaultModel);
        a.read("workspaceBaseFromOrigin", c.aiAssistant.workspaceBaseFromOrigin);
        a.read("assetPath", c.aiAssistant.assetPath);
        a.read("previousAssetPath", c.aiAssistant.previousAssetPath);
        a.readLenient("enabledSites", c.aiAssistant.enabledSites);
        a.readLenient("disabledSites", c.aiAssistant.disabledSites);
        if (!a.ok) return std::nullopt;
    }
    if (!r.ok) return std::nullopt;
    return c;
}

PlixConfig PlixConfig::load() {
    std::lock_guard guard(fileMutex());
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Invalid UTF-8 inside the text fails the parse and gives the defaults too.
    return decode(file.readAll()).value_or(PlixConfig{});
}

void PlixConfig::save(const PlixConfig& config) {
    std::lock_guard guard(fileMutex());
    QByteArray bytes = config.encode();
    // Returning here keeps the previous file, which would otherwise be replaced by an empty one.
    if (bytes.isEmpty()) {
        qCInfo(lcFoundation, "The configuration could not be encoded: a number is not finite.");
        return;
    }
    // Whole or not at all: a full disk leaves the file as it was.
    QString error;
    if (!replaceFile(filePath(), bytes, &error))
        qCInfo(lcFoundation).noquote() << QStringLiteral("The configuration file could not be saved: ") + error;
}

// The change runs with the lock held, so it must not wait for another thread that loads or saves.
// A save made inside it is overwritten by the outer save, which writes the record loaded before.
void PlixConfig::update(const std::function<void(PlixConfig&)>& change) {
    std::lock_guard guard(fileMutex());
    PlixConfig config = load();
    change(config);
    save(config);
}

// Touches only the fields listed in captureDefaults, and only in memory; the caller has to save
// the record.
void PlixConfig::applyCaptureDefaults(PlixConfig& config) {
    for (const auto& entry : captureDefaults()) config.*entry.field = entry.value;
}

// Compares the raw JSON and not a decoded record, since decoding fills in missing keys and would
// hide that they are absent. A missing or non-boolean switch counts as different.
void PlixConfig::resetCaptureDefaultsIfChanged() {
    std::lock_guard guard(fileMutex());
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return;
    QByteArray bytes = file.readAll();
    auto parsed = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) return;
    bool needsReset = false;
    for (const auto& entry : captureDefaults()) {
        auto it = parsed->find(entry.key);
        if (it == parsed->end() || !it->is_boolean() || it->get<bool>() != entry.value) {
            needsReset = true;
            break;
        }
    }
    if (!needsReset) return;
    // Decodes the same bytes that were compared. If that fails, the file stays as it is, whereas
    // going through load would have replaced the user's other settings with defaults.
    auto config = decode(bytes);
    if (!config) return;
    applyCaptureDefaults(*config);
    save(*config);
}

namespace {

// Getter and setter share this mapping, so a new kind is added in one place. The null member
// pointer stands for an unknown kind and must be tested before use.
QString PlixConfig::*colorField(const QString& kind) {
    if (kind == QLatin1String("dumps")) return &PlixConfig::dumpsColor;
    if (kind == QLatin1String("queries")) return &PlixConfig::queriesColor;
    if (kind == QLatin1String("jobs")) return &PlixConfig::jobsColor;
    if (kind == QLatin1String("views")) return &PlixConfig::viewsColor;
    if (kind == QLatin1String("requests")) return &PlixConfig::requestsColor;
    if (kind == QLatin1String("logs")) return &PlixConfig::logsColor;
    return nullptr;
}

}  // namespace

QString PlixConfig::colorNameForKind(const QString& kind, const PlixConfig& config) {
    auto field = colorField(kind);
    return field ? config.*field : QString();
}

// Changes only the record passed in, so the caller must save it; an unknown kind leaves the record
// as it was.
void PlixConfig::setColorNameForKind(const QString& kind, const QString& name, PlixConfig& config) {
    if (auto field = colorField(kind)) config.*field = name;
    qCInfo(lcFoundation).noquote() << "Setting color for " + kind + " to " + name;
}

}  // namespace plix
