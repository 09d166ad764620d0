/*
 * Turns a legacy PHP configuration into the YAML text of the user file. The legacy file is loaded
 * twice, first without and then with kept references; the second result is walked key by key
 * beside the first, which supplies current values, and beside the built-in defaults. Converted
 * values, comments, dropped names and notes gather in one migration object, whose render must come
 * after that walk. migrateUserFile runs this under the user file's lock, writes the text and
 * returns the warnings; installMigration hands it to the configuration loader as its migration
 * hook.
 */
#include "tunnel/config/phpconfig/Migration.h"

#include <sys/stat.h>

#include <ctime>

#include "tunnel/config/phpconfig/Evaluator.h"

namespace ravlin::phpconfig {

namespace {

// The loader's environment as the evaluator reads it.
class LoaderEnvironment : public Environment {
public:
    explicit LoaderEnvironment(const config::Environment& env) : env_(env) {}
    std::optional<std::string> Env(const std::string& name) const override { return env_.Env(name); }
    std::optional<std::string> Getenv(const std::string& name) const override { return env_.Getenv(name); }
    std::optional<std::string> Server(const std::string& name) const override { return env_.Server(name); }

private:
    // Held by reference, so the config::Environment must outlive this adapter. migratePHP builds
    // the adapter on its stack from its own parameter and uses it for both loads.
    const config::Environment& env_;
};

// Collapses each run of whitespace to one space and trims both ends, so that "getenv(\n  'A')"
// becomes "getenv( 'A')". The result goes into # comment lines, where a line break would end the
// comment and spill the rest into the YAML.
std::string oneLine(std::string_view code) {
    std::string out;
    std::size_t k = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (k < code.size()) {
        while (k < code.size() && space(code[k])) ++k;
        std::size_t start = k;
        while (k < code.size() && !space(code[k])) ++k;
        // Trailing whitespace leaves start at the end of the text with no word behind it; without
        // this test it would add a space at the end.
        if (k > start) {
            if (!out.empty()) out += ' ';
            out += code.substr(start, k - start);
        }
    }
    return out;
}

// A failed stat counts as missing whatever the reason, including a dangling link or a directory
// that can't be searched. A directory at the path counts as existing.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Compares keys as text and in order: "0", "1" is a list, while "1", "0" or "00" is not. An empty
// array passes, which is why isMapping tests the length first.
bool isListKeyed(const Array& a) {
    const auto& keys = a.keys();
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] != std::to_string(k)) return false;
    return true;
}

// An array that a section's keys can be read from: anything but a non-empty list.
bool isMapping(const Value& v) { return v.isArray() && (v.asArray().Len() == 0 || !isListKeyed(v.asArray())); }
bool isMapping(const php::Value* v) {
    return v && v->isArray() && (v->asObject().Len() == 0 || !config::isList(v->asObject()));
}

// A missing default or a value that toPHP can't express counts as different, so the caller goes on
// to convert it instead of leaving it out.
bool sameAs(const Value& value, const php::Value* def) {
    if (!def) return false;
    auto plain = toPHP(value);
    return plain && config::equal(*plain, *def);
}

// Objects keyed 0, 1, ... (at least one key) become lists, their elements the same way; an empty array stays a
// mapping, and a mapping's values stay as they are.
php::Value normalizeLists(const php::Value& v) {
    if (!v.isArray()) return v;
    const php::Object& o = v.asObject();
    if (o.Len() == 0 || !config::isList(o)) return v;
    php::List list;
    for (const auto& k : o.keys()) list.push_back(normalizeLists(*o.Get(k)));
    return list;
}

// The result feeds the shape check in fits; the text that is written comes from the php::Value
// itself through config::renderKey.
yaml::Value toYaml(const php::Value& v) {
    switch (v.kind()) {
    case php::Value::Kind::null: return nullptr;
    case php::Value::Kind::boolean: return v.asBool();
    case php::Value::Kind::integer: return v.asInt();
    case php::Value::Kind::floating: return v.asFloat();
    case php::Value::Kind::string: return v.asString();
    case php::Value::Kind::list: {
        auto a = std::make_shared<yaml::Array>();
        for (const auto& item : v.asList()) a->push(toYaml(item));
        return yaml::Value(a);
    }
    case php::Value::Kind::array: {
        auto a = std::make_shared<yaml::Array>();
        const php::Object& o = v.asObject();
        for (const auto& k : o.keys()) a->set(k, toYaml(*o.Get(k)));
        return yaml::Value(a);
    }
    default: return php::ToString(v);
    }
}

