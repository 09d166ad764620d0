#pragma once
// The last output of a sidecar terminal as the parts keep it.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace plix {

// The last output of a terminal, in whole user-perceived characters. The text is cut only once it has grown past
// twice the limit, so a stream of small chunks is not re-cut on every one of them; text() is always the last
// `limit` characters.
class OutputTail {
public:
    static constexpr qsizetype limit = 65536;
    void append(QStringView chunk);
    QString text() const;
    qsizetype storedSize() const { return text_.size(); }

private:
    QString text_;
};

// Terminal output as the lines a terminal shows: after the last screen clear, without control sequences, each
// line as its last carriage return left it, no blank lines at the end; the last max(count, 1) of them.
QStringList tailLines(const QString& text, int count);

// The chunk from the first erase-display (else erase-scroll-back) sequence on, the sequence included, looking at the
// carried end of the text suppressed before it too; none while no such sequence came. carry keeps the end of a
// suppressed chunk that may begin one.
std::optional<QString> textFromScreenClear(QString& carry, const QString& chunk);

}  // namespace plix
