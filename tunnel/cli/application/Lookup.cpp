// Command lookup of the application: exact names and aliases, abbreviations of every part of a name, namespaces,
// and the suggestions of a name that does not resolve.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Lookup.h"
#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

namespace {

std::vector<std::string> splitColons(std::string_view text) {
    auto pieces = php::Explode(":", text);
    return {pieces.begin(), pieces.end()};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string foldAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

Exception lookupFailure(std::string_view shortClass, std::string message, int line,
                        std::vector<std::string> alternatives = {}) {
    Exception e = consoleException(shortClass, std::move(message), "Application.php", line);
    e.Alternatives = std::move(alternatives);
    return e;
}

std::string suggestions(const std::vector<std::string>& alternatives) {
    if (alternatives.empty()) return {};
    return fmt::format("\n\nDid you mean {}?\n    {}", alternatives.size() == 1 ? "this" : "one of these",
                       join(alternatives, "\n    "));
}

}  // namespace

std::string extractNamespace(std::string_view name, long limit) {
    auto parts = splitColons(name);
    parts.pop_back();
    if (limit >= 0 && std::size_t(limit) < parts.size()) parts.resize(std::size_t(limit));
    return join(parts, ":");
}

std::vector<std::string> extractAllNamespaces(std::string_view name) {
    auto parts = splitColons(name);
    parts.pop_back();
    std::vector<std::string> out;
    std::string current;
    for (const auto& part : parts) {
        current += (current.empty() && out.empty() ? "" : ":") + part;
        out.push_back(current);
    }
    return out;
}

AbbreviationMatch abbreviationMatch(const std::vector<std::string>& parts, std::string_view name,
                                    bool caseInsensitive) {
    auto pieces = splitColons(name);
    if (pieces.size() < parts.size()) return {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string typed = caseInsensitive ? foldAscii(parts[i]) : parts[i];
        std::string piece = caseInsensitive ? foldAscii(pieces[i]) : pieces[i];
        if (!piece.starts_with(typed)) return {};
    }
    return {true, pieces.size() == parts.size()};
}

std::vector<std::string> findAlternatives(std::string_view name, const std::vector<std::string>& collection) {
    constexpr double threshold = 1000;
    std::vector<std::string> order;
    std::map<std::string, double> scores;
    auto score = [&](const std::string& item) -> double* {
        auto it = scores.find(item);
        return it == scores.end() ? nullptr : &it->second;
    };
    auto setScore = [&](const std::string& item, double value) {
        if (!scores.count(item)) order.push_back(item);
        scores[item] = value;
    };
    std::vector<std::string> distinct;
    for (const auto& item : collection)
        if (std::find(distinct.begin(), distinct.end(), item) == distinct.end()) distinct.push_back(item);
    std::vector<std::vector<std::string>> distinctParts;
    for (const auto& item : distinct) distinctParts.push_back(splitColons(item));

    auto typedParts = splitColons(name);
    for (std::size_t i = 0; i < typedParts.size(); ++i) {
        const std::string& sub = typedParts[i];
        for (std::size_t k = 0; k < distinct.size(); ++k) {
            double* existing = score(distinct[k]);
            if (i >= distinctParts[k].size()) {
                if (existing) *existing += threshold;
                continue;
            }
            const std::string& part = distinctParts[k][i];
            int lev = levenshtein(sub, part);
            if (lev <= double(sub.size()) / 3 || (!sub.empty() && part.find(sub) != std::string::npos))
                setScore(distinct[k], existing ? *existing + lev : lev);
            else if (existing)
                *existing += threshold;
        }
    }
    for (const auto& item : collection) {
        int lev = levenshtein(name, item);
        if (lev <= double(name.size()) / 3 || item.find(name) != std::string::npos) {
            double* existing = score(item);
            setScore(item, existing ? *existing - lev : lev);
        }
    }
    std::vector<std::string> kept;
    for (const auto& item : order)
        if (scores[item] < 2 * threshold) kept.push_back(item);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return strnatcmp(a, b, true) < 0; });
    return kept;
}

std::expected<CommandPtr, Exception> Application::get(const std::string& name) {
    auto it = commandIndex.find(name);
    if (it == commandIndex.end())
        return std::unexpected(
            lookupFailure("CommandNotFoundException", fmt::format("The command \"{}\" does not exist.", name), 613));
    if (wantHelps) {
        wantHelps = false;
        auto help = get("help");
        if (!help) return help;
        (*help)->helpTarget = it->second.get();
        return help;
    }
    return it->second;
}

std::vector<namedCommand> Application::all(const std::optional<std::string>& namespaceName) const {
    if (!namespaceName) return commands;
    long depth = long(std::count(namespaceName->begin(), namespaceName->end(), ':')) + 1;
    std::vector<namedCommand> out;
    for (const auto& entry : commands)
        if (extractNamespace(entry.name, depth) == *namespaceName) out.push_back(entry);
    return out;
}

