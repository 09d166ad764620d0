#pragma once
// The YAML of the project file as plain values: loaded with libyaml and resolved by the YAML 1.1 rules (integers
// in their four notations, floats, booleans, null, timestamps, texts), dumped back so that every value reads back
// with its type. Files over 1 MiB, more than 64 open levels and documents that aliases expand beyond 100,000
// nodes are refused: the project file is outside input.
#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <optional>
#include <utility>

namespace plix {

struct YamlNode {
    enum class Kind { null, boolean, integer, floating, timestamp, text, sequence, mapping };
    Kind kind = Kind::null;
    bool boolean = false;
    qint64 integer = 0;
    double floating = 0;
    QString text;  // a text, or a timestamp as written
    QList<YamlNode> items;
    QList<std::pair<YamlNode, YamlNode>> pairs;  // in the file's order

    static YamlNode ofText(QString value);
    static YamlNode ofInteger(qint64 value);
    static YamlNode mapping();
    bool operator==(const YamlNode& other) const;

    // A mapping whose keys are all texts.
    bool isTextMapping() const;
    // The value of a text key of a mapping; null when there is none.
    const YamlNode* value(const QString& key) const;
    // Replaces the value of the key, or appends the pair.
    void set(const QString& key, YamlNode value);
    bool remove(const QString& key);
};

struct YamlLimits {
    static constexpr qsizetype fileSize = 1024 * 1024;
    static constexpr int depth = 64;
    static constexpr int nodes = 100000;
};

// The plain scalar's value by the YAML 1.1 rules.
YamlNode resolvePlainScalar(const QString& text);
// None for an empty document; an error for text that does not parse, holds two documents or breaks a limit.
std::expected<std::optional<YamlNode>, QString> loadYaml(const QByteArray& text);
// Block style where the emitter chooses, two-space indent, width 80, LF, no markers, non-ASCII escaped.
std::expected<QByteArray, QString> dumpYaml(const YamlNode& root);

}  // namespace plix
