/*
 * Reads terminal output in two ways. The transcript applies cursor and erase sequences to its text
 * as chunks arrive, while the other readers strip the escapes and look at lines. Transcript edits
 * go through appendPlain and truncate, which keep the line-break lists and the unchanged-prefix
 * mark in step with the text, and takeChange turns that bookkeeping into an edit for a shown copy.
 * The step tracker joins chunks into lines and passes them to parseSpinnerLine, which picks one of
 * two classifiers. The readers of failure text, duration and address take a whole output and let
 * the latest match win.
 */
#include "app/integrations/CloudDeployOutput.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>

namespace plix {
namespace {

constexpr QChar escape(0x1b), bell(0x07), carriageReturn('\r'), lineFeed('\n'), backspace(0x08);

// Matches a control sequence, or a command string ended by a bell or by escape and backslash. An
// unterminated command string loses only its escape: the text "]0;title" behind it stays.
const QRegularExpression& escapePattern() {
    // A stray escape that starts no whole sequence goes on its own: left in, the removal of a later sequence could
    // join it to the text behind into a new one.
    static const QRegularExpression pattern(
        QStringLiteral("\\x1b(?:\\[[0-9;?]*[ -/]*[@-~]|\\][^\\x07\\x1b]*(?:\\x07|\\x1b\\\\))?"));
    return pattern;
}

// Tabs and Unicode space separators count, the no-break space among them, but line breaks do not.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Unlike QString::trimmed, this leaves line breaks at the ends in place.
QString trimmed(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.sliced(begin, end - begin).toString();
}

bool isLineSeparator(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0a || u == 0x0b || u == 0x0c || u == 0x0d || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Every line-separating character cuts on its own; empty pieces stay.
QStringList splitAtLineBreaks(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineSeparator(text[i])) continue;
        lines << text.mid(start, i - start);
        start = i + 1;
    }
    lines << text.mid(start);
    return lines;
}

// The pattern must be anchored at the line start, because the cut is made by the match's length
// and not by its position.
QString removePrefix(const QString& line, const QRegularExpression& prefix) {
    QRegularExpressionMatch match = prefix.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : line;
}

// A missing member and one that is not a string both give an empty text, so callers need a single
// isEmpty test.
QString stringMember(const platform::json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString removeTerminalEscapes(const QString& text) {
    if (!text.contains(escape)) return text;
    QString copy = text;
    return copy.remove(escapePattern());
}

// Nothing counts as shown yet, so the first takeChange hands out this initial text as appended.
TerminalTranscript::TerminalTranscript(QString text) : text_(std::move(text)) { indexLineBreaks(0); }

// The transcript can be used again afterwards. Since clear() runs too, the next change tells a
// shown copy to drop everything.
QString TerminalTranscript::take() {
    QString text = std::exchange(text_, QString());
    clear();
    return text;
}

// The shown counters return to zero because the copy is told to empty itself, so no removal has to
// be counted. Contrast truncate(0), which is reported as a number of removed characters.
void TerminalTranscript::clear() {
    text_.clear();
    breaks_.clear();
    pairs_.clear();
    shownLength_ = shownPairs_ = untouched_ = 0;
    cleared_ = true;
}

// The old length is taken first so that only the new text is scanned. The scan still looks one
// character back, so an LF that follows a CR already in the text is recorded as a pair.
void TerminalTranscript::appendPlain(QStringView text) {
    const qsizetype base = text_.size();
    text_.append(text);
    indexLineBreaks(base);
}

// For "a\r\nb\nc" this stores 1 in pairs_ and 4 in breaks_. Only the lone LF bounds the live line,
// so dropping that line can reach back across CR LF pairs.
void TerminalTranscript::indexLineBreaks(qsizetype from) {
    for (qsizetype i = from; i < text_.size(); ++i) {
        if (text_[i] != lineFeed) continue;
        if (i > 0 && text_[i - 1] == carriageReturn)
            pairs_.push_back(i - 1);
        else
            breaks_.push_back(i);
    }
}

void TerminalTranscript::appendVerbatim(QStringView text) { appendPlain(text); }

// Every shortening must come through here or clear(). Positions at or past the new end would
// otherwise survive in the lists, and untouched_ would claim text that has since been replaced. A
// pair leaves the list as soon as its LF is cut.
void TerminalTranscript::truncate(qsizetype length) {
    text_.truncate(length);
    untouched_ = std::min(untouched_, length);
    while (!breaks_.empty() && breaks_.back() >= length) breaks_.pop_back();
    while (!pairs_.empty() && pairs_.back() + 1 >= length) pairs_.pop_back();
}

TranscriptChange TerminalTranscript::takeChange() {
    TranscriptChange change;
    // A clear is reported once. It also set untouched_ to zero, so the text handed out with it is
    // the whole new transcript.
    change.cleared = std::exchange(cleared_, false);
    // Below `untouched_` nothing changed, so the pairs there are the ones the shown copy has.
    const qsizetype keptPairs = std::lower_bound(pairs_.begin(), pairs_.end(), untouched_) - pairs_.begin();
    // Each removed pair counts as one character. Example: "a\nb\r\nc" was shown (length 6, one
    // pair) and the chunk "\rxy" cuts it to "a\n" before adding "xy". With untouched_ at 2 and no
    // pair kept, removed is (6 - 2) - (1 - 0) = 3, and "xy" is appended.
    if (!change.cleared) change.removed = (shownLength_ - untouched_) - (shownPairs_ - keptPairs);
    change.appended = text_.mid(untouched_);
    change.appended.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The mark starts at the full length and truncate only lowers it, so text appended later lies
    // above it and is found by the next call.
    shownLength_ = untouched_ = text_.size();
    shownPairs_ = qsizetype(pairs_.size());
    return change;
}

// With no lone LF, lastBreak() is -1 and the whole text goes. Otherwise the LF itself stays.
void TerminalTranscript::dropLiveLine() { truncate(lastBreak() + 1); }

// Removes what a reader sees as one character, which may be several code units: a CR LF pair, a
// letter with its combining marks, or a surrogate pair. A lone LF at the end goes like any other
// character.
void TerminalTranscript::dropLastCharacter() {
    qsizetype end = text_.size();
    if (end == 0) return;
    if (end >= 2 && text_[end - 1] == lineFeed && text_[end - 2] == carriageReturn) return truncate(end - 2);
    // A base character goes with the marks that follow it.
    while (end > 1 && text_[end - 1].isMark()) --end;
    // Steps over the low half here so that the final cut takes the high half as well.
    if (end >= 2 && text_[end - 1].isLowSurrogate() && text_[end - 2].isHighSurrogate()) --end;
    truncate(end - 1);
}

void TerminalTranscript::append(QStringView chunk) {
    const qsizetype size = chunk.size();
    // Start of the plain run not yet copied, or -1 when none is open. Runs are copied in one
    // piece, and each control must flush first because it acts on text_ as it stands.
    qsizetype plainStart = -1;
    auto flushPlain = [&](qsizetype end) {
        if (plainStart < 0) return;
        appendPlain(chunk.sliced(plainStart, end - plainStart));
        plainStart = -1;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = chunk[i];
        if (c == escape) {
            flushPlain(i);
            // The plain run was flushed just above, so returning here drops nothing but the lone
            // escape.
            if (i + 1 >= size) return;
            const QChar next = chunk[i + 1];
            if (next == QLatin1Char('[')) {
                // Parameter and intermediate characters lie below 0x40, so the first one from 0x40
                // to 0x7e ends the sequence and names its action.
                qsizetype final = i + 2;
                while (final < size && (chunk[final].unicode() < 0x40 || chunk[final].unicode() > 0x7e)) ++final;
                if (final >= size) return;
                const QStringView parameters = chunk.sliced(i + 2, final - i - 2);
                // Sequences without a case, colours among them, are swallowed without touching the
                // text.
                switch (chunk[final].unicode()) {
                // Moving up deletes the lines passed, as the CLI is expected to draw them anew.
                // With a count of 2, "one\ntwo\nthree" becomes "one\ntwo\n" and then "one\n".
                case 'A':
                case 'F':
                    // Stops once nothing is left, however large the count.
                    for (qint64 n = terminalRepeatCount(parameters); n > 0 && !text_.isEmpty(); --n) {
                        // After a lone LF the live line is empty and dropping it would remove
                        // nothing. Taking the LF first makes each pass shorten the text, which is
                        // what ends the loop early under a huge count.
                        if (text_.endsWith(lineFeed) && lastBreak() == text_.size() - 1) truncate(text_.size() - 1);
                        dropLiveLine();
                    }
                    break;
                // Both clear the whole live line, whatever their parameters say.
                case 'G':
                case 'K': dropLiveLine(); break;
                case 'J':
                    // Cuts through truncate rather than clear(), so a shown copy gets a removal
                    // count.
                    if (parameters.contains(QLatin1Char('2'))) truncate(0);
                    break;
                default: break;
                }
                i = final;
            } else if (next == QLatin1Char(']')) {
                // The body is skipped up to its terminator, and i is left on the terminator's last
                // character for the loop to step past.
                qsizetype end = i + 2;
                while (end < size && chunk[end] != bell &&
                       !(chunk[end] == escape && end + 1 < size && chunk[end + 1] == QLatin1Char('\\')))
                    ++end;
                if (end >= size) return;
                i = chunk[end] == bell ? end : end + 1;
            }
            // Any other character after the escape is processed normally.
            continue;
        }
        // A lone CR starts a redraw, so the old line is dropped at once rather than overwritten:
        // "10%\r20%" leaves "20%".
        if (c == carriageReturn && !(i + 1 < size && chunk[i + 1] == lineFeed)) {
            flushPlain(i);
            dropLiveLine();
            continue;
        }
        if (c == backspace) {
            flushPlain(i);
            dropLastCharacter();
            continue;
        }
        // The pair stays inside the plain run and reaches indexLineBreaks whole.
        if (c == carriageReturn) {
            if (plainStart < 0) plainStart = i;
            ++i;  // the LF of the pair
            continue;
        }
        if (plainStart < 0) plainStart = i;
    }
    flushPlain(size);
}

// Indexes the entire buffer on each call, so its cost grows with the buffer, unlike a transcript
// that is kept.
QString appendTerminalText(QString buffer, QStringView chunk) {
    TerminalTranscript transcript(std::move(buffer));
    transcript.append(chunk);
    return transcript.take();
}

// Examples: "2;5" gives 2, "?25" gives 25 and ";3" gives 3, as empty parts are skipped; "0" and
// "-4" give 1.
qint64 terminalRepeatCount(QStringView parameters) {
    QString text = parameters.toString();
    text.remove(QLatin1Char('?'));
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return 1;
    const QString& first = parts.first();
    // A decimal integer with an optional sign, nothing around it.
    const qsizetype digitsFrom = (first.startsWith(QLatin1Char('+')) || first.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (first.size() == digitsFrom) return 1;
    for (qsizetype i = digitsFrom; i < first.size(); ++i)
        if (first[i] < QLatin1Char('0') || first[i] > QLatin1Char('9')) return 1;
    bool ok = false;
    // A number too large for 64 bits clears ok and also falls back to 1.
    const qint64 value = first.toLongLong(&ok);
    return ok && value >= 1 ? value : 1;
}

// The upper bound must follow the enum: a stage added there is refused here until the bound is
// raised.
std::optional<CloudDeployStepTracker::Stage> cloudDeployStage(int value) {
    if (value < 0 || value > 2) return std::nullopt;
    return CloudDeployStepTracker::Stage(value);
}

// "Build running..." becomes "Build running". Punctuation goes before blanks, so a text that ends
// in a blank keeps the punctuation in front of it.
QString trimStatusPunctuation(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 &&
           (text[end - 1] == QLatin1Char('.') || text[end - 1] == QChar(0x2026) || text[end - 1] == QLatin1Char('!')))
        --end;
    return trimmed(QStringView(text).first(end));
}

std::optional<CloudDeployStep> classifyDeployStatus(const QString& text) {
    using Stage = CloudDeployStepTracker::Stage;
    // The first matching prefix wins, so "build" and "deployment" must stay behind their longer
    // forms; placed earlier, "build" would turn a running build into a waiting one. Prefixes must
    // be lower case, as the text is lowered before the comparison.
    static const std::array<std::pair<const char*, CloudDeployStep>, 7> rows{{
        {"build running", {QStringLiteral("Building your application…"), Stage::building}},
        {"build succeeded", {QStringLiteral("Build complete — preparing the release…"), Stage::releasing}},
        {"build", {QStringLiteral("Waiting for the build to start…"), Stage::building}},
        {"pending", {QStringLiteral("Waiting for the build to start…"), Stage::building}},
        {"deployment running", {QStringLiteral("Releasing your application…"), Stage::releasing}},
        {"deployment succeeded", {QStringLiteral("Finishing up…"), Stage::releasing}},
        {"deployment", {QStringLiteral("Preparing the release…"), Stage::releasing}},
    }};
    const QString s = trimStatusPunctuation(text).toLower();
    for (const auto& [prefix, step] : rows)
        if (s.startsWith(QLatin1String(prefix))) return step;
    return std::nullopt;
}

CloudDeployStep classifyDeployActivity(const QString& text) {
    static const std::array<std::pair<const char*, const char*>, 15> rows{{
        {"fetching token", "Checking your account…"},
        {"creating auth session", "Connecting your account…"},
        {"exchanging code", "Connecting your account…"},
        {"syncing tokens", "Connecting your account…"},
        {"checking for existing application", "Finding your application…"},
        {"fetching application", "Finding your application…"},
        {"fetching environment", "Preparing the environment…"},
        {"fetching regions", "Loading available regions…"},
        {"creating application", "Creating your application…"},
        {"updating instance", "Configuring your environment…"},
        {"updating environment", "Configuring your environment…"},
        {"adding selected variables", "Syncing environment variables…"},
        {"updating commands", "Updating build and deploy commands…"},
        {"fetching deployment", "Checking deployment status…"},
        {"waiting for site to be ready", "Waiting for your site to come online…"},
    }};
    // Keeps the original case for the fallback label: an unknown "Doing work..." is shown as
    // "Doing work…".
    const QString t = trimStatusPunctuation(text);
    const QString s = t.toLower();
    for (const auto& [prefix, label] : rows)
        if (s.startsWith(QLatin1String(prefix)))
            return {QString::fromUtf8(label), CloudDeployStepTracker::Stage::preparing};
    return {t + QChar(0x2026), CloudDeployStepTracker::Stage::preparing};
}

std::optional<CloudDeployStepTracker::State> parseSpinnerLine(const QString& line) {
    static const QRegularExpression timed(QStringLiteral("^(\\d{1,2}(?::\\d{2}){1,2})\\s+(.+)$"));
    const QString text = trimmed(removeTerminalEscapes(line));
    // A spinner line begins with a character of the Braille block, U+2800 to U+28FF. Other lines
    // are no step.
    if (text.isEmpty() || text[0].unicode() < 0x2800 || text[0].unicode() > 0x28ff) return std::nullopt;
    const QString rest = trimmed(QStringView(text).sliced(1));
    if (rest.size() <= 3) return std::nullopt;
    // A line with a clock reports a status: "⠋ 01:23 Build running..." gives the building stage
    // with "01:23" elapsed. An unknown status there yields nothing and is not tried as an
    // activity.
    if (QRegularExpressionMatch match = timed.match(rest); timed.isValid() && match.hasMatch()) {
        std::optional<CloudDeployStep> step = classifyDeployStatus(match.captured(2));
        if (!step) return std::nullopt;
        return CloudDeployStepTracker::State{step->label, step->stage, match.captured(1)};
    }
    CloudDeployStep step = classifyDeployActivity(rest);
    return CloudDeployStepTracker::State{step.label, step.stage, std::nullopt};
}

// Needs the chunks in order, since an unfinished line waits in partialLine_ for its end.
std::optional<CloudDeployStepTracker::State> CloudDeployStepTracker::feed(QStringView chunk) {
    QString text = partialLine_;
    text.append(chunk);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A CR ends a line too, so each spinner redraw is read as a line of its own. Empty lines
        // are skipped, which also covers a CR LF split between two chunks.
        if (text[i] != lineFeed && text[i] != carriageReturn) continue;
        if (i > start) lines << text.mid(start, i - start);
        if (text[i] == carriageReturn && i + 1 < text.size() && text[i + 1] == lineFeed) ++i;
        start = i + 1;
    }
    partialLine_.clear();
    if (start < text.size()) {
        // The last line is not finished yet.
        partialLine_ = text.mid(start);
    }
    std::optional<State> newest;
    for (const QString& line : lines)
        if (std::optional<State> state = parseSpinnerLine(line)) newest = std::move(state);
    if (!newest) return std::nullopt;
    // Label and elapsed time follow the newest line while the stage only rises. An activity line
    // during a build changes the label, though its own stage is preparing.
    State candidate{newest->label, std::max(newest->stage, current_.stage), newest->elapsed};
    // The elapsed time is part of the comparison, so a tick from 01:23 to 01:24 counts as a
    // change.
    if (candidate == current_) return std::nullopt;
    current_ = candidate;
    return candidate;
}

std::vector<platform::json::Value> cloudJSONEventLines(const QString& output) {
    std::vector<platform::json::Value> events;
    for (const QString& piece : splitAtLineBreaks(removeTerminalEscapes(output))) {
        const QString line = trimmed(piece);
        // The check of both ends spares the parser ordinary lines. What passes but does not parse
        // to an object is skipped, and events keep their output order.
        if (!line.startsWith(QLatin1Char('{')) || !line.endsWith(QLatin1Char('}'))) continue;
        std::optional<platform::json::Value> value = platform::json::parse(line.toStdString());
        if (value && value->is_object()) events.push_back(std::move(*value));
    }
    return events;
}

std::optional<QString> cloudDeployFailureMessage(const QString& output) {
    if (output.isEmpty()) return std::nullopt;
    const std::vector<platform::json::Value> events = cloudJSONEventLines(output);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (const QString reason = stringMember(*it, "failure_reason"); !reason.isEmpty()) return reason;
    // Runs only when no event gave a failure_reason, so an older reason beats a newer error
    // message. The error member must be the boolean true.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        auto error = it->find("error");
        if (error == it->end() || !error->is_boolean() || !error->get<bool>()) continue;
        if (const QString message = stringMember(*it, "message"); !message.isEmpty()) return message;
    }
    static const QRegularExpression framePrefix(QStringLiteral("^[\\s│┌┐└┘├┤─╭╮╰╯✘✗●○◆◇▲■]+"));
    const QString marker = QStringLiteral("Deployment failed:");
    // CR LF is folded first because the splitter cuts at both characters. The empty piece between
    // them would end the collection of detail lines below at once.
    const QStringList lines =
        splitAtLineBreaks(removeTerminalEscapes(output).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    qsizetype found = lines.size() - 1;
    while (found >= 0 && !lines[found].contains(marker)) --found;
    if (found < 0) return std::nullopt;
    QStringList parts;
    const QString& line = lines[found];
    if (QString reason = trimmed(QStringView(line).sliced(line.indexOf(marker) + marker.size())); !reason.isEmpty())
        parts << reason;
    // Detail lines follow until one is blank or holds only frame characters. "Deployment failed:
    // Build error", then "│ exit code 1", then an empty line give "Build error exit code 1".
    for (qsizetype i = found + 1; i < lines.size(); ++i) {
        const QString detail = trimmed(removePrefix(lines[i], framePrefix));
        if (detail.isEmpty()) break;
        parts << detail;
    }
    // A marker with nothing after it names no reason.
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

bool cloudOutputIsEmpty(const QString& output) {
    static const QRegularExpression frame(QStringLiteral("[\\s│╭╰]"));
    return removeTerminalEscapes(output).remove(frame).isEmpty();
}

std::optional<QString> cloudDeployDuration(const QString& output) {
    static const QRegularExpression duration(QStringLiteral("Deployment completed in\\s+(\\d{1,2}(?::\\d{2}){1,2})"));
    std::optional<QString> last;
    for (QRegularExpressionMatchIterator it = duration.globalMatch(removeTerminalEscapes(output)); it.hasNext();)
        last = it.next().captured(1);
    return last;
}

std::optional<QString> cloudDeployedURL(const QString& output) {
    static const QRegularExpression addressPrefix(QStringLiteral("^[\\s│┌┐└┘├┤─╭╮╰╯•✔✘✗●○◆◇▲■]+"));
    const QStringList lines = splitAtLineBreaks(removeTerminalEscapes(output));
    // Searched from the end, so the last line that is nothing but an address wins.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = trimmed(removePrefix(*it, addressPrefix));
        if (line.toLower().startsWith(QLatin1String("shipped:"))) line = trimmed(QStringView(line).sliced(8));
        if (!line.startsWith(QLatin1String("https://")) && !line.startsWith(QLatin1String("http://"))) continue;
        // Rejects an address with more text behind it, such as one inside a sentence.
        if (std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); })) continue;
        const QUrl url(line, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) return line;
    }
    return std::nullopt;
}

platform::json::Value cleanPromptPayload(platform::json::Value payload) {
    if (!payload.is_object()) return payload;
    auto clean = [](platform::json::Value& value) {
        if (!value.is_string()) return;
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.contains(escape)) value = removeTerminalEscapes(text).toStdString();
    };
    // Absent keys and values that are not strings are left alone. Of an option only the label is
    // cleaned; its other members pass through as they came.
    for (const char* key : {"label", "hint", "placeholder", "error", "yes", "no"})
        if (auto it = payload.find(key); it != payload.end()) clean(*it);
    if (auto options = payload.find("options"); options != payload.end() && options->is_array())
        for (platform::json::Value& option : *options)
            if (option.is_object())
                if (auto label = option.find("label"); label != option.end()) clean(*label);
    return payload;
}

}  // namespace plix