std::vector<std::string> Application::Namespaces() const {
    std::vector<std::string> out;
    for (const auto& entry : commands) {
        if (entry.command->hidden) continue;
        std::vector<std::string> names{entry.command->name};
        names.insert(names.end(), entry.command->aliases.begin(), entry.command->aliases.end());
        for (const auto& n : names)
            for (auto& ns : extractAllNamespaces(n))
                if (!isAbsentText(ns) && std::find(out.begin(), out.end(), ns) == out.end()) out.push_back(ns);
    }
    return out;
}

std::expected<std::string, Exception> Application::findNamespace(const std::string& namespaceName) const {
    auto parts = splitColons(namespaceName);
    auto all = Namespaces();
    std::vector<std::string> matches;
    for (const auto& ns : all)
        if (abbreviationMatch(parts, ns, false).matches) matches.push_back(ns);
    if (matches.empty()) {
        auto alternatives = findAlternatives(namespaceName, all);
        std::string message = fmt::format("There are no commands defined in the \"{}\" namespace.", namespaceName) +
                              suggestions(alternatives);
        return std::unexpected(lookupFailure("NamespaceNotFoundException", message, 694, alternatives));
    }
    if (std::find(matches.begin(), matches.end(), namespaceName) != matches.end()) return namespaceName;
    if (matches.size() == 1) return matches[0];
    return std::unexpected(
        lookupFailure("NamespaceNotFoundException",
                      fmt::format("The namespace \"{}\" is ambiguous.\nDid you mean one of these?\n    {}.",
                                  namespaceName, join(matches, "\n    ")),
                      699, matches));
}

std::expected<CommandPtr, Exception> Application::find(const std::string& name) {
    if (commandIndex.count(name)) return get(name);
    std::vector<std::string> candidates;
    for (const auto& entry : commands) candidates.push_back(entry.name);
    auto parts = splitColons(name);
    std::vector<std::string> selected;
    for (const auto& c : candidates)
        if (abbreviationMatch(parts, c, false).matches) selected.push_back(c);
    if (selected.empty())
        for (const auto& c : candidates)
            if (abbreviationMatch(parts, c, true).matches) selected.push_back(c);
    bool anyWhole = std::any_of(selected.begin(), selected.end(),
                                [&](const std::string& c) { return abbreviationMatch(parts, c, true).whole; });
    if (!anyWhole) {
        if (std::size_t colon = name.rfind(':'); colon != std::string::npos)
            if (auto ns = findNamespace(name.substr(0, colon)); !ns) return std::unexpected(ns.error());
        std::vector<std::string> alternatives;
        for (auto& alternative : findAlternatives(name, candidates))
            if (!commandIndex.at(alternative)->hidden) alternatives.push_back(alternative);
        return std::unexpected(lookupFailure(
            "CommandNotFoundException", fmt::format("Command \"{}\" is not defined.", name) + suggestions(alternatives),
            759, alternatives));
    }

    if (selected.size() > 1) {
        std::vector<std::string> reduced;
        for (const auto& c : selected) {
            const std::string& commandName = commandIndex.at(c)->name;
            bool alias = commandName != c;
            if (alias && std::find(selected.begin(), selected.end(), commandName) != selected.end()) continue;
            if (std::find(reduced.begin(), reduced.end(), c) == reduced.end()) reduced.push_back(c);
        }
        selected = reduced;
        if (selected.size() > 1) {
            const Command* first = commandIndex.at(selected[0]).get();
            if (std::all_of(selected.begin(), selected.end(),
                            [&](const std::string& c) { return commandIndex.at(c).get() == first; }))
                selected = {first->name};
        }
    }
    if (selected.size() > 1) {
        long width = terminalSize().first;
        long longest = 0;
        for (const auto& c : selected) longest = std::max<long>(longest, console::helperWidth(c));
        std::vector<std::string> visible, lines;
        for (const auto& c : selected) {
            const Command& command = *commandIndex.at(c);
            if (command.hidden) continue;
            std::string line = c;
            if (long pad = longest - long(c.size()); pad > 0) line.append(std::size_t(pad), ' ');
            line += " " + command.description;
            if (console::helperWidth(line) > width - 10) line = console::helperSubstr(line, 0, width - 13) + "...";
            visible.push_back(c);
            lines.push_back(line);
        }
        if (visible.size() > 1)
            return std::unexpected(
                lookupFailure("CommandNotFoundException",
                              fmt::format("Command \"{}\" is ambiguous.\nDid you mean one of these?\n    {}.", name,
                                          join(lines, "\n    ")),
                              815, visible));
        selected = visible;
    }
    if (selected.empty() || commandIndex.at(selected[0])->hidden)
        return std::unexpected(
            lookupFailure("CommandNotFoundException", fmt::format("The command \"{}\" does not exist.", name), 822));
    return get(selected[0]);
}

}  // namespace ravlin::cli
