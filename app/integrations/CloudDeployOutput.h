#pragma once
// What the cloud CLI writes for a terminal (spinner redraws, cursor moves, colours, frames, one JSON event per
// line) turned into what the application shows and decides: the readable transcript, the current deploy step, and
// at the end of a run the failure text, the duration and the deployed address. All pure except the transcript
// and the tracker, which keep their own state.
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace plix {

// What a shown copy of a transcript must do to catch up: drop that many characters from its end (or everything),
// then append the text. Counted as a text view counts: a CR LF pair is one line break there.
struct TranscriptChange {
    bool cleared = false;
    qsizetype removed = 0;
    QString appended;
    bool isEmpty() const { return !cleared && removed == 0 && appended.isEmpty(); }
};

// A transcript that grows chunk by chunk. The positions of its line breaks are kept, so a chunk costs its own
// length and the lines it removes, never the length of what is already settled before the last line.
class TerminalTranscript {
public:
    TerminalTranscript() = default;
    explicit TerminalTranscript(QString text);

    void append(QStringView chunk);
    // Text added as it is, without reading escapes or carriage returns.
    void appendVerbatim(QStringView text);
    const QString& text() const { return text_; }
    QString take();
    void clear();
    // The change since the last call (or since the transcript was made, for the first).
    TranscriptChange takeChange();

private:
    qsizetype lastBreak() const { return breaks_.empty() ? -1 : breaks_.back(); }
    void appendPlain(QStringView text);
    void indexLineBreaks(qsizetype from);
    // Everything after the last lone LF goes.
    void dropLiveLine();
    void truncate(qsizetype length);
    void dropLastCharacter();

    QString text_;
    // Positions of the lone LFs (not those of a CR LF pair), ascending.
    std::vector<qsizetype> breaks_;
    // Positions of the CRs of CR LF pairs, ascending.
    std::vector<qsizetype> pairs_;
    // What the last change handed out covered: its length and pairs, and the shortest the text has been since.
    qsizetype shownLength_ = 0;
    qsizetype shownPairs_ = 0;
    qsizetype untouched_ = 0;
    bool cleared_ = false;
};

// The buffer after applying the chunk; nothing is carried over from one chunk to the next.
QString appendTerminalText(QString buffer, QStringView chunk);
// The repeat count of a cursor movement's parameter text: 1 unless its first number is 1 or more.
qint64 terminalRepeatCount(QStringView parameters);
QString removeTerminalEscapes(const QString& text);

class CloudDeployStepTracker {
public:
    enum class Stage { preparing = 0, building = 1, releasing = 2 };
    struct State {
        QString label;
        Stage stage = Stage::preparing;
        std::optional<QString> elapsed;
        bool operator==(const State&) const = default;
    };

    // The newest step when the chunk's finished lines change it; the stage never goes back.
    std::optional<State> feed(QStringView chunk);
    const State& current() const { return current_; }
    const QString& partialLine() const { return partialLine_; }

private:
    QString partialLine_;
    State current_{QStringLiteral("Connecting to Quandor Cloud…"), Stage::preparing, std::nullopt};
};

std::optional<CloudDeployStepTracker::Stage> cloudDeployStage(int value);
std::optional<CloudDeployStepTracker::State> parseSpinnerLine(const QString& line);
struct CloudDeployStep {
    QString label;
    CloudDeployStepTracker::Stage stage;
};
std::optional<CloudDeployStep> classifyDeployStatus(const QString& text);
CloudDeployStep classifyDeployActivity(const QString& text);
QString trimStatusPunctuation(const QString& text);

std::vector<platform::json::Value> cloudJSONEventLines(const QString& output);
std::optional<QString> cloudDeployFailureMessage(const QString& output);
bool cloudOutputIsEmpty(const QString& output);
std::optional<QString> cloudDeployDuration(const QString& output);
std::optional<QString> cloudDeployedURL(const QString& output);
// A CLI question with the terminal escapes taken out of the texts it shows.
platform::json::Value cleanPromptPayload(platform::json::Value payload);

}  // namespace plix
