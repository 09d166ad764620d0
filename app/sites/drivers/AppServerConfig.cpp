/*
 * Reads the app_server section of a site's plix.yml into an AppServerConfig and keeps three
 * outcomes apart: no section, a usable config, and a config whose problem is a sentence for the
 * user. read() takes the bytes, parseSection() lets libyaml load them while a Converter copies the
 * section's nodes into a YamlValue, and fromSection() checks that value key by key. Size, nesting
 * and node count are bounded on the way. The libyaml document lives no longer than parseSection(),
 * so what leaves it holds no pointers into the parser.
 */
#include "app/sites/drivers/AppServerConfig.h"

#include <QFile>
#include <QRegularExpression>

#include <yaml.h>

namespace plix {
namespace {

// Aliases can make a small file expand enormously; a project file is never this large.
constexpr int maxConvertedNodes = 100000;
// Applied twice: to the levels written in the text before loading, and to the converter's
// recursion, because aliases can make the loaded tree deeper than the text looks.
constexpr int maxDepth = 64;
// The project file is outside input: anything larger reads as a file that is not valid YAML.
constexpr qint64 maxFileSize = 1 << 20;

// Copies one libyaml node and all it refers to into a YamlValue. The budget is shared by the whole
// recursion, so one instance serves one conversion.
struct Converter {
    yaml_document_t* document;
    int budget = maxConvertedNodes;

    std::optional<YamlValue> convert(yaml_node_t* node, int depth) {
        // An alias yields the same node again, even one that encloses it, so a document can
        // contain a cycle. The depth limit ends such a recursion, and the budget ends a wide
        // expansion where few nodes are referred to many times. One failure makes the whole
        // conversion fail, so no partial value gets out.
        if (!node || --budget < 0 || depth > maxDepth) return std::nullopt;
        switch (node->type) {
        case YAML_SCALAR_NODE:
            return YamlValue{QString::fromUtf8(reinterpret_cast<const char*>(node->data.scalar.value),
                                               qsizetype(node->data.scalar.length))};
        case YAML_SEQUENCE_NODE: {
            YamlValue::List list;
            for (yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
                 ++item) {
                auto value = convert(yaml_document_get_node(document, *item), depth + 1);
                if (!value) return std::nullopt;
                list.push_back(std::move(*value));
            }
            return YamlValue{std::move(list)};
        }
        case YAML_MAPPING_NODE: {
            YamlValue::Map map;
            for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
                yaml_node_t* key = yaml_document_get_node(document, pair->key);
                auto value = convert(yaml_document_get_node(document, pair->value), depth + 1);
                if (!key || !value) return std::nullopt;
                // A key that is a list or mapping keeps the empty name; fromSection() refuses that
                // name among the env variables.
                QString name;
                if (key->type == YAML_SCALAR_NODE)
                    name = QString::fromUtf8(reinterpret_cast<const char*>(key->data.scalar.value),
                                             qsizetype(key->data.scalar.length));
                map.insert(name, std::move(*value));  // a repeated key: the later value wins
            }
            return YamlValue{std::move(map)};
        }
        default: return std::nullopt;
        }
    }
};

enum class Parse { noSection, section, invalid };

// The converted app_server value of the document's root mapping.
Parse parseSection(const QByteArray& text, YamlValue& section) {
    if (yamlNestedTooDeep(text, maxDepth)) return Parse::invalid;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Parse::invalid;
    // libyaml keeps a pointer to this buffer and does not copy it, so text has to outlive the
    // parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    yaml_document_t document;
    if (!yaml_parser_load(&parser, &document)) {
        yaml_parser_delete(&parser);
        return Parse::invalid;
    }
    Parse result = Parse::noSection;
    yaml_node_t* root = yaml_document_get_root_node(&document);
    if (root && root->type == YAML_MAPPING_NODE) {
        for (yaml_node_pair_t* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
            yaml_node_t* key = yaml_document_get_node(&document, pair->key);
            if (!key || key->type != YAML_SCALAR_NODE ||
                std::string_view(reinterpret_cast<const char*>(key->data.scalar.value), key->data.scalar.length) !=
                    "app_server")
                continue;
            Converter converter{&document};
            auto value = converter.convert(yaml_document_get_node(&document, pair->value), 0);
            // An unconvertible value ends the search even if an earlier app_server key converted
            // well, so section may be filled although the result is invalid. Leaving by break
            // still reaches the two deletes below.
            if (!value) {
                result = Parse::invalid;
                break;
            }
            section = std::move(*value);  // a repeated key: the later value wins
            result = Parse::section;
        }
    }
    yaml_document_delete(&document);
    yaml_parser_delete(&parser);
    return result;
}

// Null when the value is a list or mapping; the pointer is into value and is valid only as long as
// that is.
const QString* text(const YamlValue& value) { return std::get_if<QString>(&value.value); }

AppServerConfig withProblem(AppServerConfig config, const char* problem) {
    config.problem = QString::fromUtf8(problem);
    return config;
}

}  // namespace

// An empty result is not a failure: "", "." and "./" all give an empty string, meaning the site
// folder itself, while nullopt means the path is refused.
std::optional<QString> AppServerConfig::normalizedPath(const QString& input) {
    qsizetype start = 0, end = input.size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(input[start])) ++start;
    while (end > start && blank(input[end - 1])) --end;
    const QString trimmed = input.mid(start, end - start);
    if (trimmed.startsWith('/') || trimmed.startsWith('~')) return std::nullopt;
    QStringList pieces;
    // Skipping empty parts removes doubled and trailing slashes. A ".." is refused even where it
    // would stay inside, as in "a/../b", because nothing here resolves it.
    for (const QString& piece : trimmed.split('/', Qt::SkipEmptyParts)) {
        if (piece == QLatin1String(".")) continue;
        if (piece == QLatin1String("..")) return std::nullopt;
        pieces << piece;
    }
    return pieces.join('/');
}

