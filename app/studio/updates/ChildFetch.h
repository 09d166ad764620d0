#pragma once
// The updater's GETs, made by a short-lived child of this executable: the TLS library, the system proxy's lookup
// thread and what they cache end with the child, rather than staying with the application after a daily check.
// The request goes to the child on its standard input (the device identifier is no argument), the answer comes
// back on its standard output.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace plix::updates {

// The first argument that makes this executable the child.
inline constexpr const char* fetchArgument = "--fetch";

struct ChildRequest {
    QString url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // The longest time without a byte moving before the transfer is given up.
    int transferTimeoutMs = 30000;
    // Where the body goes; empty: into the answer.
    QString file;
    // The most bytes the body may have.
    qint64 limit = 0;
};

struct ChildAnswer {
    // None: no HTTP answer came (the transfer's failure is then the error).
    std::optional<int> status;
    // A refused redirect, a body over the limit or the transfer's failure.
    std::optional<QString> networkError;
    // The file could not be written.
    std::optional<QString> fileError;
    QByteArray body;
};

// Runs the request in a child and waits for its answer, blocking the calling thread; what kept the child from
// answering as the error. Redirects are followed only where isAllowedDownloadUrl allows.
std::expected<ChildAnswer, QString> fetchInChild(const ChildRequest& request);

// The same without blocking: the child runs beside the calling thread's event loop, and `done` gets what it
// ended with there, unless `context` is gone by then.
void fetchInChildAsync(const ChildRequest& request, QObject* context,
                       std::function<void(const std::expected<ChildAnswer, QString>&)> done);

// The child's program and first arguments: this executable with fetchArgument unless set (tests name the built
// application).
void useFetchProgram(const QString& program, const QStringList& arguments);

// The child's side: the request from the standard input, the answer on the standard output; the exit status.
int runFetchChild(int argc, char** argv);

}  // namespace plix::updates
