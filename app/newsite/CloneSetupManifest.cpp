/*
 * Reads a project's plix.yml into a CloneSetupPlan::Manifest and, as a separate step, turns a port
 * text into a number. The bytes pass size, encoding and nesting checks, libyaml loads them into a
 * document, convertYamlTree builds a tree of Value through Converter, and parseManifest picks out
 * the keys it knows. A file that can't be loaded, or whose root isn't a mapping, gives no
 * manifest, while a known key of the wrong kind just leaves its field unset. Ports stay text until
 * parseManifestPort because they may refer to an environment variable.
 */
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <variant>

#include <yaml.h>

#include "app/process/StreamReader.h"
#include "app/newsite/CloneSetup.h"
#include "app/services/ServiceKinds.h"
#include "app/sites/drivers/AppServerConfig.h"
#include "app/sites/drivers/YamlTree.h"

namespace plix {
namespace {

// The project file comes from a repository someone else wrote: its size, its depth and what its aliases may
// expand to are bounded.
constexpr qint64 maxManifestSize = 1 << 20;
// Applied twice: to the raw bytes before libyaml sees them, and again while the loaded tree is
// converted.
constexpr int maxDepth = 64;
constexpr int maxNodes = 100000;

// A value typed as the YAML core schema types plain scalars; quoted and tagged-text scalars stay text.
struct Value {
    // The kind decides which one of the fields below carries the value; the others keep their
    // defaults, so check it before reading a field.
    enum class Kind { null, boolean, integer, floating, text, list, map };
    Kind kind = Kind::null;
    bool boolean = false;
    qint64 integer = 0;
    double floating = 0;
    QString text;
    QList<Value> list;
    // A list of pairs rather than a QMap, so document order and repeated keys survive and find()
    // settles which one counts.
    QList<std::pair<QString, Value>> map;  // text keys only
    const Value* find(const QString& key) const {
        const Value* found = nullptr;
        for (const auto& [name, value] : map)
            if (name == key) found = &value;  // a repeated key: the later value wins
        return found;
    }
};

// The forms are tried in the order null, boolean, integer, float, and whatever is left is text:
// "8" is an integer, "8.3" a float, "0o17" the integer 15 and "8.3.1" a text.
Value resolvePlain(const QString& text) {
    static const QRegularExpression nullForm(QStringLiteral("^(~|null|Null|NULL|)$"));
    static const QRegularExpression trueForm(QStringLiteral("^(true|True|TRUE)$"));
    static const QRegularExpression falseForm(QStringLiteral("^(false|False|FALSE)$"));
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression octal(QStringLiteral("^0o[0-7]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    static const QRegularExpression floatForm(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    static const QRegularExpression infinity(QStringLiteral("^[-+]?\\.(inf|Inf|INF)$"));
    static const QRegularExpression nan(QStringLiteral("^\\.(nan|NaN|NAN)$"));
    Value value;
    bool ok = false;
    if (nullForm.match(text).hasMatch()) return value;
    if (trueForm.match(text).hasMatch() || falseForm.match(text).hasMatch()) {
        value.kind = Value::Kind::boolean;
        value.boolean = trueForm.match(text).hasMatch();
        return value;
    }
    // ok turns true only if a form matched and the number fits 64 bits. A decimal that is too
    // large, such as 9223372036854775808, goes on to the float test below, while an oversized
    // octal or hex number ends as text.
    if (decimal.match(text).hasMatch())
        value.integer = text.toLongLong(&ok, 10);
    else if (octal.match(text).hasMatch())
        value.integer = text.mid(2).toLongLong(&ok, 8);
    else if (hex.match(text).hasMatch())
        value.integer = text.mid(2).toLongLong(&ok, 16);
    if (ok) {
        value.kind = Value::Kind::integer;
        return value;
    }
    if (floatForm.match(text).hasMatch() || infinity.match(text).hasMatch() || nan.match(text).hasMatch()) {
        value.kind = Value::Kind::floating;
        if (infinity.match(text).hasMatch())
            value.floating = text.startsWith('-') ? -INFINITY : INFINITY;
        else if (nan.match(text).hasMatch())
            value.floating = NAN;
        else
            value.floating = text.toDouble();
        return value;
    }
    value.kind = Value::Kind::text;
    value.text = text;
    return value;
}

// Quoted and tagged scalars stay texts; a mapping takes text keys only.
struct Converter {
    using Node = Value;
    // The optional is there for convertYamlTree's sake; this converter accepts every scalar.
    std::optional<Value> scalar(const QString& text, bool plain) {
        // The loader gives every untagged scalar the text tag, so the style alone tells plain from quoted.
        if (plain) return resolvePlain(text);
        Value value;
        value.kind = Value::Kind::text;
        value.text = text;
        return value;
    }
    Value sequence() {
        Value value;
        value.kind = Value::Kind::list;
        return value;
    }
    void append(Value& list, Value item) { list.list.append(std::move(item)); }
    Value mapping() {
        Value value;
        value.kind = Value::Kind::map;
        return value;
    }
    bool insert(Value& map, Value key, Value value) {
        // A plain key is resolved like any other scalar, so an unquoted 8 or true isn't a text and
        // is refused here, while a quoted "8" is accepted.
        if (key.kind != Value::Kind::text) return false;
        map.map.append({std::move(key.text), std::move(value)});
        return true;
    }
};

// Loads the first document of the stream. An empty stream loads without error but has no root
// node, so it gives nullopt just as a syntax error does.
std::optional<Value> parseDocument(const QByteArray& text) {
    if (text.size() > maxManifestSize || yamlNestedTooDeep(text, maxDepth)) return std::nullopt;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::nullopt;
    // libyaml keeps the pointer and doesn't copy the bytes, so text has to outlive the parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    yaml_document_t document;
    // A failed load has already released the document, which leaves just the parser to delete.
    if (!yaml_parser_load(&parser, &document)) {
        yaml_parser_delete(&parser);
        return std::nullopt;
    }
    std::optional<Value> root;
    Converter converter;
    if (yaml_node_t* node = yaml_document_get_root_node(&document))
        root = convertYamlTree(&document, node, converter, maxNodes, maxDepth);
    // The Value tree owns its strings and children, so the document and the parser can go before
    // root is returned.
    yaml_document_delete(&document);
    yaml_parser_delete(&parser);
    return root;
}

// The shortest text that reads back as the number, with ".0" for a whole one (8.0 stays "8.0").
QString decimalText(double number) {
    // These two are settled first because "nan" and "inf" contain neither a point nor an "e" and
    // would otherwise get ".0" appended.
    if (std::isnan(number)) return QStringLiteral("nan");
    if (std::isinf(number)) return number < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e')) text += QStringLiteral(".0");
    return text;
}

// Reads a version. An unquoted 8.3 arrives as a float and becomes "8.3" again; an integer, as in
// "php: 8", gives nullopt, as does a missing key, which find() reports as a null pointer.
std::optional<QString> textOrFloat(const Value* value) {
    if (!value) return std::nullopt;
    if (value->kind == Value::Kind::text) return value->text;
    if (value->kind == Value::Kind::floating) return decimalText(value->floating);
    return std::nullopt;
}

}  // namespace

std::optional<CloneSetupPlan::Manifest> parseManifest(const QByteArray& text) {
    const std::optional<Value> root = parseDocument(text);
    if (!root || root->kind != Value::Kind::map) return std::nullopt;
    CloneSetupPlan::Manifest manifest;
    manifest.php = textOrFloat(root->find(QStringLiteral("php")));
    if (const Value* aliases = root->find(QStringLiteral("aliases")); aliases && aliases->kind == Value::Kind::list) {
        // "shop.test" and "shop" both give "shop"; a bare ".test" leaves nothing and is dropped.
        for (const Value& item : aliases->list) {
            if (item.kind != Value::Kind::text) continue;
            QString alias = item.text;
            if (alias.endsWith(QLatin1String(".test"))) alias.chop(5);
            if (!alias.isEmpty()) manifest.aliases.append(alias);
        }
    }
    if (const Value* services = root->find(QStringLiteral("services"));
        services && services->kind == Value::Kind::map) {
        QStringList types;
        // A key that names no service (an empty one) sets nothing up.
        for (const auto& [type, value] : services->map)
            if (!type.isEmpty() && !types.contains(type)) types.append(type);
        // The services come out in sorted order, not in the order of the file. A key that appears
        // twice is listed once.
        types.sort();
        for (const QString& type : types) {
            // Never null, since type was taken from this same map; for a repeated key it is the
            // last value.
            const Value* entry = services->find(type);
            // A service whose value isn't a mapping, such as a bare "redis:", is still listed,
            // without version or port.
            CloneSetupPlan::Manifest::Service service{type, std::nullopt, std::nullopt};
            if (entry->kind == Value::Kind::map) {
                service.version = textOrFloat(entry->find(QStringLiteral("version")));
                // An empty version and "latest" both count as no version asked for.
                if (service.version && (service.version->isEmpty() || *service.version == QLatin1String("latest")))
                    service.version.reset();
                // Kept as text so that a reference like "${DB_PORT}" survives; an integer is
                // written in decimal, so 0x10 becomes "16".
                if (const Value* port = entry->find(QStringLiteral("port"))) {
                    if (port->kind == Value::Kind::text)
                        service.port = port->text;
                    else if (port->kind == Value::Kind::integer)
                        service.port = QString::number(port->integer);
                }
            }
            manifest.services.append(service);
        }
    }
    if (const Value* name = root->find(QStringLiteral("name")); name && name->kind == Value::Kind::text) {
        const QString trimmed = name->text.trimmed();
        if (!trimmed.isEmpty()) manifest.name = trimmed;
    }
    // Just the true and false forms count: "yes" resolves to text here and leaves the field unset.
    if (const Value* secured = root->find(QStringLiteral("secured")); secured && secured->kind == Value::Kind::boolean)
        manifest.secured = secured->boolean;
    return manifest;
}

std::optional<CloneSetupPlan::Manifest> readManifest(const QString& sitePath) {
    QFile file(sitePath + QStringLiteral("/plix.yml"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestSize) return std::nullopt;
    // Reading one byte past the limit bounds the read even if size() was too low; parseDocument
    // then refuses the longer text.
    const QByteArray text = file.read(maxManifestSize + 1);
    // Serves as a check alone: the decoded text is dropped and the YAML parser gets the original
    // bytes.
    if (!decodeUtf8Strictly(text)) return std::nullopt;
    return parseManifest(text);
}

// Accepts a number, a "${NAME}" reference or a URL with a port, and gives nullopt for anything
// else or when the variable is unknown.
std::optional<std::uint16_t> parseManifestPort(const QString& value,
                                               const std::optional<QMap<QString, QString>>& environment) {
    qsizetype start = 0, end = value.size();
    auto blankButNotBreak = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && blankButNotBreak(value[start])) ++start;
    while (end > start && blankButNotBreak(value[end - 1])) --end;
    QString text = value.mid(start, end - start);
    if (text.isEmpty()) return std::nullopt;
    // The reference may stand anywhere in the text, and the variable's value then replaces the
    // whole text. It is looked up once, so a reference inside that value isn't followed.
    static const QRegularExpression reference(QStringLiteral("\\$\\{([^}]+)\\}"));
    if (const QRegularExpressionMatch match = reference.match(text); match.hasMatch()) {
        if (!environment || !environment->contains(match.captured(1))) return std::nullopt;
        text = environment->value(match.captured(1));
    }
    if (text.contains(QLatin1Char(':')) && text.contains(QLatin1String("//")))
        text = text.mid(text.lastIndexOf(QLatin1Char(':')) + 1);
    while (!text.isEmpty() && (text.front() == QLatin1Char('/') || text.front() == QLatin1Char(' '))) text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char('/') || text.back() == QLatin1Char(' '))) text.chop(1);
    // Five digits at most keep toInt() from overflowing; 99999 passes here and is refused by the
    // range check.
    static const QRegularExpression number(QStringLiteral("^\\+?[0-9]{1,5}$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    const int port = text.toInt();
    if (port > 65535) return std::nullopt;
    return std::uint16_t(port);
}

const QStringList& supportedManifestServiceTypes() { return serviceKindTypes(); }

// Keeps the order of types, and repeats an unsupported type as often as it is given.
QStringList unsupportedServiceTypes(const QStringList& types) {
    QStringList result;
    for (const QString& type : types)
        if (!supportedManifestServiceTypes().contains(type)) result.append(type);
    return result;
}

}  // namespace plix
