/*
 * Routes Qt's log messages by category: those under "plix." are written here, the others go on to
 * the handler that was replaced at installation.
 */
#include "app/base/LogOutput.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace plix {

namespace {

QtMessageHandler previousHandler = nullptr;

bool isOwnCategory(const QMessageLogContext& context) {
    // The dot is part of the five characters compared: "plix.base" matches, "plixer" does not.
    return context.category && std::strncmp(context.category, "plix.", 5) == 0;
}

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!isOwnCategory(context)) {
        if (previousHandler) previousHandler(type, context, message);
        return;
    }
    const QString text =
        qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN") ? qFormatLogMessage(type, context, message) : message;
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    std::FILE* stream = type == QtDebugMsg || type == QtInfoMsg ? stdout : stderr;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    // Flushed per line, since a standard output that goes to a pipe or file is otherwise held back
    // in a buffer.
    std::fflush(stream);
}

}  // namespace

void installLogOutput() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(writeLine); });
}

}  // namespace plix
