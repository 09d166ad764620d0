#pragma once
// The read-only monospaced text of a log pane. It keeps what it shows (the coordinator's record), so that a log
// that only grew at the end is appended rather than set again: the layout and, without following, the reader's
// place are kept.
#include <QPlainTextEdit>
#include <QString>

#include <optional>

namespace plix {

class LogTextRepresentable : public QPlainTextEdit {
    Q_OBJECT
public:
    // What the text storage holds and which wrap mode it is laid out for.
    struct Coordinator {
        QString text;
        QString highlight;
        std::optional<bool> wrapLines;
    };

    explicit LogTextRepresentable(QWidget* parent = nullptr);

    // Applies the four values; the text is appended when it only grew, replaced otherwise.
    void update(const QString& text, const QString& highlight, bool wrapLines, bool followTail);
    const Coordinator& coordinator() const { return coordinator_; }
    // How many times the whole storage was set (the append path leaves it alone).
    int replaceCount() const { return replaces_; }

    // The shared 12-point monospaced font, made once.
    static const QFont& font();
    // Every case-insensitive match of the highlight, as start and length in UTF-16 units.
    static QList<std::pair<qsizetype, qsizetype>> matches(const QString& text, const QString& highlight);
    // The marked ranges, as start and length in the document.
    QList<std::pair<qsizetype, qsizetype>> markedRanges() const;

private:
    class MatchMarks;
    void applyWrapping(bool wrapLines);

    Coordinator coordinator_;
    MatchMarks* marks_;
    int replaces_ = 0;
};

}  // namespace plix
