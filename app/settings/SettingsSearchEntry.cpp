/*
 * Holds a fixed list of searchable settings and ranks it against a query. Small helper functions
 * turn literals into entries, and the list is built once, on first use. A search walks that list,
 * folds the query and the entry texts in the same way, drops entries that miss a word or whose
 * requirement is not met, and sorts the rest by score. A separate table of names converts anchors
 * to text and back; it is tied to the enum by position alone, so the two have to change together.
 */
#include "app/settings/SettingsSearchEntry.h"

#include <QRegularExpression>

#include <algorithm>

#include "app/services/ServiceKinds.h"

namespace plix {

namespace {

// Indexed by the enum's numeric value, so the order must be that of SettingsSearchAnchor:
// generalPaths is 0, phpVersions is 8 and debuggerProfiler is 36. A name inserted in only one of
// the two lists shifts the later anchors to the wrong text. More names than
// settingsSearchAnchorCount do not compile, but fewer leave null pointers at the end, so the count
// must grow together with both lists.
const char* const anchorNames[settingsSearchAnchorCount] = {
    "generalPaths",
    "generalLaunchAtLogin",
    "generalDockIcon",
    "generalAutoUpdate",
    "generalIDE",
    "generalTerminal",
    "generalTheme",
    "generalConfigFiles",
    "phpVersions",
    "phpUpdateNotifications",
    "phpUploadSize",
    "phpMemoryLimit",
    "nodeVersions",
    "rustToolchain",
    "goToolchain",
    "quandorInstaller",
    "aiStudio",
    "aiBadge",
    "aiMcp",
    "aiRuntimeContext",
    "aiAutoStart",
    "aiAgentNotifications",
    "aiToolUpdates",
    "aiDictation",
    "aiProviders",
    "aiFreeModels",
    "ravlinAccount",
    "ravlinServer",
    "ravlinDomain",
    "shortcutsTable",
    "advancedServerPort",
    "advancedWorkspaceBase",
    "mailStatus",
    "mailPort",
    "insightsRuntimeContext",
    "debuggerBreakpoints",
    "debuggerProfiler",
};

using A = SettingsSearchAnchor;
using R = SettingsSearchEntry::Requirement;

// The location is filled by position: the pane's identifier, then its general, feature and runtime
// sub-page. Leaving all three empty means the pane's main page.
SettingsNavigationLocation pane(const char* identifier) { return {QString::fromLatin1(identifier), {}, {}, {}}; }
// Fills the fourth slot, so the result leads to one sub-page of the runtimes pane. The Quandor
// Installer entry uses pane("runtimes") instead and so leads to the main page of the same pane.
SettingsNavigationLocation runtime(RuntimeSettingsDestination destination) {
    return {QStringLiteral("runtimes"), {}, {}, destination};
}
SettingsNavigationLocation feature(FeatureSettingsPage page) { return {featurePagesPane, {}, page, {}}; }

// Keywords can be written in any letter case and with accents, since search() folds each one
// before it compares.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) out << QString::fromUtf8(word);
    return out;
}

// The service kinds' words, then servers without a kind here that users still search for, and "database".
QStringList serviceSearchWords() {
    // Taken from serviceKinds(), so a new kind is found by its own words without a change here. A
    // word that occurs twice does no harm: a keyword match adds the same score however many
    // keywords contain the word.
    QStringList out;
    for (const ServiceKind& kind : serviceKinds()) out << kind.searchWords;
    return out + words({"memcached", "rabbitmq", "database"});
}

// The parameter order differs from the member order of SettingsSearchEntry, which the braces below
// fill by position. Title, page title and help text have the same type, so exchanging two of them
// still compiles. Without an anchor the result opens its page and no row is highlighted. The
// requirement defaults to none, so an entry that depends on the Studio has to say so.
SettingsSearchEntry entry(const char* title, std::optional<A> anchor, const char* pageTitle,
                          SettingsNavigationLocation location, const char* helpText, QStringList keywords,
                          R requirement = R::none) {
    return {QString::fromUtf8(title),
            QString::fromUtf8(helpText),
            QString::fromUtf8(pageTitle),
            std::move(location),
            anchor,
            std::move(keywords),
            requirement};
}

// All shortcut entries share one anchor, so choosing one of them highlights the same spot as any
// other. Their ids differ by title only, because the page title is the same for all.
SettingsSearchEntry shortcut(const char* title, std::initializer_list<const char*> own) {
    return entry(title, A::shortcutsTable, "Shortcuts", pane("shortcuts"), "Global keyboard shortcut.",
                 words(own) + words({"keyboard", "hotkey", "shortcut"}));
}

// The order matters: entries with equal scores are returned in the order written here. The page
// title and the title together form the id, so a title may be repeated only under another page
// title.
QList<SettingsSearchEntry> catalogue() {
    // entry() takes its location by value, so each use below copies these and the move inside
    // entry() leaves them intact for the next use.
    const auto general = pane("general");
    const auto php = runtime(RuntimeSettingsDestination::php);
    const auto ai = pane("ai");
    const auto mail = feature(FeatureSettingsPage::mail);
    const auto insights = feature(FeatureSettingsPage::insights);
    const auto debugger = feature(FeatureSettingsPage::debugger);
    const auto sharing = pane("ravlin");
    return {
        entry("Plix Paths", A::generalPaths, "General", general,
              "All sub-folders in these directories will be available via Plix's local domains.",
              words({"folders", "directories", "parked", "sites", "path"})),
        entry("Launch at Login", A::generalLaunchAtLogin, "General", general, "Start Plix when you log in to your Mac.",
              words({"startup", "login", "open at login", "boot"})),
        entry("Open Applications at Every Start", A::generalDockIcon, "General", general,
              "When off, a start leaves Plix in the system tray until you open a window.",
              words({"dock", "menu bar", "icon"})),
        entry("Update Plix automatically", A::generalAutoUpdate, "General", general,
              "Download and install new versions of Plix automatically.",
              words({"updates", "auto update", "upgrade", "version"})),
        entry("IDE", A::generalIDE, "General", general,
              "The default IDE to open (e.g. in the log viewer and sites list).",
              words({"editor", "phpstorm", "vscode", "vs code", "cursor", "sublime", "emacs", "macvim", "zed"})),
        entry("Terminal", A::generalTerminal, "General", general,
              "Used to open your sites, SSH into remote sites, and run Gondal when Marrowby isn't installed.",
              words({"gnome-terminal", "konsole", "xterm", "ssh", "gondal", "shell"})),
        entry("Theme", A::generalTheme, "General", general, "Choose between auto, light, or dark theme.",
              words({"appearance", "dark mode", "light mode"})),
        entry("Integrations", std::nullopt, "General", {"general", GeneralSettingsDestination::integrations, {}, {}},
              "Manage connected deployment services like Quandor Ostrel and Quandor Cloud.",
              words({"ostrel", "quandor cloud", "ravlin", "connected services", "deployment", "account"})),
        entry("Configuration Files", A::generalConfigFiles, "General", general,
              "Open Plix's configuration folder in the file manager.",
              words({"config", "finder", "directory", "folder"})),

        entry("Available Versions", A::phpVersions, "PHP", php, "Install, update and manage PHP.",
              words({"php versions", "install", "uninstall", "switch", "global php"})),
        entry("Notify About PHP Updates", A::phpUpdateNotifications, "PHP", php,
              "Get notified when new PHP versions are available.", words({"notifications", "php updates"})),
        entry("Quandor Installer", A::quandorInstaller, "Runtimes", pane("runtimes"),
              "Keep the Quandor Installer used for new applications up to date.",
              words({"quandor new", "installer", "new project"})),
        entry("Max File Upload Size", A::phpUploadSize, "PHP", php,
              "Configure the maximum file size that PHP will accept as file uploads (in MB).",
              words({"upload_max_filesize", "post_max_size", "client_max_body_size", "php.ini"})),
        entry("Memory Limit", A::phpMemoryLimit, "PHP", php,
              "Configure the maximum amount of memory your PHP scripts may consume (in MB). -1 for unlimited.",
              words({"memory_limit", "php.ini", "ram"})),
        entry("Node.js Versions", A::nodeVersions, "JavaScript", runtime(RuntimeSettingsDestination::node),
              "Install and Update Node.js", words({"node", "nvm", "npm", "javascript"})),
        entry("Rust Toolchain", A::rustToolchain, "Rust", runtime(RuntimeSettingsDestination::rust),
              "Install and update Rust.",
              words({"rust", "cargo", "rustc", "rustup", "install", "update", "apple developer tools", "xcode",
                     "command line tools", "linker", "cc", "build tools"})),
        entry("Go Toolchain", A::goToolchain, "Go", runtime(RuntimeSettingsDestination::go), "Install and update Go.",
              words({"go", "golang", "gofmt", "install", "update"})),

        entry("Plix Studio", A::aiStudio, "AI", ai,
              "Studio, its coding agents, terminals and dev servers. MCP, Insights and workspaces keep working while "
              "it's off.",
              words({"ai", "agents", "turn off", "disable"})),
        entry("Show the Plix Studio badge on sites", A::aiBadge, "AI", ai,
              "Adds a small script to every page Plix serves. It shows the badge that opens Plix Studio for that site.",
              words({"edit with plix", "widget"}), R::studio),
        entry("Use Plix in your coding agents (MCP)", A::aiMcp, "AI", ai,
              "Lets Claude Code, Codex, Cursor and other coding agents use Plix's tools in every project.",
              words({"model context protocol", "claude code", "codex", "cursor", "tools"})),
        entry("Give agents runtime context", A::aiRuntimeContext, "AI", ai,
              "Lets your coding agents see what your app did on every request: queries, logs, jobs, dumps and HTTP "
              "calls.",
              words({"runtime context", "insights", "dumps", "php cli", "tolvane"})),
        entry("Auto-start dev servers", A::aiAutoStart, "AI", ai,
              "Starts php tolvane dev, or Vite and Tuln, when you open a site. Sites with their own auto-start setting "
              "keep it. You always start the queue worker manually.",
              words({"dev server", "npm run dev"}), R::studio),
        entry("Notify when an agent finishes", A::aiAgentNotifications, "AI", ai,
              "Shows a desktop notification when a coding-agent run completes.", words({"notifications", "done"}),
              R::studio),
        entry("Keep coding tools up to date", A::aiToolUpdates, "AI", ai,
              "Downloads new opencode and Plix Devtools builds in the background and installs them when no terminals "
              "or agents are running.",
              words({"updates", "devtools"}), R::studio),
        entry(
            "Dictation Language", A::aiDictation, "AI", ai,
            "Language used when dictating your \u201cBuild with AI\u201d prompt. Transcription runs on-device with the "
            "installed speech model; nothing is downloaded.",
            words({"speech", "voice", "microphone", "transcription"}), R::dictation),
        entry("AI Providers", A::aiProviders, "AI", ai,
              "Connect a provider to use Plix's AI features. Each provider adds its models.",
              words({"openai", "anthropic", "claude", "api key", "models"}), R::studio),
        entry("Free models", A::aiFreeModels, "AI", ai,
              "Offers OpenCode's free models in every model picker, in Plix and in Studio. They work without a "
              "connected provider.",
              words({"opencode"}), R::studio),

        entry("Services", std::nullopt, "Services", pane("services"),
              "Run databases, caches, queues and search engines next to your sites.", serviceSearchWords()),

        // Mail, Insights and Debugger are pages of the feature pane.
        entry("Mail", std::nullopt, "Features", mail, "Configure local email capture and open the mail preview.",
              words({"email", "smtp", "mailbox"})),
        entry("Mail Server Status", A::mailStatus, "Features \u203a Mail", mail,
              "Whether Plix's mail server is running.", words({"email", "smtp"})),
        entry("Mail Server Port", A::mailPort, "Features \u203a Mail", mail,
              "The port number the mail server will listen on.", words({"email", "smtp", "2525"})),
        entry("Insights", std::nullopt, "Features", insights,
              "Find the runtime context switch and open the Insights window.",
              words({"dumps", "dump", "dd", "queries", "logs", "jobs"})),
        entry("Runtime context", A::insightsRuntimeContext, "Features \u203a Insights", insights,
              "Everything Plix captures for your coding agents. Turn it on or off in AI Settings.",
              words({"insights", "dumps", "agents"})),
        entry("Debugger", std::nullopt, "Features", debugger, "Configure Xdebug detection and profiler cleanup.",
              words({"xdebug", "debugging"})),
        entry("Detect Breakpoints Automatically", A::debuggerBreakpoints, "Features \u203a Debugger", debugger,
              "Plix can automatically detect your PHPStorm/IntelliJ breakpoints and enable Xdebug on-demand for you.",
              words({"xdebug", "phpstorm", "intellij"})),
        entry("Collected Profiler Data", A::debuggerProfiler, "Features \u203a Debugger", debugger,
              "Clear the profiler data Xdebug has collected.", words({"xdebug", "profiler", "cachegrind", "clear"})),

        entry("Sharing", std::nullopt, "Sharing", sharing,
              "Share your local sites over a secure public tunnel with Ravlin.",
              words({"ravlin", "tunnel", "share", "public url", "webhooks"})),
        entry("Ravlin Account", A::ravlinAccount, "Sharing", sharing, "Connect your Ravlin account to share sites.",
              words({"ravlin", "sign in", "connect", "token", "plan"})),
        entry("Default Server", A::ravlinServer, "Sharing", sharing, "The Ravlin server used when you share a site.",
              words({"ravlin", "region"})),
        entry("Default Domain", A::ravlinDomain, "Sharing", sharing,
              "Use one of your custom Ravlin domains when you share a site.",
              words({"ravlin", "custom domain", "whitelabel"})),

        shortcut("Open the Last Visited Site Path in Gondal/Marrowby", {"marrowby", "gondal"}),
        shortcut("Open the Last Visited Site Path in Your Terminal", {"terminal"}),
        shortcut("Open Sites List", {"sites"}),
        shortcut("Open Insights", {"dumps"}),
        shortcut("Toggle Runtime Context", {"dumps"}),
        shortcut("Clear Insights", {"dumps"}),
        shortcut("Open Mails", {"email"}),
        shortcut("Create New Site", {"new site"}),

        entry("Plix Server Port", A::advancedServerPort, "Advanced", pane("advanced"),
              "Plix's local server for Insights, mail and AI integrations.",
              words({"api", "port", "2304", "internal api"})),
        entry(
            "New workspaces start from", A::advancedWorkspaceBase, "Advanced", pane("advanced"),
            "\u201cUpdate from main\u201d in a workspace pulls from here too. Pick Local branch to include commits you "
            "haven't pushed yet. Repositories without a remote always use the local branch. On the command line, "
            "--local or --remote overrides this.",
            words({"workspaces", "worktree", "branch", "origin", "remote"})),

        entry("About Plix", std::nullopt, "About", pane("about"), "Version, website and acknowledgements.",
              words({"version", "build", "acknowledgements", "credits", "website"})),
    };
}

// The dictation row shows while the Studio is on and this system can dictate; so is its entry offered.
bool passes(R requirement, bool studioEnabled, const std::function<bool()>& dictationAvailable) {
    // There is no default case, so compilers can warn when a new requirement is not handled here.
    // The && keeps dictationAvailable from being called while the Studio is off. When it is called
    // it must hold a function, as an empty std::function throws.
    switch (requirement) {
    case R::none: return true;
    case R::studio: return studioEnabled;
    case R::dictation: return studioEnabled && dictationAvailable();
    }
    // Reached only by a value outside the enum; such an entry is not offered.
    return false;
}

}  // namespace

