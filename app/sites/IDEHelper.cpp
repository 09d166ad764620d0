/*
 * Finds the editor to use and turns a file path into a link or a desktop launch for it. Both
 * editorURL() and open() begin with chosenEditor(), so a displayed link and a click follow the
 * same choice. A program's link comes from the prefixes below, while whether it is installed is
 * judged from editorTable(). The desktop's text editor takes its own path: it has no link scheme
 * and is started through its desktop entry. The only state kept between calls is the cache in
 * desktopTextEditor().
 */
#include "app/sites/IDEHelper.h"

#include <QDesktopServices>
#include <QHash>
#include <QMutex>
#include <QUrl>

#include "app/base/DefaultNotificationCenter.h"
#include "app/services/ExternalApp.h"
#include "app/sites/Logging.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

struct Editor {
    const char* name;
    const char* prefix;
    const char* lineSeparator;
};

// Each name must equal the value of its row in editorTable(), since editorURL() looks up here what
// chosenEditor() took from there.
constexpr Editor editors[] = {
    {"vscode", "vscode://file/", ":"},
    {"cursor", "cursor://file/", ":"},
    {"sublime", "subl://open?url=file://", "&line="},
    {"emacs", "emacs://open?url=file://", "&line="},
    {"macvim", "mvim://open?url=file://", "&line="},
    {"zed", "zed://file/", ":"},
};
// Used for "phpstorm" itself and for a name the array lacks, an empty one included.
constexpr Editor fallback{"phpstorm", "phpstorm://open?file=", "&line="};

}  // namespace

QStringList IDEHelper::editorSchemes() {
    QStringList schemes;
    // Taken from the prefix, not the name, as the two can differ: "sublime" yields "subl".
    for (const Editor& editor : editors) schemes << QString::fromLatin1(editor.prefix).section(QLatin1Char(':'), 0, 0);
    schemes << QString::fromLatin1(fallback.prefix).section(QLatin1Char(':'), 0, 0);
    return schemes;
}

const QList<ProgramChoice>& IDEHelper::editorTable() {
    static const QList<ProgramChoice> table{
        {"phpstorm",
         "PHPStorm",
         {"phpstorm", "phpstorm.sh", "pstorm"},
         {"jetbrains-phpstorm.desktop", "phpstorm.desktop", "phpstorm_phpstorm.desktop"}},
        {"vscode", "VSCode", {"code"}, {"code.desktop", "code_code.desktop"}},
        {"cursor", "Cursor", {"cursor"}, {"cursor.desktop"}},
        {"sublime", "Sublime", {"subl"}, {"sublime_text.desktop"}},
        {"emacs", "Emacs", {"emacs"}, {"emacs.desktop"}},
        {"zed", "Zed", {"zed", "zeditor"}, {"dev.zed.Zed.desktop", "zed.desktop"}},
        {"macvim", "MacVim", {}, {}},
    };
    return table;
}

QString IDEHelper::desktopTextEditor() {
    // Asked once for the folders the desktop's answer comes from: every link of a log view asks.
    static QMutex mutex;
    static QHash<QByteArray, QString> answers;
    // The key joins the variables with NUL, which no environment value can contain, so two
    // different environments never share a key. A changed PATH therefore asks anew.
    const QByteArray where = qgetenv("PATH") + '\0' + qgetenv("XDG_DATA_HOME") + '\0' + qgetenv("XDG_DATA_DIRS") +
                             '\0' + qgetenv("XDG_CONFIG_HOME");
    // Held while the desktop is asked, so callers arriving together wait for one answer instead of
    // each asking. An empty answer is cached too.
    QMutexLocker locker(&mutex);
    if (const auto known = answers.constFind(where); known != answers.cend()) return *known;
    QString entry = defaultMimeHandler(QStringLiteral("text/plain"));
    // The desktop's own default, which names one where gio finds none (a terminal editor, say).
    if (entry.isEmpty()) entry = xdgMimeDefault(QStringLiteral("text/plain"));
    return answers[where] = entry;
}

QList<std::pair<QString, QString>> IDEHelper::offeredEditors(const QString& stored) {
    QList<std::pair<QString, QString>> offered = offeredChoices(editorTable(), QString());
    if (!desktopTextEditor().isEmpty()) offered.append({QStringLiteral("Desktop's text editor"), textEditorValue});
    // An empty stored value counts as offered, so nothing is added for it.
    bool storedOffered = stored.isEmpty();
    for (const auto& choice : std::as_const(offered)) storedOffered = storedOffered || choice.second == stored;
    if (!storedOffered) {
        for (const auto& [label, value] : offeredChoices(editorTable(), stored))
            if (value == stored) offered.append({label, value});
    }
    return offered;
}

QString IDEHelper::chosenEditor() {
    // A stored choice is returned without checking that it is installed; only the search below
    // looks at that.
    if (const auto stored = platform::UserDefaults::standard().string(QStringLiteral("default_ide"));
        stored && !stored->isEmpty())
        return *stored;
    // Table order decides between several installed editors: with PHPStorm and VSCode both
    // present, PHPStorm is taken.
    for (const ProgramChoice& choice : editorTable())
        if (isInstalled(choice)) return choice.value;
    return desktopTextEditor().isEmpty() ? QString() : textEditorValue;
}

QString IDEHelper::editorURL(const QString& path, const std::optional<QString>& line) {
    const QString chosenName = chosenEditor();
    // A plain file address has no place for a line, so the line is dropped here.
    if (chosenName == textEditorValue) return QUrl::fromLocalFile(path).toString();
    Editor chosen = fallback;
    for (const auto& editor : editors)
        if (chosenName == QLatin1String(editor.name)) chosen = editor;
    QString link = QLatin1String(chosen.prefix) + path;
    if (line) link += QLatin1String(chosen.lineSeparator) + *line;
    return link;
}

bool IDEHelper::open(const QString& path, const std::optional<QString>& line) {
    const QString chosen = chosenEditor();
    if (chosen.isEmpty()) {
        qCInfo(lcSites).noquote() << QStringLiteral("Not opening ") + path +
                                         QStringLiteral(": no editor is installed (Settings → General → IDE)");
        // The shell says so in a window that offers the setting.
        DefaultNotificationCenter::shared().post(noEditorNotification, {{QStringLiteral("path"), path}});
        return false;
    }
    // The desktop entry is launched directly with the path alone. Going through the file's address
    // could reach another program, as the desktop picks that by the file's type.
    if (chosen == textEditorValue) {
        if (launchDesktopEntry(desktopTextEditor(), {path})) return true;
        qCInfo(lcSites).noquote() << QStringLiteral("Not opening ") + path + QStringLiteral(": ") +
                                         desktopTextEditor() + QStringLiteral(" did not start");
        return false;
    }
    const QUrl url(editorURL(path, line), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    QDesktopServices::openUrl(url);
    return true;
}

}  // namespace plix
