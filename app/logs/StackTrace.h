#pragma once
// Where an entry's error was raised and what its PHP stack trace holds: pure functions the entry detail and the
// Markdown export call on every rebuild.
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <variant>

#include "app/logs/LogRecords.h"

namespace plix {

struct StackFrame {
    int id = 0;
    QString call;
    std::optional<QString> location;
    // Not the site's own code (vendor, internal function, entry point, unreadable line): may be folded.
    bool isCollapsible = false;
    std::optional<QString> absolutePath;
    std::optional<QString> line;
    bool operator==(const StackFrame&) const = default;
};

// One frame on a row of its own, or consecutive foldable frames behind one expandable row.
struct StackFrameGroup {
    enum class Kind { frame, collapsed };
    Kind kind = Kind::frame;
    QList<StackFrame> frames;
    // The first frame's number; -1 for an empty fold.
    int id() const { return frames.isEmpty() ? -1 : frames.first().id; }
    bool operator==(const StackFrameGroup&) const = default;
};

// The frame text is the line after its "#number " and trimmed; the base path is the selected site's folder.
StackFrame parseStackFrame(int id, const QString& text, const QString& basePath);
QList<StackFrameGroup> groupStackFrames(const QList<StackFrame>& frames);
// "path:line" of the raising file, shortened to a path inside the site.
std::optional<QString> originDisplay(const QString& sitePath, const LogEntry& entry);
// The absolute file and line to open in the editor.
std::optional<QPair<QString, QString>> originTarget(const LogEntry& entry);
QList<StackFrame> extractStackFrames(const QString& sitePath, const LogEntry& entry);

enum class LevelColor { red, orange, blue, grey };
LevelColor levelColor(const QString& level);

}  // namespace plix