// The value is used as an index without a range check, so it must be one of the named cases.
// Marked rows carry this text as their object name, and scrollToSearchHighlight() finds them by
// it.
QString rawValue(SettingsSearchAnchor anchor) { return QString::fromLatin1(anchorNames[static_cast<int>(anchor)]); }

// The position of the matching name is itself the enum value: "phpVersions" matches at index 8,
// which casts to SettingsSearchAnchor::phpVersions. An empty or unknown text runs through the
// whole table and gives nullopt.
std::optional<SettingsSearchAnchor> settingsSearchAnchorFromRawValue(const QString& text) {
    for (int i = 0; i < settingsSearchAnchorCount; ++i)
        if (text == QLatin1String(anchorNames[i])) return static_cast<SettingsSearchAnchor>(i);
    return std::nullopt;
}

// Produces the form in which texts are compared, so both sides of a comparison must pass through
// here. " Café " becomes "cafe": the é is split into e and an accent, the accent is dropped, then
// case is folded and the ends are trimmed. Letters that have no such decomposition, for example ø,
// stay as they are, so a query with a plain o does not match them.
QString normalizedForSearch(const QString& text) {
    // Has to come before the filter: a composed é is a single letter and not a mark, so without
    // this step its accent would be kept.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) kept.append(c);
    // Only the ends are trimmed. White space inside the text stays, and search() relies on it to
    // split the query into words.
    return kept.toCaseFolded().trimmed();
}

