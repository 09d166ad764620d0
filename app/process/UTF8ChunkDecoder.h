#pragma once
// Decodes a byte stream that arrives in reads of any size: a character cut between two reads is kept back and
// completed by the next, and invalid bytes become U+FFFD instead of stopping the stream.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace plix {

class UTF8ChunkDecoder {
public:
    // The text of the carried bytes and these, less an unfinished character at the end, which is carried on.
    QString decode(QByteArrayView bytes);
    // The text of all carried bytes (an unfinished character gives U+FFFD); nothing is carried after it.
    QString flush();
    const QByteArray& carry() const { return carry_; }

    // The length of the longest prefix that does not end inside a UTF-8 sequence.
    static qsizetype completePrefixLength(QByteArrayView bytes);

private:
    QByteArray carry_;
};

}  // namespace plix