// Checks path, then command, then env, and stops at the first fault. The config returned with a
// problem keeps the keys accepted before it, so a bad command still carries the path.
AppServerConfig AppServerConfig::fromSection(const YamlValue& section) {
    AppServerConfig config;
    if (const QString* scalar = text(section)) {
        // A bare `app_server:` or one of these words counts as a section without settings: the
        // config is empty but has no problem. Other scalars, such as "false", fall through to the
        // mapping check and are refused.
        if (scalar->isEmpty() || *scalar == QLatin1String("~") || *scalar == QLatin1String("null") ||
            *scalar == QLatin1String("true"))
            return config;
    }
    const auto* map = std::get_if<YamlValue::Map>(&section.value);
    if (!map) return withProblem({}, "plix.yml: app_server has to hold path, command or env.");

    if (auto it = map->find(QStringLiteral("path")); it != map->end()) {
        const QString* path = text(*it);
        auto normalized = path ? normalizedPath(*path) : std::nullopt;
        if (!normalized)
            return withProblem({}, "plix.yml: app_server.path has to be a folder inside the site, such as `backend`.");
        // An empty path leaves config.path unset, so `path: .` compares equal to a section without
        // a path.
        if (!normalized->isEmpty()) config.path = *normalized;
    }
    if (auto it = map->find(QStringLiteral("command")); it != map->end()) {
        const QString* command = text(*it);
        const QString trimmed = command ? command->trimmed() : QString();
        if (trimmed.isEmpty())
            return withProblem({config.path, {}, {}, {}},
                               "plix.yml: app_server.command has to be a command, such as `cargo run`.");
        config.command = trimmed;
    }
    if (auto it = map->find(QStringLiteral("env")); it != map->end()) {
        const QString* scalar = text(*it);
        // An `env:` with nothing after it is accepted as no variables, unlike an empty command.
        if (!(scalar && scalar->isEmpty())) {
            const auto* variables = std::get_if<YamlValue::Map>(&it->value);
            auto refuse = [&] {
                return withProblem({config.path, config.command, {}, {}},
                                   "plix.yml: app_server.env has to map variable names to values.");
            };
            if (!variables) return refuse();
            QMap<QString, QString> env;
            for (auto v = variables->begin(); v != variables->end(); ++v) {
                const QString* value = text(v.value());
                // A "=" would end the name early in a NAME=value environment entry. Lists and
                // mappings are refused as values; numbers pass because scalars arrive as text.
                if (!value || v.key().isEmpty() || v.key().contains('=')) return refuse();
                env.insert(v.key(), *value);
            }
            config.env = std::move(env);
        }
    }
    return config;
}

std::optional<AppServerConfig> AppServerConfig::read(const QString& siteDirectory) {
    QFile file(siteDirectory + "/" + fileName);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reading one byte past the limit is enough to tell a file of exactly the maximum size from a
    // larger one, without loading the rest.
    QByteArray bytes = file.read(maxFileSize + 1);
    const bool oversized = bytes.size() > maxFileSize;
    if (oversized) {
        bytes.truncate(maxFileSize);
        // The cut may fall inside a character: drop its lead and continuation bytes (three at most).
        for (int i = 0; i < 3 && !bytes.isEmpty() && (uchar(bytes.back()) & 0x80); ++i) {
            const bool lead = (uchar(bytes.back()) & 0xC0) == 0xC0;
            bytes.chop(1);
            if (lead) break;
        }
    }
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    YamlValue section;
    // An oversized file never reaches libyaml; it goes straight to the text search below.
    switch (oversized ? Parse::invalid : parseSection(bytes, section)) {
    case Parse::section: return fromSection(section);
    case Parse::noSection: return std::nullopt;
    case Parse::invalid: break;
    }
    // With no usable tree, a line that begins with the key is the evidence that the user wanted a
    // section. Without one, the broken file gives nullopt and does not turn the site into a faulty
    // app server.
    static const QRegularExpression visibleSection(QStringLiteral("^app_server[ \\t]*:"),
                                                   QRegularExpression::MultilineOption);
    if (!visibleSection.match(QString::fromUtf8(bytes)).hasMatch()) return std::nullopt;
    return withProblem({}, "plix.yml is not valid YAML, so Plix cannot read its app_server section.");
}

// Counts open lists and mappings together: with a limit of 2, `a: [[1]]` opens a mapping and two
// lists, reaches 3 and is too deep. A parser that cannot be set up counts as too deep, so callers
// refuse the text.
bool yamlNestedTooDeep(const QByteArray& text, int maxDepth) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return true;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    int depth = 0;
    bool tooDeep = false;
    for (bool done = false; !done && !tooDeep;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;  // the load reports the fault
        switch (event.type) {
        case YAML_SEQUENCE_START_EVENT:
        // The flag only ends the loop at its next test, so the event that crossed the limit is
        // still deleted below.
        case YAML_MAPPING_START_EVENT: tooDeep = ++depth > maxDepth; break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: --depth; break;
        case YAML_STREAM_END_EVENT: done = true; break;
        default: break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return tooDeep;
}

}  // namespace plix