const QList<SettingsSearchEntry>& SettingsSearchEntry::all() {
    // Initialised on the first call and constant from then on, so references to the list and
    // positions in it stay valid. serviceKinds() is read at that moment only; later calls return
    // the same entries.
    static const QList<SettingsSearchEntry> entries = catalogue();
    return entries;
}

// Each query word must occur somewhere in an entry, and adds points for the best place it is
// found: 100 if it is the whole title, 50 within the title, 25 within a keyword, 10 in the help
// text alone. For "mail" the Mail entry gets 100 and Mail Server Port gets 50, so Mail comes
// first.
QList<SettingsSearchEntry> SettingsSearchEntry::search(const QString& query, bool studioEnabled,
                                                       const std::function<bool()>& dictationAvailable) {
    // Static, so the pattern is compiled once and not for every change of the search text.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    // An empty query splits into one empty string, which every text contains; skipping empty parts
    // removes it.
    const QStringList queryWords = normalizedForSearch(query).split(whiteSpace, Qt::SkipEmptyParts);
    // Without this return the word loop below would have nothing to reject, and every offered
    // entry would be found with score 0.
    if (queryWords.isEmpty()) return {};
    // Sorting works on these small pairs, so the entries with their strings stay in place until
    // the final order is known.
    struct Scored {
        int score;
        qsizetype position;
    };
    QList<Scored> kept;
    const QList<SettingsSearchEntry>& entries = all();
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const SettingsSearchEntry& candidate = entries[position];
        // Settled before any text is folded. Dictation entries pass this line even with the Studio
        // off and are rejected by passes() after the match.
        if (candidate.requirement == R::studio && !studioEnabled) continue;
        const QString title = normalizedForSearch(candidate.title);
        // Kept as a list as well as joined below, because the score depends on whether a keyword,
        // and not just the help text, contains the word.
        QStringList keywords;
        for (const QString& keyword : candidate.keywords) keywords << normalizedForSearch(keyword);
        // The spaces stop a word from matching across two neighbouring texts, since a query word
        // has no white space itself. The page title is left out: "advanced" does not find Plix
        // Server Port, although that entry is on the Advanced page.
        const QString haystack =
            title + QLatin1Char(' ') + normalizedForSearch(candidate.helpText) + QLatin1Char(' ') + keywords.join(u' ');
        // Points add up over the words: "mail port" gives Mail Server Port 50 + 50 = 100 and drops
        // Mail, whose texts do not contain "port".
        int score = 0;
        // Hides the static all() for the rest of the loop body; the catalogue is fetched into
        // entries before the loop.
        bool all = true;
        for (const QString& word : queryWords) {
            if (!haystack.contains(word)) {
                all = false;
                break;
            }
            // Compares one word with the full title, so only one-word titles can earn the 100:
            // "theme" does for Theme, while "rust" gets 50 for Rust Toolchain. The first branch
            // that fits decides, so a word found in both title and keywords counts once.
            if (word == title)
                score += 100;
            else if (title.contains(word))
                score += 50;
            else if (std::any_of(keywords.begin(), keywords.end(), [&](const QString& k) { return k.contains(word); }))
                score += 25;
            else
                score += 10;
        }
        // Asking whether this system can dictate takes a moment: only for an entry the query found.
        if (all && passes(candidate.requirement, studioEnabled, dictationAvailable)) kept.append({score, position});
    }
    // Entries were appended in catalogue order, and the stable sort keeps that order among equal
    // scores. The comparison must stay strict, since >= would break the ordering the sort
    // requires.
    std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    QList<SettingsSearchEntry> results;
    results.reserve(kept.size());
    for (const Scored& s : kept) results.append(entries[s.position]);
    return results;
}

}  // namespace plix