// Collects the outcome of one run. The source must be set before the walk starts, because the
// notes quote it. What goes into out, comments, unmigrated and dropped is for the file; notes are
// for the user.
struct migration {
    std::string source;
    php::Object out;
    std::vector<std::pair<std::string, std::vector<std::string>>> comments;  // per top-level key, in order
    // Finished comment lines, "# " included; render puts them after the last key.
    std::vector<std::string> unmigrated;
    std::vector<std::string> dropped;
    std::vector<std::string> notes;

    void comment(const std::string& key, std::string line) {
        for (auto& [k, lines] : comments)
            if (k == key) {
                lines.push_back(std::move(line));
                return;
            }
        comments.push_back({key, {std::move(line)}});
    }

    // The pointer goes into the comments vector, so the next call of comment may invalidate it.
    // Null means that the key has no lines.
    const std::vector<std::string>* commentsOf(const std::string& key) const {
        for (const auto& [k, lines] : comments)
            if (k == key) return &lines;
        return nullptr;
    }

    void notMigrated(const std::string& name, const Unevaluated& u) {
        std::string suffix;
        if (u.Err.type == Error::Type::UnsupportedError && u.Err.Line > 0)
            suffix = " (line " + std::to_string(u.Err.Line) + ")";
        std::string code = oneLine(u.Code);
        unmigrated.push_back("# " + name + " was not migrated: " + code + " needs PHP" + suffix + ".");
        notes.push_back(name + " was not copied from " + source + ": " + code + " needs PHP" + suffix +
                        ". The default applies.");
    }

    // The current value as a literal, or none when the current value itself could not be computed.
    std::optional<php::Value> current(const std::string& name, const Value* cur) {
        if (cur && cur->isUnevaluated()) {
            notMigrated(name, cur->asUnevaluated());
            return std::nullopt;
        }
        // A setting the first load doesn't have is treated as PHP null, not as a failure.
        auto plain = cur ? toPHP(*cur) : std::optional<php::Value>(php::Value());
        if (!plain) return std::nullopt;
        return config::literal(*plain);
    }

    std::optional<php::Value> convert(const std::string& key, const std::string& name, const Value& value,
                                      const Value* cur) {
        // The key is the top-level key under which comments are filed, the name is the dotted path
        // shown in messages, and cur is the same position in the first load or null. An empty
        // result means that the setting is left out.
        if (value.isReference()) {
            const Reference& r = value.asReference();
            std::string defText;
            // A null default counts as no default, which gives ${X} instead of ${X-}.
            bool hasDefault = r.HasDefault && !r.Default.isNull();
            if (hasDefault) {
                auto plain = toPHP(r.Default);
                if (plain) {
                    if (plain->isString())
                        defText = plain->asString();
                    else if (plain->kind() == php::Value::Kind::boolean || plain->kind() == php::Value::Kind::integer ||
                             plain->kind() == php::Value::Kind::floating)
                        defText = config::scalarText(*plain);
                }
            }
            std::string asString = hasDefault ? (toPHP(r.Default) ? php::ToString(*toPHP(r.Default)) : "") : "";
            // A variable X with the default 8080 becomes ${X-8080}. A closing brace in the
            // default, as in a}b, would end the reference too early, so such a setting falls
            // through to its current value, as does a name that a reference can't carry.
            if (config::isVariableName(r.Name) && asString.find('}') == std::string::npos)
                return php::Value(hasDefault ? "${" + r.Name + "-" + defText + "}" : "${" + r.Name + "}");
            comment(key, "# " + name + " was read from the environment variable " + r.Name +
                             ", which a reference can't name.");
            notes.push_back(name + " was copied from " + source +
                            " as its current value: Ravlin 4 can't read the variable " + r.Name + ".");
            return current(name, cur);
        }
        if (value.isUnevaluated()) {
            const Unevaluated& u = value.asUnevaluated();
            // Code that depends on the environment is replaced by its current value if the first
            // load could compute one; the code itself survives as a comment. If the first load
            // failed as well, there is nothing to copy and the setting is reported below.
            if (u.Err.fromEnvironment() && !(cur && cur->isUnevaluated())) {
                std::string code = oneLine(u.Code);
                comment(key, "# " + name + " was: " + code);
                notes.push_back(name + " was copied from " + source + " as its current value: Ravlin 4 can't keep " +
                                code + ".");
                return current(name, cur);
            }
            notMigrated(name, cur && cur->isUnevaluated() ? cur->asUnevaluated() : u);
            return std::nullopt;
        }
        if (value.isArray()) {
            php::Object result;
            const Array& a = value.asArray();
            // Both trees are descended in step. Where the first load has no array here, the
            // children get a null current value.
            const Array* curArray = cur && cur->isArray() ? &cur->asArray() : nullptr;
            for (const auto& s : a.keys()) {
                const Value* c = curArray ? curArray->Get(s) : nullptr;
                // An element that can't be converted is left out by itself; its siblings are kept.
                if (auto v = convert(key, name + "." + s, *a.Get(s), c)) result.Set(s, std::move(*v));
            }
            return php::Value(std::move(result));
        }
        // The dereference relies on the branches above having taken references, unevaluated code
        // and arrays.
        return config::literal(*toPHP(value));
    }

