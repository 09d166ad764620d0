#pragma once
// Texts cut to a length in UTF-16 units for a label, a log line or a prompt: a cut never falls between the two halves
// of a character outside the basic plane (an emoji, a CJK extension letter), which would leave half a character that
// shows as a box and turns into a replacement character in UTF-8.
#include <QChar>
#include <QString>
#include <QStringView>

namespace plix {

// At most length units of the text, one fewer where the last would be the first half of a pair.
inline QString leftWholeCharacters(QStringView text, qsizetype length) {
    if (length >= text.size()) return text.toString();
    if (length <= 0) return {};
    if (text[length - 1].isHighSurrogate() && text[length].isLowSurrogate()) --length;
    return text.left(length).toString();
}

// The text as it stands when it has at most longest units, else cut to end in "…" within longest units.
inline QString elidedWholeCharacters(const QString& text, qsizetype longest) {
    if (text.size() <= longest) return text;
    return leftWholeCharacters(text, longest - 1) + QChar(0x2026);
}

}  // namespace plix
