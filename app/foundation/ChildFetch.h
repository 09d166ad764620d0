#pragma once
// The application's checks of outside services, made by a short-lived child of this executable: the TLS library, the
// system proxy's lookup thread and what they cache end with the child, rather than staying with the application after
// a daily check. The request goes to the child on its standard input (a device identifier or a token is no argument),
// the answer comes back on its standard output. For requests that keep no session state (no cookies, no stream).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace plix {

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
    // Sent as a POST when set, with this content type; a GET otherwise.
    std::optional<QByteArray> postBody;
    QByteArray contentType;
};

struct ChildAnswer {
    // None: no HTTP answer came (the transfer's failure is then the error).
    std::optional<int> status;
    // A refused redirect, a body over the limit or the transfer's failure.
    std::optional<QString> networkError;
    // The file could not be written.
    std::optional<QString> fileError;
    // The body went over the limit (networkError then says so).
    bool overLimit = false;
    QByteArray body;
};

// Runs the request in a child and waits for its answer, blocking the calling thread; what kept the child from
// answering as the error. Redirects are followed only where isSecureOrLoopbackAddress allows.
std::expected<ChildAnswer, QString> fetchInChild(const ChildRequest& request);

// The same without blocking: the child runs beside the calling thread's event loop, and `done` gets what it
// ended with there, unless `context` is gone by then.
void fetchInChildAsync(const ChildRequest& request, QObject* context,
                       std::function<void(const std::expected<ChildAnswer, QString>&)> done);

// The status of a transfer the server answered, or the failure's text: what kept the child from answering, the
// file's failure, the transfer's (a refused redirect, a body over the limit, no data in time), or "no answer". An
// answer whose body was cut short is a failure, whatever status came before.
std::expected<int, QString> answeredStatus(const std::expected<ChildAnswer, QString>& fetched);

// A status of the 2xx range.
constexpr bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// The child's program and first arguments: this executable with fetchArgument unless set (tests name the built
// application).
void useFetchProgram(const QString& program, const QStringList& arguments);

// Called by the executable that answers fetchArgument (the application's own main): its requests then run in
// children of itself. Without that or a program named above, a request runs in the calling process, on a thread of
// its own (test and benchmark programs, which are no such executable).
void fetchThroughThisExecutable();

// The child's side: the request from the standard input, the answer on the standard output; the exit status.
int runFetchChild(int argc, char** argv);

}  // namespace plix
