#include "app/sites/IDEHelper.h"

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

struct Editor {
    const char* name;
    const char* prefix;
    const char* lineSeparator;
};

constexpr Editor editors[] = {
    {"vscode", "vscode://file/", ":"},
    {"cursor", "cursor://file/", ":"},
    {"sublime", "subl://open?url=file://", "&line="},
    {"emacs", "emacs://open?url=file://", "&line="},
    {"macvim", "mvim://open?url=file://", "&line="},
    {"zed", "zed://file/", ":"},
};
constexpr Editor fallback{"phpstorm", "phpstorm://open?file=", "&line="};

}  // namespace

QStringList IDEHelper::editorSchemes() {
    QStringList schemes;
    for (const Editor& editor : editors) schemes << QString::fromLatin1(editor.prefix).section(QLatin1Char(':'), 0, 0);
    schemes << QString::fromLatin1(fallback.prefix).section(QLatin1Char(':'), 0, 0);
    return schemes;
}

QString IDEHelper::editorURL(const QString& path, const std::optional<QString>& line) {
    Editor chosen = fallback;
    const QString stored = platform::UserDefaults::standard().string(QStringLiteral("default_ide")).value_or(QString());
    for (const auto& editor : editors)
        if (stored == QLatin1String(editor.name)) chosen = editor;
    QString link = QLatin1String(chosen.prefix) + path;
    if (line) link += QLatin1String(chosen.lineSeparator) + *line;
    return link;
}

}  // namespace plix