    bool fits(const std::string& name, config::Shape shape, const php::Value& value) {
        // convert returns arrays as objects, so ['a', 'b'] arrives keyed "0" and "1" and must
        // become a list before it is held against the schema's shape.
        auto problem = config::checkShape(name, shape, toYaml(normalizeLists(value)));
        if (!problem) return true;
        unmigrated.push_back("# " + name + " was not migrated: " + *problem + ".");
        notes.push_back(name + " was not copied from " + source + ": " + *problem + ". The default applies.");
        return false;
    }

    void section(const std::string& key, const config::Key& schemaKey, const Array& value, const Value* cur,
                 const php::Object& def) {
        php::Object result;
        const Array* curArray = cur && cur->isArray() ? &cur->asArray() : nullptr;
        for (const auto& s : value.keys()) {
            std::string name = key + "." + s;
            const config::Key* sub = schemaKey.sub(s);
            // An unknown name costs that one setting; the rest of the section is still migrated.
            if (!sub) {
                dropped.push_back(name);
                continue;
            }
            const Value& v = *value.Get(s);
            if (sameAs(v, def.Get(s))) continue;
            auto converted = convert(key, name, v, curArray ? curArray->Get(s) : nullptr);
            if (converted && fits(name, sub->shape, *converted)) result.Set(s, std::move(*converted));
        }
        // A non-empty mapping in the defaults that the legacy section doesn't name is written as
        // an empty mapping: with the default x: {a: 1} and no x in the section, x: {} is set. A
        // key that is named but couldn't be migrated is not touched here.
        for (const auto& s : def.keys()) {
            const php::Value* d = def.Get(s);
            if (value.Get(s) || !d->isArray() || d->asObject().Len() == 0) continue;
            result.Set(s, php::Object{});
        }
        // A section whose settings all match the defaults leaves no trace in the file.
        if (result.Len() > 0) out.Set(key, std::move(result));
    }

    std::string render() const {
        std::string text = config::headerLine();
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        // Ten characters for the date and a terminator fit with room to spare.
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        text +=
            "# Migrated from " + source + " on " + date + ". Ravlin 4 doesn't read that file; Ravlin 3 still does.\n";
        if (!dropped.empty()) {
            std::string names;
            for (std::size_t k = 0; k < dropped.size(); ++k) names += (k ? ", " : "") + dropped[k];
            text += "# Not migrated, because they have no effect in Ravlin 4: " + names + ".\n";
        }
        for (const auto& k : out.keys()) {
            text += "\n";
            if (const auto* lines = commentsOf(k))
                for (const auto& line : *lines) text += line + "\n";
            text += config::renderKey(k, *out.Get(k), "\n");
        }
        if (!unmigrated.empty()) {
            text += "\n";
            for (const auto& line : unmigrated) text += line + "\n";
        }
        return text;
    }
};

