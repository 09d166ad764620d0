#pragma once
// The tool's commands that ask the running application through its loopback API: captured entries and insights
// of the sites ("insights", "insights:list", "insights:status", "insights:clear", "insights:capture") and caught
// mails ("mail:list", "mail:show", "mail:mailboxes", "mail:delete", "mail:config") and the sites' development
// processes ("processes", "processes:output"). With --json the reply is
// printed as it came; otherwise as readable text and tables.
#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

#include "companions/plix/ApiClient.h"

namespace plix::tool {

struct ApiCommandLine {
    QStringList words;
    QHash<QString, QStringList> options;
};

struct ApiCommand {
    QStringList flags;
    QStringList valued;
    int minWords = 0;
    int maxWords = 0;
    QString usage;
    int (*run)(const ApiCommandLine& line);
};

const QHash<QString, ApiCommand>& apiCommands();

// The text on standard output, ended by a line feed; the line on standard error, answering 1.
void printText(const QString& text);
int printFailure(const QString& line);

// Columns padded to their widest cell, two spaces apart; the header row first.
QString table(const QStringList& header, const QList<QStringList>& rows);

}  // namespace plix::tool
