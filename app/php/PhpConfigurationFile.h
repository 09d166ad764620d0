#pragma once
// A php.ini read by line as PHP's scanner reads it: LF, CR LF and a lone CR end a line, a quoted value may run over
// several lines, ";" begins a comment ("#" is text), a key without "=" is no setting. A key's setting is its last
// line before any [PATH=…] or [HOST=…] section, as PHP takes it. A change rewrites only the value's bytes (blanks,
// comment and line end stay) and replaces the file atomically; every other line is written back as it was. A value
// that PHP would not read back as written (a line end, an open quote, a comment, "=" outside quotes) is
// refused with the reason.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace plix {

class PhpConfigurationFile {
public:
    struct ConfigValue {
        int lineIndex = 0;
        QString value;  // trimmed, comment (";" or "#" outside double quotes) cut off, quotes kept
    };

    enum class ReplacementErrors { missingKey, missingFile };
    // A failed change: a missing key, or the write's own message.
    struct Error {
        std::optional<ReplacementErrors> replacement;
        QString message;
    };

    // Nothing (after printing why) when the file is missing, no regular file, unreadable or holds a NUL byte. Its
    // bytes are read as PHP reads them: a byte that is no UTF-8 (a Latin-1 comment) is written back as it was, and
    // a UTF-8 BOM stays where it is.
    static std::unique_ptr<PhpConfigurationFile> open(const QString& filePath);

    const QString filePath;
    // The logical lines without their line ends, and the file's text.
    const QStringList& lines() const { return lines_; }
    QString text() const;

    bool containsKey(const QString& key) const;
    std::optional<ConfigValue> findValue(const QString& key) const;
    // An empty value removes the key's lines; a missing key gets a new line at the end (before any [PATH=…] or
    // [HOST=…] section), in the file's line ends.
    std::expected<void, Error> replaceValue(const QString& key, const QString& value);
    // Several changes in one write; removing a missing key is skipped.
    std::expected<void, Error> replaceValues(const QList<std::pair<QString, QString>>& pairs);
    // Every line PHP reads the key from, in file order: a key such as "extension" holds one value per line.
    QList<ConfigValue> findValues(const QString& key) const { return settings_.value(key); }
    // Changes single lines of such a key (by line index, an empty value removing the line) and adds key=value
    // lines where new settings go, in one write.
    std::expected<void, Error> replaceLines(const QList<std::pair<int, QString>>& changes,
                                            const QList<std::pair<QString, QString>>& added);
    bool reload();

    static inline const QString removalMarker = QStringLiteral("--PLIX--REMOVE--");
    // Why a value cannot be written as it stands; none when PHP reads it back as written.
    static std::optional<QString> valueRefusal(const QString& key, const QString& value);

private:
    explicit PhpConfigurationFile(QString path) : filePath(std::move(path)) {}
    bool read();
    void build();
    QString rebuiltLine(int index, const QString& value) const;
    void markRemoved(QStringList& lines, int index) const;
    std::expected<void, Error> rewrite(const QList<std::pair<int, QString>>& changes, const QStringList& pending);
    static void withAppended(QStringList& lines, QStringList& ends, const QStringList& added, qsizetype scopedHeader);
    std::expected<void, Error> write(const QString& text);

    QStringList lines_;
    QStringList ends_;  // each line's end: "\n", "\r\n", "\r", or "" for a last line without one
    // Key → the lines PHP reads it from, in file order (the last one is in force): those before the first [PATH…]
    // or [HOST…] section, in any other section.
    QHash<QString, QList<ConfigValue>> settings_;
    qsizetype firstScopedHeader_ = -1;
    bool bom_ = false;  // the file begins with a UTF-8 BOM
};

}  // namespace plix