std::string reasonText(const LoadError& e) {
    if (auto* s = std::get_if<std::string>(&e)) return *s;
    // std::get throws if LoadError holds neither alternative, so a new alternative needs its own
    // branch here.
    return std::get<Error>(e).text();
}

}  // namespace

std::expected<Migrated, config::FileError> migratePHP(const std::string& legacyPath, const config::Environment& env) {
    LoaderEnvironment environment(env);
    Options options;
    options.KeepUnevaluated = true;
    options.Env = &environment;
    auto first = LoadFile(legacyPath, options);
    // A failure of this load ends the migration; a failure of the second one only costs the
    // references.
    if (!first) return std::unexpected(config::FileError{legacyPath, reasonText(first.error()), false});

    migration m;
    m.source = legacyPath;
    options.KeepReferences = true;
    auto second = LoadFile(legacyPath, options);
    if (!second) {
        m.notes.push_back("The settings in " + legacyPath +
                          " are computed from environment variables in a way Ravlin 4 can't keep, so their current "
                          "values were copied.");
        // From here both results are the same, so the walk finds current values and no references
        // to keep.
        second = *first;
    }

    php::Object defaults = BuiltInConfig();
    for (const auto& k : second->keys()) {
        const config::Key* key = config::schemaKey(k);
        // Settings the schema doesn't know, or allows in project files alone, are listed as
        // dropped.
        if (!key || key->scope == config::Scope::projectFile) {
            m.dropped.push_back(k);
            continue;
        }
        const Value& value = *second->Get(k);
        const php::Value* def = defaults.Get(k);
        const Value* cur = first->Get(k);
        // Both sides must be mappings to be compared key by key. Otherwise the value is converted
        // whole, and fits reports a wrong shape.
        if (key->shape == config::Shape::section && isMapping(value) && isMapping(def)) {
            m.section(k, *key, value.asArray(), cur, def->asObject());
            continue;
        }
        if (sameAs(value, def)) continue;
        auto converted = m.convert(k, k, value, cur);
        if (converted && m.fits(k, key->shape, *converted)) m.out.Set(k, std::move(*converted));
    }
    return Migrated{m.render(), std::move(m.notes)};
}

config::MigrationResult migrateUserFile(const std::string& userPath, const std::string& legacyPath,
                                        const config::Environment& env) {
    config::MigrationResult result;
    auto release = config::lock(userPath);
    struct Unlock {
        std::function<void()>& release;
        ~Unlock() { release(); }
    } unlock{release};
    // Tested after the lock is taken: of two processes that start together, the second finds the
    // file of the first and returns an empty result.
    if (fileExists(userPath) || legacyPath.empty() || !fileExists(legacyPath)) return result;
    auto migrated = migratePHP(legacyPath, env);
    if (!migrated) {
        result.error = migrated.error();
        return result;
    }
    // Readable and writable by the owner alone, since settings may hold credentials.
    if (auto failure = config::writeFile(userPath, migrated->yamlText, 0600)) {
        result.warnings.push_back("Ravlin 4 reads its settings from " + userPath + ", but couldn't write it (" +
                                  *failure + "), so the settings in " + legacyPath +
                                  " are used for now. Make the directory writable, or create the file.");
    } else {
        result.warnings.push_back("Ravlin now uses " + userPath + ". Your settings from " + legacyPath +
                                  " were copied to it. " + legacyPath +
                                  " is no longer read by Ravlin 4 and was left in place for Ravlin 3.");
    }
    result.warnings.insert(result.warnings.end(), migrated->notes.begin(), migrated->notes.end());
    // Handed back even if the write failed, so that the settings can be used for this run, as the
    // warning says.
    result.yamlText = std::move(migrated->yamlText);
    return result;
}

void installMigration() { config::setMigration(migrateUserFile); }

}  // namespace ravlin::phpconfig
