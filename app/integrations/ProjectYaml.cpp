/*
 * Loads YAML text into a YamlNode tree and writes such a tree back as text, using libyaml for the
 * syntax. loadYaml() checks size and nesting, parses one document and converts it with Loader,
 * which types plain scalars through resolvePlainScalar(). dumpYaml() sends the tree as events
 * through Emitter, which asks the same resolvePlainScalar() whether a text may stay unquoted, so a
 * change to the scalar rules affects both directions. Comments, quoting and number spellings are
 * not kept in the tree: 0x1F is loaded as the integer 31 and written as 31.
 */
#include "app/integrations/ProjectYaml.h"

#include <QRegularExpression>

#include <yaml.h>

#include <charconv>
#include <cmath>

#include "app/sites/drivers/AppServerConfig.h"
#include "app/sites/drivers/YamlTree.h"

namespace plix {

namespace {

bool matches(const QRegularExpression& pattern, const QString& text) { return pattern.match(text).hasMatch(); }

// Digits with "_" separators in a base; none when they do not fit.
std::optional<qint64> parseDigits(QString digits, int base, bool negative) {
    digits.remove(QLatin1Char('_'));
    if (digits.isEmpty()) return 0;
    bool ok = false;
    const quint64 magnitude = digits.toULongLong(&ok, base);
    if (!ok) return std::nullopt;
    // The negative side reaches one further: a magnitude of 9223372036854775808 is allowed with a
    // minus and gives the smallest qint64. Subtracting from 0 stays in unsigned arithmetic, as
    // negating that value as a qint64 would overflow.
    if (negative) {
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1) return std::nullopt;
        return qint64(0 - magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(magnitude);
}

std::optional<qint64> resolveInteger(const QString& text) {
    // A leading 0 means octal, so 010 is 8, while 08 fits no form and ends up as text. 0 alone is
    // left to the decimal form.
    static const QRegularExpression binary(QStringLiteral("^([-+]?)0b([01_]+)$")),
        hex(QStringLiteral("^([-+]?)0x([0-9a-fA-F_]+)$")), octal(QStringLiteral("^([-+]?)0([0-7_]+)$")),
        decimal(QStringLiteral("^([-+]?)(0|[1-9][0-9_]*)$")),
        sexagesimal(QStringLiteral("^([-+]?)([1-9][0-9_]*(:[0-5]?[0-9])+)$"));
    const std::pair<const QRegularExpression*, int> forms[] = {{&binary, 2}, {&hex, 16}, {&octal, 8}, {&decimal, 10}};
    for (const auto& [pattern, base] : forms) {
        const auto match = pattern->match(text);
        // The first form that matches decides. A number too large for 64 bits gives none here,
        // matches no float form for lack of a point, and so stays a text with its digits intact.
        if (match.hasMatch()) return parseDigits(match.captured(2), base, match.captured(1) == QStringLiteral("-"));
    }
    // Base 60, most significant part first: 1:30 is 1 * 60 + 30 = 90, and 1:30:00 is 90 * 60 + 0 =
    // 5400.
    if (const auto match = sexagesimal.match(text); match.hasMatch()) {
        qint64 value = 0;
        for (const QString& part : match.captured(2).split(QLatin1Char(':'))) {
            const auto digits = parseDigits(part, 10, false);
            // The bound is tested before value * 60 + *digits is computed, since signed overflow
            // is undefined.
            if (!digits || value > (std::numeric_limits<qint64>::max() - *digits) / 60) return std::nullopt;
            value = value * 60 + *digits;
        }
        return match.captured(1) == QStringLiteral("-") ? -value : value;
    }
    return std::nullopt;
}

std::optional<double> resolveFloat(const QString& text) {
    // The point is required, so 1e3 is a text while 1.0e3 is a float. In the base 60 form only the
    // last part has a fraction: 1:30.5 is 90 + 0.5 = 90.5.
    static const QRegularExpression plain(
        QStringLiteral("^[-+]?(?:[0-9][0-9_]*\\.[0-9_]*|\\.[0-9][0-9_]*)(?:[eE][-+]?[0-9]+)?$")),
        sexagesimal(QStringLiteral("^([-+]?)([0-9][0-9_]*(?::[0-5]?[0-9])+)\\.([0-9_]*)$")),
        infinity(QStringLiteral("^([-+]?)\\.(?:inf|Inf|INF)$")), nan(QStringLiteral("^\\.(?:nan|NaN|NAN)$"));
    if (matches(plain, text)) return QString(text).remove(QLatin1Char('_')).toDouble();
    if (const auto match = infinity.match(text); match.hasMatch())
        return match.captured(1) == QStringLiteral("-") ? -INFINITY : INFINITY;
    if (matches(nan, text)) return NAN;
    if (const auto match = sexagesimal.match(text); match.hasMatch()) {
        double value = 0;
        for (const QString& part : match.captured(2).split(QLatin1Char(':')))
            value = value * 60 + QString(part).remove(QLatin1Char('_')).toDouble();
        value += (QStringLiteral("0.") + QString(match.captured(3)).remove(QLatin1Char('_'))).toDouble();
        return match.captured(1) == QStringLiteral("-") ? -value : value;
    }
    return std::nullopt;
}

QString floatText(double value) {
    if (std::isnan(value)) return QStringLiteral(".nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-.inf") : QStringLiteral(".inf");
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // well within 64 characters.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    // The float form needs its point, and an exponent its sign.
    const qsizetype exponent = text.indexOf(QLatin1Char('e'));
    // 1e+20 splits into 1 and +20 and is joined again as 1.0e+20; 3 becomes 3.0. Without the
    // point, resolvePlainScalar() would read the first as a text and the second as an integer.
    QString mantissa = exponent < 0 ? text : text.left(exponent),
            power = exponent < 0 ? QString() : text.mid(exponent + 1);
    if (!mantissa.contains(QLatin1Char('.'))) mantissa += QStringLiteral(".0");
    if (!power.isEmpty() && power[0] != QLatin1Char('-') && power[0] != QLatin1Char('+'))
        power.prepend(QLatin1Char('+'));
    return power.isEmpty() ? mantissa : mantissa + QLatin1Char('e') + power;
}

// Plain scalars resolve by the YAML 1.1 rules; a repeated key's later value takes the first one's place.
struct Loader {
    using Node = YamlNode;
    // Only unquoted scalars are typed, so port: 42 gives an integer and port: "42" a text.
    std::optional<YamlNode> scalar(const QString& text, bool plain) {
        return plain ? resolvePlainScalar(text) : YamlNode::ofText(text);
    }
    YamlNode sequence() {
        YamlNode list;
        list.kind = YamlNode::Kind::sequence;
        return list;
    }
    void append(YamlNode& list, YamlNode item) { list.items.append(std::move(item)); }
    YamlNode mapping() { return YamlNode::mapping(); }
    bool insert(YamlNode& map, YamlNode key, YamlNode value) {
        // The search uses YamlNode's ==, so the integer 1 and the text 1 are separate keys. {a: 1,
        // b: 2, a: 3} loads as a: 3, b: 2.
        const auto same =
            std::find_if(map.pairs.begin(), map.pairs.end(), [&](const auto& p) { return p.first == key; });
        if (same != map.pairs.end())
            same->second = std::move(value);
        else
            map.pairs.append({std::move(key), std::move(value)});
        return true;
    }
};

// Feeds libyaml's emitter one event at a time and collects its output. The first failure sets
// failed, after which further events are no longer emitted; dumpYaml() looks at the flag at the
// end, so node() needs no error returns.
struct Emitter {
    yaml_emitter_t emitter;
    QByteArray output;
    bool failed = false;

    static int write(void* data, unsigned char* buffer, size_t size) {
        static_cast<Emitter*>(data)->output.append(reinterpret_cast<const char*>(buffer), qsizetype(size));
        return 1;
    }
    void send(yaml_event_t& event) {
        if (!failed && !yaml_emitter_emit(&emitter, &event)) failed = true;
    }
    void scalar(const QString& text, bool plainReadsBack) {
        const QByteArray bytes = text.toUtf8();
        yaml_event_t event;
        // With plainReadsBack false the plain style is ruled out and libyaml quotes the text; the
        // 1 after it lets a quoted scalar go without a tag.
        yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                     reinterpret_cast<yaml_char_t*>(const_cast<char*>(bytes.constData())),
                                     int(bytes.size()), plainReadsBack, 1, YAML_ANY_SCALAR_STYLE);
        send(event);
    }
    void node(const YamlNode& value) {
        yaml_event_t event;
        switch (value.kind) {
        case YamlNode::Kind::null: return scalar(QStringLiteral("null"), true);
        case YamlNode::Kind::boolean:
            return scalar(value.boolean ? QStringLiteral("true") : QStringLiteral("false"), true);
        case YamlNode::Kind::integer: return scalar(QString::number(value.integer), true);
        case YamlNode::Kind::floating: return scalar(floatText(value.floating), true);
        case YamlNode::Kind::timestamp: return scalar(value.text, true);
        case YamlNode::Kind::text:
            // The texts 42, yes and null, and the empty text, would come back as other kinds when
            // unquoted, so these are quoted.
            return scalar(value.text, resolvePlainScalar(value.text).kind == YamlNode::Kind::text);
        case YamlNode::Kind::sequence:
            yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_SEQUENCE_STYLE);
            send(event);
            for (const YamlNode& item : value.items) node(item);
            yaml_sequence_end_event_initialize(&event);
            return send(event);
        case YamlNode::Kind::mapping:
            yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_MAPPING_STYLE);
            send(event);
            for (const auto& [key, item] : value.pairs) {
                node(key);
                node(item);
            }
            yaml_mapping_end_event_initialize(&event);
            return send(event);
        }
    }
};

}  // namespace

