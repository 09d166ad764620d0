// The plix PHP extension: plix_inject_cb(filename, closure) names one file, and the engine's AST hook rewrites the
// first top-level `return EXPR;` of that file into `return $GLOBALS['__plix_closure'](EXPR);`. Beside it, the
// dump loader's helpers (the owner of a socket's peer, the capture switches of plix.json) and its stand-ins: a run
// for which the loader would only define dump() and dd() goes without it, and these functions are the module's.

extern "C" {
#include "php.h"
#include "php_ini.h"
#include "SAPI.h"
#include "ext/json/php_json.h"
#include "ext/standard/basic_functions.h"
#include "ext/standard/info.h"
#include "ext/standard/md5.h"
#include "main/fopen_wrappers.h"
#include "Zend/zend_ast.h"
#include "Zend/zend_exceptions.h"
#include "Zend/zend_interfaces.h"
#include "Zend/zend_observer.h"
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/random.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/net/SocketOwner.h"

namespace {

// Engines from 8.2 on compare expanded paths; the older builds compare the names as given.
#if ZEND_MODULE_API_NO >= 20220829
constexpr bool kExpandPaths = true;
#else
constexpr bool kExpandPaths = false;
#endif

// Names copied as given are cut to this many bytes, as the older builds have always done.
constexpr size_t kUnexpandedNameLimit = 1023;

// expand_filepath writes up to MAXPATHLEN bytes, so every buffer it fills has that size.
// Process-wide: one PHP process runs one request at a time, and the target outlives requests.
char targetPath[MAXPATHLEN];

zend_ast_process_t previousAstProcess = nullptr;

constexpr char kGlobalsName[] = "GLOBALS";
constexpr char kClosureName[] = "__plix_closure";

zend_ast* createStringLeaf(const char* text, size_t length, uint32_t lineno) {
    zval value;
    ZVAL_STR(&value, zend_string_init(text, length, 0));
    return zend_ast_create_zval_with_lineno(&value, lineno);
}

}  // namespace

// Builds $GLOBALS['__plix_closure'](expr); the nodes carry the return's line so that errors point at it.
static zend_ast* create_global_closure_call_ast(zend_ast* expr, uint32_t lineno) {
    zend_ast* name = createStringLeaf(kGlobalsName, sizeof kGlobalsName - 1, lineno);
    zend_ast* globals = zend_ast_create(ZEND_AST_VAR, name);
    zend_ast* key = createStringLeaf(kClosureName, sizeof kClosureName - 1, lineno);
    zend_ast* dim = zend_ast_create(ZEND_AST_DIM, globals, key);
    zend_ast* args = zend_ast_create_list(1, ZEND_AST_ARG_LIST, expr);
    zend_ast* call = zend_ast_create(ZEND_AST_CALL, dim, args);
    dim->lineno = lineno;
    args->lineno = lineno;
    call->lineno = lineno;
    return call;
}

static void imjectcb_ast_process_file(zend_ast* ast) {
    if (ast == nullptr || ast->kind != ZEND_AST_STMT_LIST) {
        return;
    }
    zend_string* compiled = zend_get_compiled_filename();
    if (compiled == nullptr) {
        return;
    }
    const char* name = ZSTR_VAL(compiled);
    [[maybe_unused]] char expanded[MAXPATHLEN];
    if constexpr (kExpandPaths) {
        if (expand_filepath(name, expanded) == nullptr) {
            return;
        }
        name = expanded;
    }
    if (std::strcmp(name, targetPath) != 0) {
        return;
    }

    zend_ast_list* list = zend_ast_get_list(ast);
    zend_ast* ret = nullptr;
    for (uint32_t i = 0; i < list->children; ++i) {
        zend_ast* child = list->child[i];
        if (child != nullptr && child->kind == ZEND_AST_RETURN) {
            ret = child;
            break;
        }
    }
    // A bare `return;` stays as it is: the call is never built with an empty argument slot.
    if (ret == nullptr || ret->child[0] == nullptr) {
        return;
    }
    ret->child[0] = create_global_closure_call_ast(ret->child[0], zend_ast_get_lineno(ret));
}

// Another extension's hook stays in force: it runs after ours and sees the rewritten tree.
static void imjectcb_ast_process(zend_ast* ast) {
    imjectcb_ast_process_file(ast);
    if (previousAstProcess != nullptr) {
        previousAstProcess(ast);
    }
}

static bool storeTarget(const char* filename) {
    if constexpr (kExpandPaths) {
        char expanded[MAXPATHLEN];
        if (expand_filepath(filename, expanded) == nullptr) {
            return false;
        }
        std::memcpy(targetPath, expanded, std::strlen(expanded) + 1);
    } else {
        size_t length = std::strlen(filename);
        if (length > kUnexpandedNameLimit) {
            length = kUnexpandedNameLimit;
        }
        std::memcpy(targetPath, filename, length);
        targetPath[length] = '\0';
    }
    return true;
}

PHP_FUNCTION(plix_inject_cb) {
    char* filename = nullptr;
    size_t filenameLength = 0;
    zval* closure = nullptr;

    // A path argument: a name with a NUL byte is refused rather than silently cut at the NUL.
    ZEND_PARSE_PARAMETERS_START(2, 2)
    Z_PARAM_PATH(filename, filenameLength)
    Z_PARAM_ZVAL(closure)
    ZEND_PARSE_PARAMETERS_END();
    (void)filenameLength;

    if (!storeTarget(filename)) {
        zend_error(E_WARNING, "No such file or directory");
        return;
    }
    Z_TRY_ADDREF_P(closure);
    // _ind: a global that the main script holds as a compiled variable is assigned in place.
    zend_hash_str_update_ind(&EG(symbol_table), kClosureName, sizeof kClosureName - 1, closure);
    RETURN_NULL();
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_plix_inject_cb, 0, 0, 2)
ZEND_ARG_TYPE_INFO(0, filename, IS_STRING, 0)
ZEND_ARG_INFO(0, closure)
ZEND_END_ARG_INFO()

// plix_peer_is_own_user(stream): whether the other end of a connected loopback TCP stream belongs to this
// process's user, as the kernel knows it. The dump loader asks it before it posts to the application.
PHP_FUNCTION(plix_peer_is_own_user) {
    zval* resource;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_RESOURCE(resource)
    ZEND_PARSE_PARAMETERS_END();
    php_stream* stream;
    php_stream_from_zval(stream, resource);
    int fd = -1;
    if (php_stream_cast(stream, PHP_STREAM_AS_SOCKETD, reinterpret_cast<void**>(&fd), 0) != SUCCESS || fd < 0) {
        RETURN_FALSE;
    }
    RETURN_BOOL(platform::net::connectedServerIsOwnUser(fd));
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_peer_is_own_user, 0, 1, _IS_BOOL, 0)
ZEND_ARG_INFO(0, stream)
ZEND_END_ARG_INFO()

namespace {

// The connection to the application's internal API server that every post of this process reuses: a worker
// serves run after run, and a fresh connection for each post cost both ends a handshake, the server a thread and
// each end an owner check. Its owner was checked once, when it was made; it is the same connection after that.
struct KeptConnection {
    int fd = -1;
    int port = 0;
    pid_t pid = 0;  // the process that made it: a forked child makes its own
};
KeptConnection kept;

constexpr int kConnectMilliseconds = 250;
constexpr int kReplyMilliseconds = 2000;
// The server's answers to a post are a few bytes; anything far longer is not its answer.
constexpr size_t kLongestReply = 64 << 10;

void dropKept() {
    if (kept.fd >= 0) ::close(kept.fd);
    kept = KeptConnection{};
}

long long nowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the events until the deadline; false on a timeout or an error.
bool waitFor(int fd, short events, long long deadline) {
    for (;;) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// Whether the kept connection can take another request: the server has said nothing on it since its last answer
// and has not closed it (it closes a connection idle for a minute, or went away).
bool keptIsUsable(int port) {
    if (kept.fd < 0) return false;
    if (kept.pid != ::getpid() || kept.port != port) {
        dropKept();
        return false;
    }
    char byte;
    const ssize_t got = ::recv(kept.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    dropKept();
    return false;
}

// A new connection to 127.0.0.1:port whose other end is this user's; -1 otherwise.
int connectToOwnServer(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS && waitFor(fd, POLLOUT, nowMilliseconds() + kConnectMilliseconds)) {
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // Another user who took the port first must not read what the application dumps.
    if (!connected || !platform::net::connectedServerIsOwnUser(fd)) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

enum class Exchange { answered, failedBeforeAnswer, failed };

// The head of an answer: its status and its body's length; nullopt while the head is incomplete or unreadable.
struct AnswerHead {
    int status = 0;
    size_t headLength = 0;
    size_t bodyLength = 0;
    bool closes = false;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Reads "HTTP/1.1 200 OK" and the head's Content-Length and Connection fields; false for a head that is no HTTP
// answer or has no length (the server gives every answer one).
bool readHead(std::string_view answer, AnswerHead& head) {
    const size_t end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    head.headLength = end + 4;
    std::string_view lines = answer.substr(0, end);
    if (!startsWithNoCase(lines, "http/1.") || lines.size() < 12) return false;
    head.status = std::atoi(std::string(lines.substr(9, 3)).c_str());
    bool sized = false;
    for (size_t at = lines.find("\r\n"); at != std::string_view::npos;) {
        const size_t next = lines.find("\r\n", at + 2);
        std::string_view line =
            lines.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
        at = next;
        if (startsWithNoCase(line, "content-length:")) {
            std::string_view value = line.substr(15);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            size_t length = 0;
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            for (char c : value) length = length * 10 + size_t(c - '0');
            head.bodyLength = length;
            sized = true;
        } else if (startsWithNoCase(line, "connection:") && line.find("close") != std::string_view::npos) {
            head.closes = true;
        }
    }
    return sized;
}

// One request on the kept connection and its whole answer, so that the next request starts on a clean stream.
Exchange exchange(std::string_view head, std::string_view body, int& status) {
    const long long deadline = nowMilliseconds() + kReplyMilliseconds;
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    size_t sent = 0;
    const size_t total = head.size() + body.size();
    while (sent < total) {
        iovec left[2];
        int count = 0;
        size_t skip = sent;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            left[count++] = {static_cast<char*>(part.iov_base) + skip, part.iov_len - skip};
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = left;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t wrote = ::sendmsg(kept.fd, &message, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += size_t(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(kept.fd, POLLOUT, deadline)) continue;
        return sent == 0 ? Exchange::failedBeforeAnswer : Exchange::failed;
    }
    std::string answer;
    AnswerHead parsed;
    bool headRead = false;
    char buffer[4096];
    for (;;) {
        if (headRead && answer.size() >= parsed.headLength + parsed.bodyLength) break;
        const ssize_t got = ::recv(kept.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.append(buffer, size_t(got));
            if (answer.size() > kLongestReply) return Exchange::failed;
            if (!headRead && answer.find("\r\n\r\n") != std::string::npos) {
                if (!readHead(answer, parsed)) return Exchange::failed;
                headRead = true;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(kept.fd, POLLIN, deadline)) continue;
        // Closed or reset before a byte of the answer: the server never took the request.
        return answer.empty() && got <= 0 && (got == 0 || errno == ECONNRESET) ? Exchange::failedBeforeAnswer
                                                                               : Exchange::failed;
    }
    status = parsed.status;
    // Bytes beyond the answer, or an answer that ends the connection, leave nothing to reuse.
    if (parsed.closes || answer.size() != parsed.headLength + parsed.bodyLength) dropKept();
    return Exchange::answered;
}

}  // namespace

// plix_post(port, path, body): posts the JSON body to the application's internal API server on 127.0.0.1:port
// and waits for its answer, on a connection this process keeps for its next posts; true for a 2xx answer. A
// connection the server closed meanwhile is made again, and a request it never took is sent again once. Nothing
// is sent to a server of another user.
PHP_FUNCTION(plix_post) {
    zend_long port;
    zend_string* path;
    zend_string* body;
    ZEND_PARSE_PARAMETERS_START(3, 3)
    Z_PARAM_LONG(port)
    Z_PARAM_STR(path)
    Z_PARAM_STR(body)
    ZEND_PARSE_PARAMETERS_END();
    if (port <= 0 || port > 65535 || ZSTR_LEN(path) == 0 || ZSTR_VAL(path)[0] != '/' ||
        std::string_view(ZSTR_VAL(path), ZSTR_LEN(path)).find_first_of(" \r\n") != std::string_view::npos) {
        RETURN_FALSE;
    }
    const int number = static_cast<int>(port);
    std::string head;
    head.reserve(160 + ZSTR_LEN(path));
    head.append("POST ").append(ZSTR_VAL(path), ZSTR_LEN(path)).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
    head.append(std::to_string(number)).append("\r\nContent-Type: application/json\r\nContent-Length: ");
    head.append(std::to_string(ZSTR_LEN(body))).append("\r\n\r\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = keptIsUsable(number);
        if (!reused) {
            const int fd = connectToOwnServer(number);
            if (fd < 0) RETURN_FALSE;
            kept = KeptConnection{fd, number, ::getpid()};
        }
        int status = 0;
        const Exchange result = exchange(head, std::string_view(ZSTR_VAL(body), ZSTR_LEN(body)), status);
        if (result == Exchange::answered) RETURN_BOOL(status >= 200 && status < 300);
        dropKept();
        // Only a kept connection may have been closed by the server just as the request went out.
        if (result != Exchange::failedBeforeAnswer || !reused) break;
    }
    RETURN_FALSE;
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_post, 0, 3, _IS_BOOL, 0)
ZEND_ARG_TYPE_INFO(0, port, IS_LONG, 0)
ZEND_ARG_TYPE_INFO(0, path, IS_STRING, 0)
ZEND_ARG_TYPE_INFO(0, body, IS_STRING, 0)
ZEND_END_ARG_INFO()

namespace {

// Which file a status names: a file replaced or written again differs in one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{}, changed{};

    explicit FileIdentity(const struct stat& status)
        : device(status.st_dev),
          inode(status.st_ino),
          size(status.st_size),
          modified(status.st_mtim),
          changed(status.st_ctim) {}
    FileIdentity() = default;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A file looked at on every request, by the status of a descriptor kept on it (O_PATH: no access to its content,
// and no walk along its path, which costs about twice the status of a descriptor). The path is looked up again
// when the descriptor's file has lost its name (removed, or replaced by a rename over it) or is no longer the file
// the descriptor was opened on, and once a second, for a folder on its path moved away with the file in it. The
// descriptor is opened when a lookup finds the file the one before found (a file being replaced again and again is
// looked up by path), and never on a file reached through a link or one with a second name.
struct WatchedFile {
    std::string path;
    int fd = -1;
    dev_t device = 0;  // of the file the last lookup found
    ino_t inode = 0;
    time_t lookedUp = -1;

    void forget() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void watch(const std::string& name) {
        if (name == path) return;
        forget();
        path = name;
        device = 0;
        inode = 0;
        lookedUp = -1;
    }
    bool isTheFile(const struct stat& status) const {
        return status.st_nlink == 1 && status.st_dev == device && status.st_ino == inode;
    }
    // As stat(path): false when there is no such file.
    bool status(struct stat& into) {
        const time_t now = std::time(nullptr);
        if (fd >= 0 && now == lookedUp && ::fstat(fd, &into) == 0 && isTheFile(into)) return true;
        if (::stat(path.c_str(), &into) != 0) {
            forget();
            device = 0;
            inode = 0;
            return false;
        }
        lookedUp = now;
        if (fd >= 0 && isTheFile(into)) return true;
        forget();
        if (isTheFile(into) && S_ISREG(into.st_mode)) {
            const int opened = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            struct stat held {};
            if (opened >= 0 && ::fstat(opened, &held) == 0 && S_ISREG(held.st_mode) && isTheFile(held))
                fd = opened;
            else if (opened >= 0)
                ::close(opened);
        }
        device = into.st_dev;
        inode = into.st_ino;
        return true;
    }
};

constexpr zend_long kDumpsSwitch = 1;
constexpr zend_long kCommandsSwitch = 2;
// plix.json holds a few kilobytes; a file far beyond that is no configuration of ours.
constexpr off_t kLargestConfiguration = off_t(16) << 20;

// The settings of plix.json the dump recorder reads; their values are kept when they are scalars.
constexpr const char* kRecorderKeys[] = {"dumps",      "watchViaCLI", "showDumpsInPage", "apiPort",
                                         "watchDumps", "watchLogs",   "watchQueries"};
constexpr size_t kRecorderKeyCount = sizeof kRecorderKeys / sizeof kRecorderKeys[0];
constexpr size_t kWatchLogs = 5, kWatchQueries = 6;

// One setting as the file holds it, outside any request's memory.
struct Setting {
    bool present = false;
    zend_uchar type = IS_NULL;  // IS_NULL, IS_FALSE, IS_TRUE, IS_LONG, IS_DOUBLE or IS_STRING
    zend_long number = 0;
    double real = 0;
    std::string text;
};

// What was read from the file last, per process like the target path: a request costs one status of the file.
struct Configuration {
    FileIdentity identity;
    bool known = false;
    std::uint64_t generation = 0;  // counts the reads of the file, so that a copy of its settings knows its read
    zend_long switches = 0;
    bool studio = true;  // "studio", true when absent as in the application
    bool settingsKept = false;  // false: a recorder key holds an array or an object
    Setting settings[kRecorderKeyCount];
};
Configuration cached;

// The file's JSON object (or array) into the configuration; false when it cannot be read or holds neither.
bool readConfiguration(int fd, off_t size, Configuration& into) {
    zend_string* text = zend_string_alloc(size_t(size), 0);
    size_t done = 0;
    while (done < size_t(size)) {
        const ssize_t got = ::read(fd, ZSTR_VAL(text) + done, size_t(size) - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    // The JSON scanner reads up to a terminating zero, as in every PHP string.
    ZSTR_VAL(text)[done] = '\0';
    bool usable = false;
    zval decoded;
    ZVAL_UNDEF(&decoded);
    // The error state json_last_error() reports belongs to the application: it is put back.
    const php_json_error_code previousError = JSON_G(error_code);
    if (done == size_t(size) &&
        php_json_decode_ex(&decoded, ZSTR_VAL(text), done, PHP_JSON_OBJECT_AS_ARRAY, PHP_JSON_PARSER_DEFAULT_DEPTH) ==
            SUCCESS &&
        Z_TYPE(decoded) == IS_ARRAY) {
        usable = true;
        into.settingsKept = true;
        for (size_t i = 0; i < kRecorderKeyCount; ++i) {
            Setting& setting = into.settings[i];
            setting = Setting{};
            zval* value = zend_hash_str_find(Z_ARRVAL(decoded), kRecorderKeys[i], std::strlen(kRecorderKeys[i]));
            if (value == nullptr) continue;
            ZVAL_DEREF(value);
            setting.present = true;
            setting.type = Z_TYPE_P(value);
            switch (Z_TYPE_P(value)) {
            case IS_NULL:
            case IS_FALSE:
            case IS_TRUE: break;
            case IS_LONG: setting.number = Z_LVAL_P(value); break;
            case IS_DOUBLE: setting.real = Z_DVAL_P(value); break;
            case IS_STRING: setting.text.assign(Z_STRVAL_P(value), Z_STRLEN_P(value)); break;
            default: into.settingsKept = false; break;
            }
        }
        // As PHP's !empty() reads them: true, a number other than 0, a text other than "" and "0", ...
        zval* dumps = zend_hash_str_find(Z_ARRVAL(decoded), "dumps", sizeof "dumps" - 1);
        zval* commands = zend_hash_str_find(Z_ARRVAL(decoded), "watchViaCLI", sizeof "watchViaCLI" - 1);
        into.switches = (dumps != nullptr && zend_is_true(dumps) ? kDumpsSwitch : 0) |
                        (commands != nullptr && zend_is_true(commands) ? kCommandsSwitch : 0);
        zval* studio = zend_hash_str_find(Z_ARRVAL(decoded), "studio", sizeof "studio" - 1);
        into.studio = studio == nullptr || zend_is_true(studio);
    }
    JSON_G(error_code) = previousError;
    zval_ptr_dtor(&decoded);
    zend_string_efree(text);
    return usable;
}

// The plix.json of a php.ini: <base>/config/plix.json for <base>/config/php/<digits>/php.ini and for the debug pool's
// <base>/config/php/<digits>/debug/debug.ini; for another layout, the folder three levels up.
std::string configurationBeside(const std::string& ini) {
    auto parent = [](const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    };
    auto name = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
    auto digits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    std::string folder = parent(ini);
    for (std::string up = folder; up != "/" && up != "."; up = parent(up)) {
        if (digits(name(up)) && name(parent(up)) == "php") {
            folder = parent(parent(up));
            return (folder == "/" ? std::string() : folder) + "/plix.json";
        }
    }
    folder = parent(parent(folder));
    return (folder == "/" ? std::string() : folder) + "/plix.json";
}

// plix.json beside the php.ini PHP read (see configurationBeside), or "" without one. Found at the first call: the
// file a process read its settings from stays the same.
const std::string& configurationFile() {
    static std::string file;
    static bool found = false;
    if (found) return file;
    found = true;
    zval name, loaded;
    ZVAL_STRING(&name, "php_ini_loaded_file");
    ZVAL_UNDEF(&loaded);
    if (call_user_function(CG(function_table), nullptr, &name, &loaded, 0, nullptr) == SUCCESS &&
        Z_TYPE(loaded) == IS_STRING && Z_STRLEN(loaded) > 0) {
        file = configurationBeside(std::string(Z_STRVAL(loaded), Z_STRLEN(loaded)));
    }
    zval_ptr_dtor(&name);
    zval_ptr_dtor(&loaded);
    return file;
}

// The configuration as the file holds it now: read again only when the file's status differs from the one read.
// Null when there is no php.ini, or the file cannot be read or holds no JSON object; such a file is read again at
// the next call.
const Configuration* currentConfiguration() {
    const std::string& file = configurationFile();
    static WatchedFile watched;
    struct stat status {};
    if (file.empty()) return nullptr;
    // The file a process reads stays the same: it is named to the watch once.
    if (watched.path.empty()) watched.watch(file);
    if (!watched.status(status) || !S_ISREG(status.st_mode)) return nullptr;
    if (cached.known && FileIdentity(status) == cached.identity) return &cached;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat before {
    }, after{};
    static Configuration read;
    bool usable = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && before.st_size <= kLargestConfiguration &&
                  readConfiguration(fd, before.st_size, read);
    // Kept only when nobody wrote the file while it was read.
    const bool unchanged = usable && ::fstat(fd, &after) == 0 && FileIdentity(after) == FileIdentity(before);
    ::close(fd);
    if (!usable) return nullptr;
    read.identity = FileIdentity(before);
    read.known = unchanged;
    static std::uint64_t reads = 0;
    read.generation = ++reads;
    cached = read;
    return &cached;
}

}  // namespace

// plix_capture_switches(): the capture switches of plix.json beside the loaded php.ini, 1 for "dumps" and 2 for
// "watchViaCLI" as PHP's !empty() reads them, or false when there is no php.ini or the file cannot be read or
// holds no JSON object. The dump loader asks it at the start of every run.
PHP_FUNCTION(plix_capture_switches) {
    ZEND_PARSE_PARAMETERS_NONE();
    const Configuration* configuration = currentConfiguration();
    if (configuration == nullptr) {
        RETURN_FALSE;
    }
    RETURN_LONG(configuration->switches);
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_plix_capture_switches, 0, 0, MAY_BE_LONG | MAY_BE_FALSE)
ZEND_END_ARG_INFO()

// plix_capture_settings(): the settings of the same file that the dump recorder reads ("dumps", "watchViaCLI",
// "showDumpsInPage", "apiPort", "watchDumps", "watchLogs", "watchQueries"), those the file holds, with their
// values; false when the switches would be false, or when one of them holds an array or an object (the recorder
// then reads the file itself).
namespace {

// The settings as the recorder reads them: those present, with their values.
void settingsArray(zval* into, const Setting (&settings)[kRecorderKeyCount]) {
    array_init_size(into, kRecorderKeyCount);
    for (size_t i = 0; i < kRecorderKeyCount; ++i) {
        const Setting& setting = settings[i];
        if (!setting.present) continue;
        zval value;
        switch (setting.type) {
        case IS_FALSE: ZVAL_FALSE(&value); break;
        case IS_TRUE: ZVAL_TRUE(&value); break;
        case IS_LONG: ZVAL_LONG(&value, setting.number); break;
        case IS_DOUBLE: ZVAL_DOUBLE(&value, setting.real); break;
        case IS_STRING: ZVAL_STRINGL(&value, setting.text.data(), setting.text.size()); break;
        default: ZVAL_NULL(&value); break;
        }
        add_assoc_zval_ex(into, kRecorderKeys[i], std::strlen(kRecorderKeys[i]), &value);
    }
}

}  // namespace

PHP_FUNCTION(plix_capture_settings) {
    ZEND_PARSE_PARAMETERS_NONE();
    const Configuration* configuration = currentConfiguration();
    if (configuration == nullptr || !configuration->settingsKept) {
        RETURN_FALSE;
    }
    settingsArray(return_value, configuration->settings);
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_plix_capture_settings, 0, 0, MAY_BE_ARRAY | MAY_BE_FALSE)
ZEND_END_ARG_INFO()

namespace {

// The dump loader of php.ini (auto_prepend_file) as the module started: dump() and dd() below stand for its own,
// and a request with capture off runs without it.
std::string loaderPath;
std::string recorderPath;  // beside the loader, as its require names it
// The prepend setting this request would have run, while the request runs without it; null otherwise.
char* skippedPrepend = nullptr;

bool namesTheLoader(const char* value) {
    constexpr std::string_view name = "/dump-loader.php";
    const std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
    return text.size() > name.size() && text.substr(text.size() - name.size()) == name;
}

// Set as the module starts: the process's SAPI stays the one it started with.
bool commandLine = false;
bool isCommandLine() { return commandLine; }

// Whether php.ini names a prepend file of the user's own, which the loader runs after itself: read once as the
// module starts, since php.ini's entries stay as they were read for the life of the process.
bool ownPrependNamed = false;

// A run recorded while the extension keeps the settings is set up from here, not by PHP code of the loader: the
// error handler is put in directly, and the recorder is loaded only once the run has something to record (a dump, a
// PHP error, a fatal end, a server error, a slow run) or is a framework application's, whose bootstrap it wraps. A
// page that records nothing runs none of our PHP. The shutdown hook goes in only when the run will need it at its end
// (the recorder is loaded, or a fatal error ends the run); the module's request end looks at every other run, whose
// end is quiet unless it was a server error or took long, and ends it there.
struct CaptureRun {
    bool started = false;
    bool resumed = false;  // the loaded recorder was handed the run
    bool applicationPending = false;  // the application's bootstrap is still to be wrapped, by the loader
    int endStage = 0;  // 0: no shutdown hook is in; 1: the first is; 2: the one after the application's; 3: ended
    uint32_t endHookPlace = 0;  // the first hook's place among the shutdown functions
    bool recordedAfterEnd = false;  // a page's dump or error came once its run had ended (a destructor's)
    bool ending = false;  // the recorder is ending the run: what it raises is its own
    double startedAt = 0;  // as microtime(true)
    zend_string* documentRoot = nullptr;  // the site router's choice
    Setting settings[kRecorderKeyCount];  // as the run started
    std::uint64_t settingsGeneration = 0;  // the read of plix.json they were copied from
    char requestId[21] = {};  // what the recorder names the run by, told to the page as the run starts
};
CaptureRun capture;

// The error handler and the shutdown hook, as the loader's functions are registered.
zend_string* errorHookName = nullptr;
zend_function* endHook = nullptr;

// Below this a run that recorded nothing and ended well is not posted: the recorder's QUIET_RUN_MS, unless php.ini's
// plix_quiet_run_ms (milliseconds, read as the module starts) names another.
double quietRunSeconds = 0.1;

double nowSeconds() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return double(now.tv_sec) + double(now.tv_usec) / 1e6;
}

// As `$settings[key] === false`: a setting that is absent or null leaves its watch on.
bool switchedOff(const Setting& setting) { return setting.present && setting.type == IS_FALSE; }

// Whether this run is recorded with settings the extension keeps (else the recorder reads the file itself).
bool capturesThisRun(const Configuration* configuration) {
    if (configuration == nullptr || !configuration->settingsKept) return false;
    const zend_long switches = configuration->switches | (isCommandLine() ? 0 : kCommandsSwitch);
    return switches == (kDumpsSwitch | kCommandsSwitch);
}

// Whether the loader would do nothing in this run but define dump() and dd() (which this module has): capture is
// off for it, or the extension set the run up and there is no framework bootstrap to wrap, and the user's own
// prepend file, which the loader runs after itself, is none. Without a readable plix.json the loader decides, as
// it does without the extension.
bool loaderIdle(const Configuration* configuration) {
    if (ownPrependNamed) return false;
    if (configuration == nullptr) return false;
    if (capture.started) return !capture.applicationPending;
    const zend_long switches = configuration->switches | (isCommandLine() ? 0 : kCommandsSwitch);
    return switches != (kDumpsSwitch | kCommandsSwitch);
}

// Whether the project is a framework application (bootstrap/app.php): the document root without its public/
// folder, or a command's folder. Its queries are recorded by wrapping its bootstrap, unless "watchQueries" is off.
bool isApplication(const char* documentRoot) {
    if (switchedOff(capture.settings[kWatchQueries])) return false;
    // A page's answer as found at most a second ago for the same document root: every recorded page would pay a walk
    // along the path, and a project becomes a framework application (or stops being one) far less often. Not with
    // open_basedir, which a folder's .user.ini may change between requests.
    static std::string lookedAt;
    static time_t lookedAtSecond = -1;
    static bool found = false;
    const bool kept = !isCommandLine() && (PG(open_basedir) == nullptr || *PG(open_basedir) == '\0');
    const time_t now = std::time(nullptr);
    if (kept && documentRoot != nullptr && now == lookedAtSecond && lookedAt == documentRoot) return found;
    std::string root;
    if (!isCommandLine()) {
        if (documentRoot == nullptr) return false;
        root = documentRoot;
        while (!root.empty() && root.back() == '/') root.pop_back();
        const size_t slash = root.find_last_of('/');
        if (std::string_view(root).substr(slash == std::string::npos ? 0 : slash + 1) == "public")
            root = slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
    } else {
        char folder[MAXPATHLEN];
        if (VCWD_GETCWD(folder, sizeof folder) == nullptr) return false;
        root = folder;
    }
    if (root.empty()) return false;
    root += "/bootstrap/app.php";
    // As is_file() would see it: outside open_basedir there is nothing.
    if (PG(open_basedir) != nullptr && *PG(open_basedir) != '\0' && php_check_open_basedir_ex(root.c_str(), 0) != 0)
        return false;
    struct stat status {};
    const bool file = ::stat(root.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (kept) {
        lookedAt = documentRoot;
        lookedAtSecond = now;
        found = file;
    }
    return file;
}

// The shutdown hook at the end of the shutdown functions registered so far, as register_shutdown_function() puts
// it, without looking up the callable each time.
void appendEndHook() {
    capture.endHookPlace =
        BG(user_shutdown_function_names) != nullptr ? zend_hash_num_elements(BG(user_shutdown_function_names)) : 0;
#if PHP_VERSION_ID >= 80100
    php_shutdown_function_entry entry{};
    entry.fci.size = sizeof entry.fci;
    ZVAL_STR_COPY(&entry.fci.function_name, endHook->common.function_name);
    entry.fci_cache.function_handler = endHook;
    append_user_shutdown_function(&entry);
#else
    zval function, name, ignored;
    ZVAL_STRING(&function, "register_shutdown_function");
    ZVAL_STR_COPY(&name, endHook->common.function_name);
    ZVAL_UNDEF(&ignored);
    call_user_function(CG(function_table), nullptr, &function, &ignored, 1, &name);
    zval_ptr_dtor(&function);
    zval_ptr_dtor(&name);
    zval_ptr_dtor(&ignored);
#endif
}

// The run's shutdown hook, once: put in when the run will need it at its end.
void needEndHook() {
    if (!capture.started || capture.endStage != 0) return;
    appendEndHook();
    capture.endStage = 1;
}

// A page's recorder keeps what it records for the run's end: one recorded after that (by a destructor) waits for
// the run to be ended once more.
void noteRecordAfterEnd() {
    if (capture.started && capture.endStage == 3 && !capture.ending && !isCommandLine())
        capture.recordedAfterEnd = true;
}

bool isFatal(int type) {
    type &= E_ALL;
    return type == E_ERROR || type == E_PARSE || type == E_CORE_ERROR || type == E_COMPILE_ERROR ||
           type == E_USER_ERROR;
}

// A fatal error ends the run in the shutdown functions, after the application's, as a run with the recorder does:
// the hook goes in as the error is raised, before the engine bails out. One raised after the run ended (by a
// destructor) has it ended once more.
#if PHP_VERSION_ID >= 80100
void noticeError(int type, zend_string*, uint32_t, zend_string*) {
#else
void noticeError(int type, const char*, uint32_t, zend_string*) {
#endif
    if (!isFatal(type)) return;
    needEndHook();
    noteRecordAfterEnd();
}

// The error handler, as set_error_handler() puts one in for every kind of error. A run set up as the request starts
// finds none and saves nothing (restore_error_handler() with an empty stack leaves none, as popping the saved none
// would; each push costs the stack its first block); one set up later by plix_capture_start() keeps what is there.
void putInErrorHandler() {
    if (Z_TYPE(EG(user_error_handler)) != IS_UNDEF) {
        zend_stack_push(&EG(user_error_handlers_error_reporting), &EG(user_error_handler_error_reporting));
        zend_stack_push(&EG(user_error_handlers), &EG(user_error_handler));
    }
    ZVAL_STR_COPY(&EG(user_error_handler), errorHookName);
    EG(user_error_handler_error_reporting) = E_ALL;
}

// A run's name: a random prefix this process made at its first run, then its count of runs, so that naming a run
// costs no system call. A worker forked from a process that had made its prefix makes one of its own
// (pthread_atfork in the module's start), so no two processes count under one prefix.
constexpr std::size_t kRunPrefixLength = 12;
struct RunNames {
    bool made = false;
    char last[21] = {};  // the prefix and the count in hex, as the last run was named
};
RunNames runNames;

void forgetRunNames() { runNames.made = false; }

// Twenty hex digits and the end: empty when no random prefix could be made.
void nameRun(char (&name)[21]) {
    static constexpr char digits[] = "0123456789abcdef";
    char(&last)[21] = runNames.last;
    if (!runNames.made) {
        unsigned char random[kRunPrefixLength / 2];
        if (::getrandom(random, sizeof random, 0) != sizeof random) {
            name[0] = '\0';
            return;
        }
        for (std::size_t i = 0; i < sizeof random; ++i) {
            last[2 * i] = digits[random[i] >> 4];
            last[2 * i + 1] = digits[random[i] & 15];
        }
        std::memset(last + kRunPrefixLength, '0', sizeof last - 1 - kRunPrefixLength);
        last[sizeof last - 1] = '\0';
        runNames.made = true;
    }
    // One more run, counted in the name's own digits: past eight f's the count starts again at zero.
    for (std::size_t i = sizeof last - 2; i >= kRunPrefixLength; --i) {
        if (last[i] == 'f') {
            last[i] = '0';
            continue;
        }
        last[i] = last[i] == '9' ? 'a' : char(last[i] + 1);
        break;
    }
    std::memcpy(name, last, sizeof name);
}

void startCapture(const Configuration& configuration) {
    capture.started = true;
    capture.startedAt = nowSeconds();
    // The settings as the run starts: a run after the first of a read has them already.
    if (capture.settingsGeneration != configuration.generation) {
        std::copy(std::begin(configuration.settings), std::end(configuration.settings), std::begin(capture.settings));
        capture.settingsGeneration = configuration.generation;
    }
    if (!switchedOff(capture.settings[kWatchLogs])) putInErrorHandler();
    // The page learns which run it was (its navigation timing reads the header), so that Plix can match the
    // page's report with the fatal error this run reports. Added beside any the application sends.
    nameRun(capture.requestId);
    const char* root = nullptr;
    if (!isCommandLine()) {
        if (capture.requestId[0] != '\0' && !SG(headers_sent)) {
            static constexpr char start[] = "Server-Timing: plix-request;desc=\"";
            char header[sizeof start + sizeof capture.requestId];
            std::memcpy(header, start, sizeof start - 1);
            std::memcpy(header + sizeof start - 1, capture.requestId, sizeof capture.requestId - 1);
            header[sizeof header - 2] = '"';
            header[sizeof header - 1] = '\0';
            // The line is ours and well formed: added to the answer's headers as header() adds one, without its
            // parsing, unless the server interface wants to see each header as it is added.
            if (sapi_module.header_handler == nullptr) {
                sapi_header_struct added{estrndup(header, sizeof header - 1), sizeof header - 1};
                zend_llist_add_element(&SG(sapi_headers).headers, &added);
            } else {
                sapi_header_line line{};
                line.line = header;
                line.line_len = sizeof header - 1;
                // SAPI.h names the add operation once more as a macro of the same value.
                sapi_header_op(static_cast<sapi_header_op_enum>(SAPI_HEADER_ADD), &line);
            }
        }
        root =
            sapi_module.getenv != nullptr ? sapi_module.getenv("DOCUMENT_ROOT", sizeof "DOCUMENT_ROOT" - 1) : nullptr;
        if (root == nullptr) root = ::getenv("DOCUMENT_ROOT");
    }
    capture.applicationPending = isApplication(root);
}

// A site's page requests start its dev server: the loader hands the site to Plix when the site's marker,
// <base>/config/tessik/dev-ensure/<md5 of the site>, is missing or a minute old, and touches it. The other requests
// pay nothing for it, and nothing is looked at while the Studio is off: the time a look at the marker found is kept,
// and the marker is looked at again once that time is a minute old, or once plix.json changed, which Plix touches
// whenever it removes a marker (a site re-armed). A marker touched by another worker only makes this one look
// again. The site is the request's host in lower case, without its port and without a final ".test", as the Studio
// names its sessions.
constexpr time_t kDevEnsureRefresh = 60;
// Whether this request hands its site over; found as the request starts.
bool devEnsureDue = false;

// What the last look at a host's marker found, for the last few hosts a worker served (a worker serves one site
// again and again, or a few in turn, and the marker's name costs a digest).
struct MarkerLook {
    std::string host;  // as the request names it
    std::string path;  // empty for a host that names no site
    std::uint64_t generation = 0;  // the read of plix.json the marker was found fresh under; 0: look again
    time_t modified = 0;  // the marker's time then
};
constexpr std::size_t kMarkerLooks = 8;
MarkerLook markerLooks[kMarkerLooks];
std::size_t lastMarkerLook = 0;

std::string markerOf(const char* host) {
    if (*host == '\0' || *host == '[') return {};
    const std::string& configuration = configurationFile();
    std::string key(host);
    const size_t colon = key.rfind(':');
    if (colon != std::string::npos && colon + 1 < key.size() &&
        key.find_first_not_of("0123456789", colon + 1) == std::string::npos)
        key.resize(colon);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    constexpr std::string_view tld = ".test";
    if (key.size() > tld.size() && std::string_view(key).substr(key.size() - tld.size()) == tld)
        key.resize(key.size() - tld.size());
    if (key.empty()) return {};
    PHP_MD5_CTX context;
    unsigned char digest[16];
    char hex[33];
    PHP_MD5Init(&context);
    PHP_MD5Update(&context, key.data(), key.size());
    PHP_MD5Final(digest, &context);
    make_digest_ex(hex, digest, 16);
    return configuration.substr(0, configuration.find_last_of('/')) + "/tessik/dev-ensure/" + hex;
}

bool siteRequestDue(const Configuration* settings) {
    if (settings == nullptr || !settings->studio || isCommandLine() || sapi_module.getenv == nullptr) return false;
    const char* host = sapi_module.getenv("HTTP_HOST", sizeof "HTTP_HOST" - 1);
    if (host == nullptr) return false;
    if (markerLooks[lastMarkerLook].host != host) {
        const auto found = std::find_if(std::begin(markerLooks), std::end(markerLooks),
                                        [host](const MarkerLook& look) { return look.host == host; });
        if (found != std::end(markerLooks)) {
            lastMarkerLook = std::size_t(found - std::begin(markerLooks));
        } else {
            // The place after the one used last: the hosts a worker serves in turn keep theirs.
            lastMarkerLook = (lastMarkerLook + 1) % kMarkerLooks;
            markerLooks[lastMarkerLook] = MarkerLook{host, markerOf(host), 0, 0};
        }
    }
    MarkerLook* look = &markerLooks[lastMarkerLook];
    if (look->path.empty()) return false;
    const time_t now = std::time(nullptr);
    if (look->generation == settings->generation) {
        const time_t age = now - look->modified;
        if (age >= 0 && age < kDevEnsureRefresh) return false;
    }
    // Looked at by its path: the marker may have been replaced, or its folder moved, since.
    look->generation = 0;
    struct stat status {};
    if (::stat(look->path.c_str(), &status) != 0) return true;
    const time_t age = now - status.st_mtime;
    if (age < 0 || age >= kDevEnsureRefresh) return true;
    look->generation = settings->generation;
    look->modified = status.st_mtime;
    return false;
}

// The recorder's class name as the class table keys it (in lower case), its hash made once as the module starts.
zend_string* recorderClassKey = nullptr;

// The recorder's class when it is loaded.
zend_class_entry* recorderClass() {
    return static_cast<zend_class_entry*>(zend_hash_find_ptr(EG(class_table), recorderClassKey));
}

// PlixDumpLoader::name(...params) (the name in lower case) into result; false when there is no such method or it threw.
bool callRecorder(zend_class_entry* recorder, std::string_view name, zval* result, uint32_t count = 0,
                  zval* params = nullptr) {
    ZVAL_UNDEF(result);
    auto* method =
        static_cast<zend_function*>(zend_hash_str_find_ptr(&recorder->function_table, name.data(), name.size()));
    if (method == nullptr) return false;
    zend_call_known_function(method, nullptr, recorder, result, count, params, nullptr);
    return EG(exception) == nullptr;
}

// The recorder beside the loader, loaded as the loader's require does and handed the run the extension set up;
// null when it threw (the exception stands) or could not be loaded (the error was raised).
zend_class_entry* loadRecorder() {
    zend_class_entry* recorder = recorderClass();
    if (recorder == nullptr) {
        zend_string* file = zend_string_init(recorderPath.data(), recorderPath.size(), 0);
        zend_op_array* code = compile_filename(ZEND_REQUIRE, file);
        zend_string_release(file);
        if (code != nullptr) {
            zval ignored;
            ZVAL_UNDEF(&ignored);
            zend_execute(code, &ignored);
            zval_ptr_dtor(&ignored);
            destroy_op_array(code);
            efree(code);
        }
        if (EG(exception) == nullptr) recorder = recorderClass();
    }
    if (recorder == nullptr || EG(exception) != nullptr) return nullptr;
    if (capture.started && !capture.resumed) {
        capture.resumed = true;
        needEndHook();
        zval params[4], result;
        ZVAL_DOUBLE(&params[0], capture.startedAt);
        settingsArray(&params[1], capture.settings);
        if (capture.documentRoot != nullptr)
            ZVAL_STR_COPY(&params[2], capture.documentRoot);
        else
            ZVAL_NULL(&params[2]);
        if (capture.requestId[0] != '\0')
            ZVAL_STRING(&params[3], capture.requestId);
        else
            ZVAL_NULL(&params[3]);
        callRecorder(recorder, "resume", &result, 4, params);
        zval_ptr_dtor(&result);
        zval_ptr_dtor(&params[1]);
        zval_ptr_dtor(&params[2]);
        zval_ptr_dtor(&params[3]);
        if (EG(exception) != nullptr) return nullptr;
    }
    return recorder;
}

// A failure of the recorder in one of the run's hooks is its own: the application never sees it.
void dropRecorderFailure() {
    if (EG(exception) != nullptr && !zend_is_unwind_exit(EG(exception))) zend_clear_exception();
}

// PlixDumpLoader::dump($vars, $die); false when it threw (the exception stands) or could not be loaded (the error
// was raised).
bool recordDump(zval* vars, bool die) {
    noteRecordAfterEnd();
    zend_class_entry* recorder = loadRecorder();
    if (recorder == nullptr) return false;
    zval params[2], result;
    ZVAL_COPY_VALUE(&params[0], vars);
    ZVAL_BOOL(&params[1], die);
    callRecorder(recorder, "dump", &result, 2, params);
    zval_ptr_dtor(&result);
    return EG(exception) == nullptr;
}

// The arguments of a variadic call as one array: the positional ones, then those passed by name.
void collectArguments(zval* into, zval* args, uint32_t count, HashTable* named) {
    array_init_size(into, count + (named != nullptr ? zend_hash_num_elements(named) : 0));
    for (uint32_t i = 0; i < count; ++i) {
        Z_TRY_ADDREF(args[i]);
        zend_hash_next_index_insert_new(Z_ARRVAL_P(into), &args[i]);
    }
    if (named == nullptr) return;
    zend_string* key;
    zval* value;
    ZEND_HASH_FOREACH_STR_KEY_VAL(named, key, value) {
        Z_TRY_ADDREF_P(value);
        zend_hash_update(Z_ARRVAL_P(into), key, value);
    }
    ZEND_HASH_FOREACH_END();
}

}  // namespace

// dump(...$vars) and dd(...$vars), as the loader defines them: the values go to the recorder, which records them in
// a run it records and shows them where it does not; dump() returns its only argument, or all of them as an array;
// dd() then ends the run with status 1.
static void dumpOrDie(INTERNAL_FUNCTION_PARAMETERS, bool die) {
    zval* args = nullptr;
    uint32_t count = 0;
    HashTable* named = nullptr;
    ZEND_PARSE_PARAMETERS_START(0, -1)
    Z_PARAM_VARIADIC_WITH_NAMED(args, count, named)
    ZEND_PARSE_PARAMETERS_END();
    zval vars;
    collectArguments(&vars, args, count, named);
    if (!recordDump(&vars, die)) {
        zval_ptr_dtor(&vars);
        return;
    }
    if (die) {
        zval_ptr_dtor(&vars);
        EG(exit_status) = 1;
        zend_throw_unwind_exit();
        return;
    }
    // count($vars) === 1 ? $vars[0] : $vars, a single argument passed by name included.
    if (zend_hash_num_elements(Z_ARRVAL(vars)) == 1) {
        if (zval* only = zend_hash_index_find(Z_ARRVAL(vars), 0)) {
            RETVAL_COPY(only);
        } else {
            zend_error(E_WARNING, "Undefined array key 0");
        }
        zval_ptr_dtor(&vars);
        return;
    }
    RETVAL_ARR(Z_ARRVAL(vars));
}

// plix_dev_ensure_due(): whether this request hands its site to Plix (see siteRequestDue); false for a command.
PHP_FUNCTION(plix_dev_ensure_due) {
    ZEND_PARSE_PARAMETERS_NONE();
    RETURN_BOOL(devEnsureDue);
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_dev_ensure_due, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

// plix_capture_start(): sets this run up for recording, when the extension keeps the settings and capture is on for
// it, unless it is set up already (a page's run is, as it starts); the loader then wraps a framework application's
// bootstrap here. False when the recorder is to set the run up itself.
PHP_FUNCTION(plix_capture_start) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (!capture.started) {
        const Configuration* configuration = currentConfiguration();
        if (!capturesThisRun(configuration)) RETURN_FALSE;
        startCapture(*configuration);
    }
    if (capture.applicationPending) {
        capture.applicationPending = false;
        if (zend_class_entry* recorder = loadRecorder()) {
            zval result;
            callRecorder(recorder, "watchapplication", &result);
            zval_ptr_dtor(&result);
        }
        dropRecorderFailure();
    }
    RETURN_TRUE;
}

// plix_site_chosen(documentRoot): the site router's document root, for a run the extension set up, whose recorder
// then watches the site's application; false for a run it did not set up.
PHP_FUNCTION(plix_site_chosen) {
    zval* root;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_ZVAL(root)
    ZEND_PARSE_PARAMETERS_END();
    if (!capture.started) RETURN_FALSE;
    if (capture.documentRoot != nullptr) zend_string_release(capture.documentRoot);
    capture.documentRoot = Z_TYPE_P(root) == IS_STRING ? zend_string_copy(Z_STR_P(root)) : nullptr;
    if (recorderClass() != nullptr ||
        isApplication(capture.documentRoot != nullptr ? ZSTR_VAL(capture.documentRoot) : nullptr)) {
        if (zend_class_entry* recorder = loadRecorder()) {
            zval result;
            callRecorder(recorder, "sitechosen", &result, 1, root);
            zval_ptr_dtor(&result);
        }
        dropRecorderFailure();
    }
    RETURN_TRUE;
}

// The error handler of a run the extension set up: an error the run reports goes to the recorder, and the standard
// handling goes on as without it.
PHP_FUNCTION(plix_capture_error) {
    zend_long type;
    zval* params = nullptr;
    uint32_t count = 0;
    ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_LONG(type)
    Z_PARAM_VARIADIC('*', params, count)
    ZEND_PARSE_PARAMETERS_END();
    // No script runs before the modules started: nothing of ours is loaded while the engine starts the request.
    if (!capture.started || !PG(modules_activated) || (EG(error_reporting) & type) == 0) RETURN_FALSE;
    noteRecordAfterEnd();
    zend_class_entry* recorder = loadRecorder();
    // The type, the message, the file and the line, as the engine passes them.
    zval arguments[4], result;
    ZVAL_LONG(&arguments[0], type);
    const uint32_t passed = std::min(count, 3u);
    for (uint32_t i = 0; i < passed; ++i) ZVAL_COPY_VALUE(&arguments[i + 1], &params[i]);
    ZVAL_UNDEF(&result);
    if (recorder != nullptr && callRecorder(recorder, "onerror", &result, passed + 1, arguments)) {
        RETVAL_COPY_VALUE(&result);
    } else {
        zval_ptr_dtor(&result);
        RETVAL_FALSE;
    }
    dropRecorderFailure();
}

namespace {

// The run's end: handed to the recorder when there is one, or when the run ended in a fatal error, a server error or
// took long.
void endRun() {
    capture.endStage = 3;
    if (recorderClass() == nullptr) {
        const bool fatal = PG(last_error_message) != nullptr && isFatal(PG(last_error_type));
        const bool serverError = !isCommandLine() && SG(sapi_headers).http_response_code >= 500;
        if (!fatal && !serverError && nowSeconds() - capture.startedAt < quietRunSeconds) return;
    }
    if (zend_class_entry* recorder = loadRecorder()) {
        zval result;
        capture.ending = true;
        callRecorder(recorder, "finish", &result);
        capture.ending = false;
        zval_ptr_dtor(&result);
    }
    // What the recorder itself raised as it ended is no record of the page's.
    capture.recordedAfterEnd = false;
    dropRecorderFailure();
}

}  // namespace

// The shutdown hook of a run the extension set up: run first, it puts itself in again after the shutdown functions
// the application registered, so that their dumps come along; run then, it hands the run to the recorder when
// there is one, or when the run ended in a fatal error, a server error or took long.
PHP_FUNCTION(plix_capture_end) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (!capture.started) return;
    if (capture.endStage == 1) {
        capture.endStage = 2;
        // Put in again, it would be called next: with no shutdown function after it, the run ends here at once.
        if (BG(user_shutdown_function_names) != nullptr &&
            zend_hash_num_elements(BG(user_shutdown_function_names)) > capture.endHookPlace + 1) {
            appendEndHook();
            return;
        }
    }
    if (capture.endStage != 2) return;
    endRun();
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_capture_start, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_site_chosen, 0, 1, _IS_BOOL, 0)
ZEND_ARG_INFO(0, documentRoot)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_plix_capture_error, 0, 0, 1)
ZEND_ARG_INFO(0, type)
ZEND_ARG_VARIADIC_INFO(0, details)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_capture_end, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

PHP_FUNCTION(plix_dump) { dumpOrDie(INTERNAL_FUNCTION_PARAM_PASSTHRU, false); }
PHP_FUNCTION(plix_dd) { dumpOrDie(INTERNAL_FUNCTION_PARAM_PASSTHRU, true); }

ZEND_BEGIN_ARG_INFO_EX(arginfo_plix_dump, 0, 0, 0)
ZEND_ARG_VARIADIC_INFO(0, vars)
ZEND_END_ARG_INFO()

static const zend_function_entry plix_loader_functions[] = {
    ZEND_RAW_FENTRY("dump", ZEND_FN(plix_dump), arginfo_plix_dump, 0) ZEND_RAW_FENTRY(
        "dd", ZEND_FN(plix_dd), arginfo_plix_dump, 0) PHP_FE(plix_dev_ensure_due, arginfo_plix_dev_ensure_due)
        PHP_FE(plix_capture_start, arginfo_plix_capture_start) PHP_FE(plix_site_chosen, arginfo_plix_site_chosen)
            PHP_FE(plix_capture_error, arginfo_plix_capture_error) PHP_FE(plix_capture_end, arginfo_plix_capture_end)
                PHP_FE_END};

static const zend_function_entry plix_functions[] = {
    PHP_FE(plix_inject_cb, arginfo_plix_inject_cb) PHP_FE(plix_peer_is_own_user, arginfo_plix_peer_is_own_user)
        PHP_FE(plix_post, arginfo_plix_post) PHP_FE(plix_capture_switches, arginfo_plix_capture_switches)
            PHP_FE(plix_capture_settings, arginfo_plix_capture_settings) PHP_FE_END};

PHP_MINIT_FUNCTION(plix) {
    commandLine = std::strcmp(sapi_module.name, "cli") == 0 || std::strcmp(sapi_module.name, "phpdbg") == 0;
    ::pthread_atfork(nullptr, nullptr, forgetRunNames);
    // A number as is_numeric() reads one, not below zero; anything else keeps the recorder's figure.
    if (zval* quiet = cfg_get_entry("plix_quiet_run_ms", sizeof "plix_quiet_run_ms" - 1);
        quiet != nullptr && Z_TYPE_P(quiet) == IS_STRING) {
        zend_long whole = 0;
        double real = 0;
        const auto type = is_numeric_string(Z_STRVAL_P(quiet), Z_STRLEN_P(quiet), &whole, &real, false);
        const double milliseconds = type == IS_LONG ? double(whole) : type == IS_DOUBLE ? real : -1;
        if (milliseconds >= 0 && std::isfinite(milliseconds)) quietRunSeconds = milliseconds / 1000;
    }
    previousAstProcess = zend_ast_process;
    zend_ast_process = imjectcb_ast_process;
    // Only beside our loader: elsewhere dump() and dd() are the application's to define.
    const char* prepend = INI_STR("auto_prepend_file");
    if (namesTheLoader(prepend) && zend_hash_str_find_ptr(CG(function_table), "dump", 4) == nullptr &&
        zend_hash_str_find_ptr(CG(function_table), "dd", 2) == nullptr) {
        loaderPath = prepend;
        zval* own = cfg_get_entry("plix_auto_prepend_file", sizeof "plix_auto_prepend_file" - 1);
        ownPrependNamed = own != nullptr && (Z_TYPE_P(own) != IS_STRING || Z_STRLEN_P(own) > 0);
        // Beside the loader's real path, as PHP resolves the __DIR__ its require names: a loader linked from
        // elsewhere has its recorder there.
        char real[MAXPATHLEN];
        const std::string loader = ::realpath(loaderPath.c_str(), real) != nullptr ? std::string(real) : loaderPath;
        recorderPath = loader.substr(0, loader.find_last_of('/')) + "/dump-recorder.php";
        zend_register_functions(nullptr, plix_loader_functions, nullptr, type);
        endHook = static_cast<zend_function*>(
            zend_hash_str_find_ptr(CG(function_table), "plix_capture_end", sizeof "plix_capture_end" - 1));
        errorHookName = zend_string_init_interned("plix_capture_error", sizeof "plix_capture_error" - 1, 1);
        recorderClassKey = zend_string_init_interned("plixdumploader", sizeof "plixdumploader" - 1, 1);
        zend_observer_error_register(noticeError);
    }
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(plix) {
    // Hand the hook back only while it is still ours; a later extension may have chained onto it.
    if (zend_ast_process == imjectcb_ast_process) {
        zend_ast_process = previousAstProcess;
    }
    return SUCCESS;
}

// Every page pays for the loader; while it would do nothing the request runs without it. PHP reads the prepend
// setting only after the modules' request start, and it is put back before the settings of the request are reset.
// A page recorded with the settings the extension keeps is set up here (a command, which may be no script at all, by
// the loader).
PHP_RINIT_FUNCTION(plix) {
    devEnsureDue = false;
    if (loaderPath.empty()) return SUCCESS;
    const Configuration* configuration = currentConfiguration();
    devEnsureDue = siteRequestDue(configuration);
    if (PG(auto_prepend_file) == nullptr || std::string_view(PG(auto_prepend_file)) != loaderPath) return SUCCESS;
    if (!isCommandLine() && endHook != nullptr && capturesThisRun(configuration)) startCapture(*configuration);
    if (!devEnsureDue && loaderIdle(configuration)) {
        skippedPrepend = PG(auto_prepend_file);
        PG(auto_prepend_file) = nullptr;
    }
    return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(plix) {
    // Field by field: the settings are left for the next run's start to overwrite, a page with capture off pays
    // nothing here.
    if (capture.started) {
        // A run whose end no shutdown hook saw (none was needed, or the shutdown functions stopped before ours, or the
        // recorder was loaded after them) ends here, after the destructors, and so, once more, does one that ended in
        // the shutdown functions when a destructor recorded something since.
        if (capture.endStage != 3 || capture.recordedAfterEnd) {
            // The recorder may fail here as any PHP code may (a fatal error bails out): what follows still puts the
            // run and the loader's setting back for the worker's next request, and the later modules still end theirs.
            zend_try { endRun(); }
            zend_end_try();
            if (EG(exception) != nullptr) zend_clear_exception();
        }
        if (capture.documentRoot != nullptr) zend_string_release(capture.documentRoot);
        capture.documentRoot = nullptr;
        capture.started = capture.resumed = capture.applicationPending = capture.recordedAfterEnd = capture.ending =
            false;
        capture.endStage = 0;
    }
    if (skippedPrepend != nullptr) {
        PG(auto_prepend_file) = skippedPrepend;
        skippedPrepend = nullptr;
    }
    return SUCCESS;
}

PHP_MINFO_FUNCTION(plix) {
    php_info_print_table_start();
    php_info_print_table_header(2, "Plix support", "enabled");
    php_info_print_table_end();
}

extern "C" {

zend_module_entry plix_module_entry = {
    STANDARD_MODULE_HEADER,
    "plix",
    plix_functions,
    PHP_MINIT(plix),
    PHP_MSHUTDOWN(plix),
    PHP_RINIT(plix),
    PHP_RSHUTDOWN(plix),
    PHP_MINFO(plix),
    "1.0.0",
    STANDARD_MODULE_PROPERTIES,
};

}  // extern "C"

ZEND_GET_MODULE(plix)
