/*
 * Works out small facts about one unit from its envelopes and payloads: what kind of run it was,
 * how job data from several envelopes adds up, and how loose JSON values become text or
 * milliseconds. Messages can also be reduced to a form in which changing ids no longer matter. No
 * state is kept, and missing input gives an unknown kind, an empty result or zero instead of an
 * error.
 */
#include "app/insights/InsightsSummary.h"

#include <array>
#include <charconv>
#include <cmath>

namespace plix {
namespace {

// Names must match exactly, apart from the two prefixes: "migrate" and "migrate:fresh" are
// skipped, "migrations" is not.
bool isSkippedCommand(std::string_view c) {
    static constexpr std::array<std::string_view, 9> names{
        "migrate", "db:seed", "db:wipe", "schema:dump", "gondal", "test", "queue:work", "queue:listen", "velmoth"};
    for (auto name : names)
        if (c == name) return true;
    return c.starts_with("migrate:") || c.starts_with("velmoth:");
}

bool isTokenByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// A stated kind settles the matter, even an unrecognised one, which gives unknown without a look
// at the sapi. The sapi decides only when no kind was sent. A missing command is tested as an
// empty name and so counts as an ordinary command.
InsightsKind effectiveKind(const std::optional<std::string>& kind, const std::optional<std::string>& sapi,
                           const std::optional<std::string>& command) {
    if (kind) {
        if (*kind == "web") return InsightsKind::web;
        if (*kind == "job") return InsightsKind::job;
        if (*kind == "worker") return InsightsKind::worker;
        if (*kind == "test") return InsightsKind::test;
        if (*kind == "command")
            return isSkippedCommand(command.value_or("")) ? InsightsKind::commandSkip : InsightsKind::command;
        return InsightsKind::unknown;
    }
    if (!sapi) return InsightsKind::unknown;
    if (isWebServerSapi(*sapi)) return InsightsKind::web;
    if (*sapi == "cli" || *sapi == "phpdbg") return InsightsKind::cli;
    return InsightsKind::unknown;
}

// Lays a later job over the stored one: set fields replace, absent fields keep the stored value,
// so nothing can be cleared this way. The exception follows the same rule one level down, and a
// message sent alone does not wipe a stored class name.
DumpRequestEnvelope::Job mergeJob(const std::optional<DumpRequestEnvelope::Job>& stored,
                                  const DumpRequestEnvelope::Job& n) {
    DumpRequestEnvelope::Job job = stored.value_or(DumpRequestEnvelope::Job{});
    if (n.className) job.className = n.className;
    if (n.uuid) job.uuid = n.uuid;
    if (n.connection) job.connection = n.connection;
    if (n.queue) job.queue = n.queue;
    if (n.attempt) job.attempt = n.attempt;
    if (n.status) job.status = n.status;
    if (n.exception) {
        DumpRequestEnvelope::JobException merged = job.exception.value_or(DumpRequestEnvelope::JobException{});
        if (n.exception->className) merged.className = n.exception->className;
        if (n.exception->message) merged.message = n.exception->message;
        if (!job.exception) {
            merged.className = n.exception->className;
            merged.message = n.exception->message;
        }
        job.exception = merged;
    }
    return job;
}

InsightsOutcome outcomeFromEnvelope(const std::optional<DumpRequestEnvelope>& e) {
    if (!e) return {};
    // The values are given by position and must follow the member order of InsightsOutcome.
    return {e->status, e->durationMs, e->handledMs, e->route, e->memoryPeak, e->memoryLimit, e->xdebug};
}

std::string jsonText(const JsonValue& value) {
    std::string text = value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    return text;  // nlohmann never escapes "/"
}

std::string messageText(const JsonValue* v) {
    if (!v || v->is_null()) return {};
    if (v->is_string()) return validUtf8(v->get_ref<const std::string&>());
    if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
    if (v->is_number()) return v->dump();
    return jsonText(*v);
}

// Replaces changing parts with "?" and keeps whitespace and punctuation. A word with "@" goes as a
// whole; otherwise a run of token characters goes if it has at least 20 with a digit among them,
// or at least 12 that are all hex digits. "User 42 not found" stays unchanged, since 42 is too
// short.
std::string messageFingerprint(std::string_view m) {
    // An absent marker gives npos, the largest value, so min picks the earlier marker that is
    // there.
    std::size_t cut = std::min(m.find(" (Connection: "), m.find(" (SQL: "));
    if (cut != std::string_view::npos) m = m.substr(0, cut);
    auto isWhite = [](unsigned char c) { return c == 32 || (c >= 9 && c <= 13); };
    std::string out;
    out.reserve(m.size());
    std::size_t i = 0;
    while (i < m.size()) {
        if (isWhite(static_cast<unsigned char>(m[i]))) {
            out += m[i++];
            continue;
        }
        std::size_t end = i;
        while (end < m.size() && !isWhite(static_cast<unsigned char>(m[end]))) ++end;
        std::string_view word = m.substr(i, end - i);
        if (word.find('@') != std::string_view::npos) {
            out += '?';
        } else {
            std::size_t k = 0;
            while (k < word.size()) {
                if (!isTokenByte(static_cast<unsigned char>(word[k]))) {
                    out += word[k++];
                    continue;
                }
                std::size_t t = k;
                // A hyphen or underscore clears hex, so a UUID is caught by its length and its
                // digits instead.
                bool digit = false, hex = true;
                while (t < word.size() && isTokenByte(static_cast<unsigned char>(word[t]))) {
                    char c = word[t];
                    digit = digit || (c >= '0' && c <= '9');
                    hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
                    ++t;
                }
                std::size_t length = t - k;
                if ((length >= 20 && digit) || (length >= 12 && hex))
                    out += '?';
                else
                    out.append(word.substr(k, length));
                k = t;
            }
        }
        i = end;
    }
    return validUtf8(out);
}

// Reads the number at the start of a text and ignores what follows, so "12.5ms" gives 12.5. Signs
// are not accepted in texts: "-5" gives 0, while a JSON number is returned as it is, negative or
// not.
double durationMilliseconds(const JsonValue* v) {
    if (!v || v->is_boolean()) return 0;
    if (v->is_number()) return v->get<double>();
    if (!v->is_string()) return 0;
    std::string_view s = v->get_ref<const std::string&>();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    std::size_t end = 0;
    bool dot = false;
    while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || (s[end] == '.' && !dot))) {
        if (s[end] == '.') dot = true;
        ++end;
    }
    double value = 0;
    auto [ptr, error] = std::from_chars(s.data(), s.data() + end, value);
    if (error != std::errc() || ptr != s.data() + end || !std::isfinite(value)) return 0;
    return value;
}

}  // namespace plix