YamlNode YamlNode::ofText(QString value) {
    YamlNode node;
    node.kind = Kind::text;
    node.text = std::move(value);
    return node;
}

YamlNode YamlNode::ofInteger(qint64 value) {
    YamlNode node;
    node.kind = Kind::integer;
    node.integer = value;
    return node;
}

YamlNode YamlNode::mapping() {
    YamlNode node;
    node.kind = Kind::mapping;
    return node;
}

bool YamlNode::operator==(const YamlNode& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::null: return true;
    case Kind::boolean: return boolean == other.boolean;
    case Kind::integer: return integer == other.integer;
    // NaN is not equal to itself, so without the second test a repeated .nan key would not be
    // found by Loader::insert().
    case Kind::floating: return floating == other.floating || (std::isnan(floating) && std::isnan(other.floating));
    case Kind::timestamp:
    case Kind::text: return text == other.text;
    case Kind::sequence: return items == other.items;
    case Kind::mapping: return pairs == other.pairs;
    }
    return false;
}

// A plain key is typed like other scalars, so a single key such as on or 8080 makes this false for
// the whole mapping. An empty mapping passes.
bool YamlNode::isTextMapping() const {
    return kind == Kind::mapping &&
           std::all_of(pairs.cbegin(), pairs.cend(), [](const auto& p) { return p.first.kind == Kind::text; });
}

