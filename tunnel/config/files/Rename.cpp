// Project files of the earlier major version: their old key names are rewritten on disk, line by line.
#include "tunnel/config/files/Config.h"
#include "tunnel/php/core/Regex.h"

namespace ravlin::config {

namespace {

const std::vector<std::pair<std::string, std::string>>& removedKeys() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"custom-domain", "# custom-domain: ~ was removed. Ravlin 4 uses --domain, or your default domain."},
        {"ravlin-server", "# ravlin-server: ~ was removed. Ravlin 4 uses --server, or your default server."},
    };
    return table;
}

// The pointer leads into the static table, so it stays valid after the call. Null means the key
// has no removal comment and can only be renamed.
const std::string* removalComment(const std::string& key) {
    for (const auto& [k, c] : removedKeys())
        if (k == key) return &c;
    return nullptr;
}

}  // namespace

// Rebuilds the object in its key order so that the new key takes the place of the old one. The
// values are copied out first because the object is emptied before they are set again.
void replaceKey(php::Object& object, const std::string& oldKey, const std::string& newKey) {
    std::vector<std::pair<std::string, php::Value>> members;
    for (const auto& k : object.keys()) members.emplace_back(k == oldKey ? newKey : k, *object.Get(k));
    object = php::Object();
    for (auto& [k, v] : members) object.Set(k, std::move(v));
}

// Works on top-level keys. The result starts as the input text and is replaced only once the
// rewritten text reads back as expected, so a return with an error hands back the text unchanged.
Renamed renameOldKeys(const std::string& text) {
    Renamed out{text, {}, std::nullopt};
    auto parsed = parse(text);
    if (!parsed || !parsed->isArray() || (parsed->asArray()->isList() && !parsed->asArray()->keys.empty())) return out;
    const php::Object doc = normalize(*parsed).asObject();
    std::vector<std::string> handle;
    for (const auto& k : doc.keys()) {
        auto renamed = newName(k);
        if (!renamed) continue;
        if (const php::Value* other = doc.Get(*renamed)) {
            // Both names may stand in the file when their values are equal; the old line is then
            // left as it is and gets no note.
            if (!equal(*other, *doc.Get(k))) {
                out.error = LineError{keyLine(text, {k}),
                                      "`" + k + "` and `" + *renamed + "` are both set, to different values. `" + k +
                                          "` is the Ravlin 3 name of `" + *renamed + "`; remove it."};
                return out;
            }
            continue;
        }
        handle.push_back(k);
    }
    if (handle.empty()) return out;

    std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    php::Object expected = literal(php::Value(doc)).asObject();
    for (const auto& k : handle) {
        std::string renamed = *newName(k);
        // Anchored at the line start, so an indented key of the same name inside a block does not
        // match. Of several matching lines the last one is edited. A key found by the parser but
        // not here, as in "{key: 1}", ends in an error instead of an edit.
        php::Regex pattern("^" + escapeKey(k) + "(\\s*:)");
        std::optional<std::size_t> line;
        std::string colon;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (auto m = pattern.Search(lines[i])) {
                line = i;
                colon = std::string(*(*m)[1]);
            }
        }
        if (!line) {
            out.error = LineError{keyLine(text, {k}), "`" + k + "` is now `" + renamed + "`."};
            return out;
        }
        const php::Value* value = doc.Get(k);
        if (const std::string* comment = removalComment(k); comment && value->isNull()) {
            lines[*line] = *comment + newline;
            expected.Delete(k);
            out.notes.push_back(k + " (removed)");
        } else {
            // For "ravlin-server : x" the key has 13 characters and colon is " :", so the rest is
            // taken from offset 15, and the value, a trailing comment and the line break stay as
            // written.
            lines[*line] = renamed + colon + lines[*line].substr(k.size() + colon.size());
            replaceKey(expected, k, renamed);
            out.notes.push_back(k + " \u2192 " + renamed);
        }
    }
    std::string joined;
    for (const auto& l : lines) joined += l;
    std::string rewritten;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // Doubles the dollar of "${", so "${A}" becomes "$${A}"; the comparison below checks that
        // this reads back as the literal values.
        if (joined[i] == '$' && i + 1 < joined.size() && joined[i + 1] == '{') rewritten += '$';
        rewritten += joined[i];
    }
    auto reread = parse(rewritten);
    // A file whose keys were all removed holds nothing but comments and reads as null, which
    // matches an expected object without members.
    bool same = reread && (reread->isNull() ? expected.Len() == 0 : equal(normalize(*reread), php::Value(expected)));
    if (!same) {
        out.notes.clear();
        out.error = LineError{keyLine(text, {handle[0]}), "`" + handle[0] + "` is now `" + *newName(handle[0]) + "`."};
        return out;
    }
    out.text = rewritten;
    return out;
}

ProjectRename renameProjectFile(const std::string& path, const std::string& text) {
    Renamed r = renameOldKeys(text);
    if (r.error) return {text, {}, r.error};
    if (r.notes.empty()) return {text, {}, std::nullopt};
    std::string notes;
    for (std::size_t k = 0; k < r.notes.size(); ++k) notes += (k ? ", " : "") + r.notes[k];
    ProjectRename out{r.text, {}, std::nullopt};
    // A failed write is a warning, not an error: the caller still gets the renamed text for this
    // run.
    if (auto e = writeFile(path, r.text, 0644))
        out.warnings.push_back(path + " uses Ravlin 3's key names (" + notes +
                               "). Ravlin 4 renamed them for this run but couldn't update the file (" + *e + ").");
    else
        out.warnings.push_back("Updated " + path + " to Ravlin 4's key names: " + notes +
                               ". Commit the change. Ravlin 3 doesn't understand the new names.");
    return out;
}

}  // namespace ravlin::config
