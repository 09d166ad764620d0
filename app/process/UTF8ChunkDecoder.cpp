#include "app/process/UTF8ChunkDecoder.h"

#include <QStringDecoder>

namespace plix {

namespace {

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

qsizetype expectedLength(char byte) {
    const auto lead = static_cast<unsigned char>(byte);
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// One U+FFFD for each maximal invalid part (a lead byte with the continuation bytes that fit it, or a stray byte), as
// Unicode recommends: a character cut at the end of the stream is one replacement, not one per byte.
QString decodeReplacingInvalid(QByteArrayView bytes) {
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = strict.decode(bytes);
    if (!strict.hasError()) return text;
    text.clear();
    text.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            text += QChar(char16_t(lead));
            ++i;
            continue;
        }
        int needed = 0;
        char32_t scalar = 0;
        unsigned char low = 0x80, high = 0xBF;  // what the first continuation byte may be
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            scalar = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;  // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            scalar = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        qsizetype at = i + 1;
        int seen = 0;
        for (; seen < needed && at < n && data[at] >= low && data[at] <= high; ++seen, ++at) {
            scalar = (scalar << 6) | (data[at] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (seen == needed) {
            if (QChar::requiresSurrogates(scalar)) {
                text += QChar(QChar::highSurrogate(scalar));
                text += QChar(QChar::lowSurrogate(scalar));
            } else {
                text += QChar(char16_t(scalar));
            }
        } else {
            text += QChar(QChar::ReplacementCharacter);
        }
        i = at;
    }
    return text;
}

}  // namespace

qsizetype UTF8ChunkDecoder::completePrefixLength(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    if (n == 0) return 0;
    qsizetype at = n - 1;
    // A sequence is at most four bytes long: more continuation bytes than that are invalid whatever follows.
    while (isContinuation(bytes[at])) {
        if (at == 0 || at == n - 4) return n;
        --at;
    }
    return n - at < expectedLength(bytes[at]) ? at : n;
}

QString UTF8ChunkDecoder::decode(QByteArrayView bytes) {
    carry_.append(bytes);
    const qsizetype complete = completePrefixLength(carry_);
    QString text = decodeReplacingInvalid(QByteArrayView(carry_).first(complete));
    carry_.remove(0, complete);
    return text;
}

QString UTF8ChunkDecoder::flush() {
    QString text = decodeReplacingInvalid(carry_);
    carry_.clear();
    return text;
}

}  // namespace plix