// The pointer leads into pairs and must not be used after the mapping is changed or destroyed.
const YamlNode* YamlNode::value(const QString& key) const {
    for (const auto& [name, item] : pairs)
        if (name.kind == Kind::text && name.text == key) return &item;
    return nullptr;
}

void YamlNode::set(const QString& key, YamlNode item) {
    // An existing key keeps its place in the order, a new one goes to the end.
    for (auto& [name, value] : pairs)
        if (name.kind == Kind::text && name.text == key) {
            value = std::move(item);
            return;
        }
    pairs.append({ofText(key), std::move(item)});
}

bool YamlNode::remove(const QString& key) {
    return pairs.removeIf([&](const auto& p) { return p.first.kind == Kind::text && p.first.text == key; }) > 0;
}

YamlNode resolvePlainScalar(const QString& text) {
    static const QRegularExpression null(QStringLiteral("^(?:~|null|Null|NULL|)$")),
        yes(QStringLiteral("^(?:y|Y|yes|Yes|YES|true|True|TRUE|on|On|ON)$")),
        no(QStringLiteral("^(?:n|N|no|No|NO|false|False|FALSE|off|Off|OFF)$")),
        timestamp(QStringLiteral(
            "^(?:[0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}"
            "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)$"));
    YamlNode node;
    // A new YamlNode is of kind null, so it is returned as it is. The pattern's last, empty
    // alternative makes a key with nothing after its colon null too.
    if (matches(null, text)) return node;
    if (matches(yes, text) || matches(no, text)) {
        node.kind = YamlNode::Kind::boolean;
        node.boolean = matches(yes, text);
        return node;
    }
    // Integers come before floats and timestamps; 12:30 is thus the number 12 * 60 + 30 = 750, not
    // a time of day.
    if (const auto integer = resolveInteger(text)) return YamlNode::ofInteger(*integer);
    if (const auto floating = resolveFloat(text)) {
        node.kind = YamlNode::Kind::floating;
        node.floating = *floating;
        return node;
    }
    if (matches(timestamp, text)) {
        node.kind = YamlNode::Kind::timestamp;
        node.text = text;
        return node;
    }
    return YamlNode::ofText(text);
}

