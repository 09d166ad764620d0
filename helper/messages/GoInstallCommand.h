#pragma once
// The text the application sends on the "process" route to install Go, and the helper's reading of it: one
// encoder and one decoder, so both ends agree.
//   install-go --archive='<folder>/<file>.tar.gz' --sha256=<64 lower-case hex> --log='<folder>/installer.log'
//              --status='<folder>/status'
// (one line). The three paths lie in one folder, each single-quoted as the shell quotes a word.
#include <QString>

#include <optional>

namespace plix::helper {

struct GoInstallCommand {
    static inline const QString logName = QStringLiteral("installer.log");
    static inline const QString statusName = QStringLiteral("status");

    QString folder;       // absolute, clean, no trailing "/"
    QString archiveName;  // a plain file name ending in ".tar.gz"
    QString sha256;       // 64 lower-case hexadecimal digits

    QString archivePath() const { return folder + QLatin1Char('/') + archiveName; }
    QString logPath() const { return folder + QLatin1Char('/') + logName; }
    QString statusPath() const { return folder + QLatin1Char('/') + statusName; }

    QString text() const;
    // None unless the text is exactly of the form above with valid parts.
    static std::optional<GoInstallCommand> parse(const QString& text);
    bool isValid() const;
};

}  // namespace plix::helper
