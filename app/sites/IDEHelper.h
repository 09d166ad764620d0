#pragma once
// Links that open a file or folder in the user's editor (the "default_ide" setting).
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

class IDEHelper {
public:
    // The link text of the chosen editor for the path, with the line when one is given; the path goes in as it
    // is. Never touches the file system.
    static QString editorURL(const QString& path, const std::optional<QString>& line = std::nullopt);
    // The schemes of those links, one per editor ("vscode", "phpstorm", …).
    static QStringList editorSchemes();
};

}  // namespace plix