std::expected<std::optional<YamlNode>, QString> loadYaml(const QByteArray& text) {
    // The numbers in the messages are written out by hand and must follow YamlLimits when a limit
    // changes.
    if (text.size() > YamlLimits::fileSize) return std::unexpected(QStringLiteral("The file is larger than 1 MiB."));
    if (yamlNestedTooDeep(text, YamlLimits::depth))
        return std::unexpected(QStringLiteral("The file nests more than 64 levels."));
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::unexpected(QStringLiteral("The YAML parser could not start."));
    // The parser reads from text's own buffer and does not copy it, so text must live until
    // yaml_parser_delete().
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    // Reads the parser's state, so it must be called before yaml_parser_delete(). libyaml counts
    // lines and columns from 0, hence the + 1.
    auto fault = [&parser](const char* fallback) {
        QString message = parser.problem ? QString::fromUtf8(parser.problem) : QString::fromUtf8(fallback);
        if (parser.problem)
            message += QStringLiteral(" (line %1, column %2)")
                           .arg(parser.problem_mark.line + 1)
                           .arg(parser.problem_mark.column + 1);
        return message;
    };
    yaml_document_t document;
    if (!yaml_parser_load(&parser, &document)) {
        const QString message = fault("The text is not valid YAML.");
        yaml_parser_delete(&parser);
        return std::unexpected(message);
    }
    std::expected<std::optional<YamlNode>, QString> result = std::optional<YamlNode>();
    // Without a root node the text holds no document, and result stays a success with an empty
    // optional.
    if (yaml_node_t* root = yaml_document_get_root_node(&document)) {
        Loader loader;
        auto value = convertYamlTree(&document, root, loader, YamlLimits::nodes, YamlLimits::depth);
        if (value)
            result = std::optional<YamlNode>(std::move(*value));
        else
            result = std::unexpected(QStringLiteral("The file's aliases expand beyond 100000 values."));
    }
    yaml_document_delete(&document);
    // One more load is needed to see the rest of the text: at the end of the stream it succeeds
    // with no root, while a root means a second document and a failure means broken syntax after
    // the first.
    if (result) {
        yaml_document_t second;
        if (!yaml_parser_load(&parser, &second)) {
            result = std::unexpected(fault("The text is not valid YAML."));
        } else {
            if (yaml_document_get_root_node(&second))
                result = std::unexpected(QStringLiteral("The file holds more than one YAML document."));
            yaml_document_delete(&second);
        }
    }
    yaml_parser_delete(&parser);
    return result;
}

std::expected<QByteArray, QString> dumpYaml(const YamlNode& root) {
    Emitter out;
    if (!yaml_emitter_initialize(&out.emitter))
        return std::unexpected(QStringLiteral("The YAML emitter could not start."));
    // libyaml keeps the address of out for write(), so out must stay where it is until the emitter
    // is deleted.
    yaml_emitter_set_output(&out.emitter, &Emitter::write, &out);
    yaml_emitter_set_indent(&out.emitter, 2);
    yaml_emitter_set_width(&out.emitter, 80);
    yaml_emitter_set_unicode(&out.emitter, 0);
    yaml_emitter_set_break(&out.emitter, YAML_LN_BREAK);
    // The events must come in this order: stream start, document start, the tree, document end,
    // stream end. The 1 passed to the two document events makes their markers implicit.
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    out.send(event);
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    out.send(event);
    out.node(root);
    yaml_document_end_event_initialize(&event, 1);
    out.send(event);
    yaml_stream_end_event_initialize(&event);
    out.send(event);
    // The message is copied before yaml_emitter_delete(), which clears the emitter.
    const QString problem = out.emitter.problem ? QString::fromUtf8(out.emitter.problem)
                                                : QStringLiteral("The values could not be written as YAML.");
    yaml_emitter_delete(&out.emitter);
    if (out.failed) return std::unexpected(problem);
    return out.output;
}

}  // namespace plix
