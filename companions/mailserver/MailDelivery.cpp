#include "companions/mailserver/MailDelivery.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "companions/mailserver/MailMessage.h"
#include "platform/net/SocketOwner.h"

namespace mailserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

fs::path freeAttachmentPath(const fs::path& folder, std::string_view filename, int& counter,
                            std::span<const std::string_view> reserved) {
    const std::string name = safeFileName(filename);
    fs::path file = folder / name;
    auto taken = [&](const fs::path& path) {
        return std::find(reserved.begin(), reserved.end(), path.filename().string()) != reserved.end() ||
               fs::exists(path);
    };
    // Another attachment may already hold the numbered name too ("1-x", "x", "x").
    while (taken(file)) file = folder / (std::to_string(++counter) + "-" + name);
    return file;
}

namespace {

constexpr std::size_t pieceSize = 256 << 10;

std::string uuid() {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(lock);
    std::uint64_t a = random(), b = random();
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x4000ULL;
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return text;
}

// "2025-01-31T10:20:30.123+0000" and the ISO form of the same moment.
std::pair<std::string, std::string> now() {
    auto clock = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
    int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char base[32], formatted[48], iso[48];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(formatted, sizeof formatted, "%s.%03d+0000", base, millis);
    std::snprintf(iso, sizeof iso, "%s.%03dZ", base, millis);
    return {formatted, iso};
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br>\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else
        return 0;
    if (at + n > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

// The body of a JSON string for `text`, handed to `emit` in pieces; ill-formed UTF-8 becomes U+FFFD.
template <typename Emit>
void escapeJson(std::string_view text, Emit&& emit) {
    static const char hex[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run not yet emitted
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        std::size_t n = c >= 0x80 ? sequenceLength(text, at) : 0;
        if (n) {
            at += n;
            continue;
        }
        if (at > plain) emit(text.substr(plain, at - plain));
        switch (c) {
        case '"': emit("\\\""); break;
        case '\\': emit("\\\\"); break;
        case '\n': emit("\\n"); break;
        case '\r': emit("\\r"); break;
        case '\t': emit("\\t"); break;
        case '\b': emit("\\b"); break;
        case '\f': emit("\\f"); break;
        default:
            if (c < 0x20) {
                const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                emit(std::string_view(code, sizeof code));
            } else {
                emit("\xEF\xBF\xBD");
            }
        }
        plain = ++at;
    }
    if (plain < text.size()) emit(text.substr(plain));
}

// Collects pieces and passes them on in large blocks.
struct Blocks {
    const std::function<bool(std::string_view)>& sink;
    std::string block;
    std::size_t total = 0;
    bool ok = true;

    void put(std::string_view piece) {
        total += piece.size();
        if (!ok) return;
        block.append(piece);
        if (block.size() >= pieceSize) flush();
    }
    void flush() {
        if (ok && !block.empty()) ok = sink(block);
        block.clear();
    }
};

// {"data":"<the record as a JSON string>","type":"mail"}, piece by piece: the raw text is escaped twice.
template <typename Emit>
void emitMailMessage(const RecordText& record, std::string_view raw, Emit&& emit) {
    auto twice = [&](std::string_view piece) { escapeJson(piece, emit); };
    emit("{\"data\":\"");
    escapeJson(record.head, emit);
    escapeJson(raw, twice);
    escapeJson(record.tail, emit);
    emit("\",\"type\":\"mail\"}");
}

plix::CDMailModel makeRecord(MailMessage& message, const Envelope& envelope, const std::string& key) {
    plix::CDMailModel mail;
    mail.id = "id_" + key;
    auto [formatted, iso] = now();
    mail.date = iso;
    mail.date_formatted = formatted;
    mail.subject = message.subject;
    mail.textAsHtml = escapeHtml(message.text);
    mail.text = std::move(message.text);
    mail.html = std::move(message.html);
    // The record is what the application holds of a mail: headers and addresses beyond these bounds stay in the
    // source only.
    auto bounded = [](const std::vector<Address>& list, std::vector<plix::CDMailAddressModel>& out) {
        for (std::size_t i = 0; i < list.size() && i < maxRecordAddresses; ++i)
            out.push_back({list[i].address, list[i].name});
    };
    bounded(message.to, mail.recipients);
    // A mail without To header (only Bcc, say) still names where it went.
    if (mail.recipients.empty())
        for (const auto& r : envelope.recipients) mail.recipients.push_back({r, ""});
    bounded(message.cc, mail.recipientsCC);
    bounded(message.from, mail.senders);
    if (mail.senders.empty() && !envelope.sender.empty()) mail.senders.push_back({envelope.sender, ""});
    std::size_t headerBytes = 0;
    for (const auto& [name, value] : message.headers) {
        if ((headerBytes += name.size() + value.size()) > maxRecordHeaderBytes) break;
        mail.headers.push_back({name, name + ": " + value});
    }
    // A message without Message-ID gets one, as a relay would add it; the stored id then stays ours.
    mail.messageId = message.messageId.empty() ? "<" + key + "@plix.mailserver>" : message.messageId;
    mail.mailbox = envelope.mailbox;
    return mail;
}

// A mail's own folder, readable by the user alone whatever the umask.
bool makeOwnFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if ((::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || ::chmod(folder.c_str(), 0700) != 0) {
        *error = "Could not create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool writeNewFile(const fs::path& file, std::string_view bytes, std::string* error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, pieceSize));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) *error = "Could not write " + file.string() + ": " + std::strerror(errno);
    return ok;
}

// The parts too large for the record become files of the mail's own folder; the record then carries them empty.
bool storeMailParts(plix::CDMailModel& mail, const fs::path& folder, std::uintmax_t& bytes, std::string* error) {
    const std::pair<std::string*, const char*> parts[] = {{&mail.html, plix::mailfiles::html},
                                                          {&mail.text, plix::mailfiles::text},
                                                          {&mail.textAsHtml, plix::mailfiles::textAsHtml}};
    for (const auto& [part, name] : parts) {
        if (part->size() <= plix::inlinePartLimit) continue;
        if (!writeNewFile(folder / name, *part, error)) return false;
        bytes += part->size();
        std::string().swap(*part);
    }
    return true;
}

// The names a large mail's folder keeps for its source and parts, which no attachment takes.
constexpr std::string_view mailFileNames[] = {plix::mailfiles::source, plix::mailfiles::html, plix::mailfiles::text,
                                              plix::mailfiles::textAsHtml};

// Writes each attachment into the mail's own folder (made on the first) as the message is read.
class AttachmentFiles final : public AttachmentSink {
public:
    AttachmentFiles(fs::path folder, std::span<const std::string_view> reserved)
        : folder_(std::move(folder)), reserved_(reserved) {}
    ~AttachmentFiles() override { closeFile(); }

    bool begin(const Attachment& attachment) override {
        if (!error_.empty() || (!made_ && !(made_ = makeOwnFolder(folder_, &error_)))) return false;
        const fs::path file = freeAttachmentPath(folder_, attachment.filename, counter_, reserved_);
        // The user's alone whatever the umask, as the mail's source is.
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return fail(file);
        records.push_back({attachment.filename, attachment.contentType, file.string(), "0"});
        written_ = 0;
        return true;
    }
    bool write(std::string_view bytes) override {
        for (std::size_t done = 0; fd_ >= 0 && done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(records.back().storedFilename);
            done += static_cast<std::size_t>(n);
        }
        written_ += bytes.size();
        return fd_ >= 0;
    }
    void end() override {
        if (fd_ < 0) return;
        if (!closeFile()) {
            fail(records.back().storedFilename);
            return;
        }
        records.back().size = std::to_string(written_);
        bytes += written_;
    }
    void discard() override {
        closeFile();
        for (const auto& record : records) ::unlink(record.storedFilename.c_str());
        records.clear();
        bytes = 0;
    }
    const std::string& error() const { return error_; }

    std::vector<plix::CDMailAttachmentModel> records;
    std::uintmax_t bytes = 0;

private:
    bool closeFile() {
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    bool fail(const fs::path& file) {
        if (error_.empty()) error_ = "Could not write " + file.string() + ": " + std::strerror(errno);
        closeFile();
        return false;
    }

    fs::path folder_;
    std::span<const std::string_view> reserved_;
    bool made_ = false;
    int counter_ = 0;
    int fd_ = -1;
    std::size_t written_ = 0;
    std::string error_;
};

// Runs one asynchronous operation to its end, or cuts it off after the deadline.
template <typename Initiate>
boost::system::error_code awaitOperation(asio::io_context& ioc, beast::tcp_stream& stream, Initiate&& initiate) {
    boost::system::error_code result = asio::error::would_block;
    stream.expires_after(std::chrono::seconds(30));
    initiate([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
}

// A hand-over connection to the application's dumps socket (see plix::mailHandOverName), kept between mails so
// that a burst pays one handshake.
struct Link {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    Application application;
};

bool sameApplication(const Application& a, const Application& b) {
    return a.port == b.port && a.token == b.token && a.tokenFile == b.tokenFile;
}

std::string readTokenFile(const fs::path& file) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

HandOver unreachable(const std::string& where, const boost::system::error_code& ec) {
    return {Outcome::unreachable, "Could not hand the mail to Plix at " + where + ": " + ec.message()};
}

// Connects (only to a listener of this user) and opens the hand-over socket.
std::variant<std::unique_ptr<Link>, HandOver> openLink(const Application& application, const std::string& where) {
    auto link = std::make_unique<Link>();
    link->application = application;
    auto& stream = beast::get_lowest_layer(link->ws);
    boost::system::error_code ec;
    stream.socket().connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(application.port)), ec);
    if (ec) return unreachable(where, ec);
    // The token and the mail go only to a server of this user: another one may have taken the port first.
    if (!platform::net::connectedServerIsOwnUser(stream.socket().native_handle()))
        return HandOver{Outcome::notOurs,
                        "Not handing the mail to " + where + ": the server listening there belongs to another user"};
    // Nothing of the mail waits for the acknowledgement of what went before it.
    stream.socket().set_option(tcp::no_delay(true), ec);
    const std::string token = application.tokenFile.empty() ? application.token : readTokenFile(application.tokenFile);
    const std::string target = "/ws?token=" + token + "&" + plix::mailHandOverName + "=" + plix::mailHandOverValue;
    if ((ec = awaitOperation(link->ioc, stream,
                             [&](auto handler) { link->ws.async_handshake(where, target, handler); })))
        return unreachable(where, ec);
    link->ws.text(true);
    return link;
}

// Whether the kept link still looks open: the application sends nothing unasked but its pings and its close,
// so anything to read (or its end) means it is going.
bool looksOpen(Link& link) {
    pollfd poll{beast::get_lowest_layer(link.ws).socket().native_handle(), POLLIN, 0};
    return ::poll(&poll, 1, 0) == 0;
}

// The links not in use, at most a few: one per SMTP connection handing over at the same moment.
std::mutex idleLinksLock;
std::vector<std::unique_ptr<Link>> idleLinks;
constexpr std::size_t maxIdleLinks = 4;

std::unique_ptr<Link> takeIdleLink(const Application& application) {
    std::lock_guard guard(idleLinksLock);
    while (!idleLinks.empty()) {
        std::unique_ptr<Link> link = std::move(idleLinks.back());
        idleLinks.pop_back();
        if (sameApplication(link->application, application) && looksOpen(*link)) return link;
    }
    return nullptr;
}

void keepLink(std::unique_ptr<Link> link) {
    std::lock_guard guard(idleLinksLock);
    if (idleLinks.size() < maxIdleLinks) idleLinks.push_back(std::move(link));
}

// One text message in one frame, then the application's answer once it stored the mail (`stored`) or could not.
// `written` tells that the whole message went.
boost::system::error_code deliver(Link& link, const std::string& message, bool& stored, bool& written) {
    auto& stream = beast::get_lowest_layer(link.ws);
    boost::system::error_code ec =
        awaitOperation(link.ioc, stream, [&](auto handler) { link.ws.async_write(asio::buffer(message), handler); });
    if (ec) return ec;
    written = true;
    // Anything else the application sent first is passed over.
    for (beast::flat_buffer answer;; answer.clear()) {
        if ((ec = awaitOperation(link.ioc, stream, [&](auto handler) { link.ws.async_read(answer, handler); })))
            return ec;
        const std::string text = beast::buffers_to_string(answer.data());
        if (text == plix::mailTakenAnswer || text == plix::mailNotStoredAnswer) {
            stored = text == plix::mailTakenAnswer;
            return {};
        }
    }
}

// Hands one message to the application over a kept link, else a new one. A kept link that fails before the answer
// was closed by the application meanwhile (it answers every message it reads): the message goes once more on a new
// link, marked as sent again: the application then stores it only when no mail of its record's id is stored. One
// `again` from the start repeats a hand-over whose answer was lost before.
HandOver sendMessage(const Application& application, std::string message, bool again) {
    const std::string where = "127.0.0.1:" + std::to_string(application.port);
    const auto markAgain = [&] {
        if (!std::exchange(again, true)) message.insert(1, R"("again":true,)");  // {"again":true,"data":…}
    };
    if (again) {
        again = false;
        markAgain();
    }
    bool written = false;
    for (std::unique_ptr<Link> kept = takeIdleLink(application);; kept.reset()) {
        const bool fresh = !kept;
        if (fresh) {
            auto opened = openLink(application, where);
            if (auto* failed = std::get_if<HandOver>(&opened)) {
                failed->answerLost = written;
                return *failed;
            }
            kept = std::move(std::get<std::unique_ptr<Link>>(opened));
        }
        bool stored = false;
        const boost::system::error_code ec = deliver(*kept, message, stored, written);
        if (!ec) {
            keepLink(std::move(kept));
            if (!stored) return {Outcome::storageFailed, "Plix could not store the mail (see its log)"};
            return {Outcome::delivered, {}};
        }
        if (fresh) {
            HandOver lost = unreachable(where, ec);
            lost.answerLost = written;
            return lost;
        }
        markAgain();
    }
}

HandOver sendRecord(const RecordText& record, std::string_view raw, const Application& application, bool again) {
    // Gathered in one pass: a mail of this size goes inside its message, which stays well under the frame limit
    // unless nearly every byte needs escaping twice.
    std::string message;
    message.reserve(record.head.size() + record.tail.size() + raw.size() + raw.size() / 8 + 64);
    writeMailMessage(record, raw, [&](std::string_view piece) {
        message.append(piece);
        return message.size() <= plix::mailFrameLimit;
    });
    if (message.size() > plix::mailFrameLimit)
        return {Outcome::tooLarge, "The mail is too large for Plix: its record takes more than " +
                                       std::to_string(plix::mailFrameLimit) + " bytes"};
    return sendMessage(application, std::move(message), again);
}

}  // namespace

std::string mailFolderMessage(const plix::CDMailModel& record, const fs::path& folder) {
    nlohmann::ordered_json message;
    message["data"] = record.encoded();
    message["folder"] = folder.string();
    message["type"] = "mailFolder";
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

HandOver sendFolder(const plix::CDMailModel& record, const fs::path& folder, const Application& application,
                    bool again) {
    const std::string message = mailFolderMessage(record, folder);
    if (message.size() > plix::mailFrameLimit)
        return {Outcome::tooLarge,
                "The mail is too large for Plix: its record takes " + std::to_string(message.size()) + " bytes"};
    return sendMessage(application, std::move(message), again);
}

}  // namespace

Spool::Spool(Spool&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      named_(other.named_),
      size_(other.size_),
      pending_(std::move(other.pending_)),
      map_(std::exchange(other.map_, nullptr)) {}

Spool::~Spool() {
    if (map_) ::munmap(map_, size_);
    if (fd_ >= 0) ::close(fd_);
}

// The message outgrew memory: the unnamed file takes what came so far.
bool Spool::spill() {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string pattern = (folder_ / ".incoming-XXXXXX").string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(pattern.c_str());
        named_ = true;
    }
    return fd_ >= 0 && flush();
}

bool Spool::flush() {
    for (std::size_t written = 0; written < pending_.size();) {
        ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
}

bool Spool::append(std::string_view bytes) {
    pending_.append(bytes);
    size_ += bytes.size();
    if (fd_ < 0) return size_ <= plix::inlineMailLimit || spill();
    return pending_.size() < pieceSize || flush();
}

std::expected<std::string_view, std::string> Spool::contents() {
    if (fd_ < 0) return std::string_view(pending_);
    if (!flush()) return std::unexpected(std::string("Could not write the message: ") + std::strerror(errno));
    if (size_ == 0) return std::string_view();
    if (!map_) {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map == MAP_FAILED)
            return std::unexpected(std::string("Could not read the message back: ") + std::strerror(errno));
        map_ = map;
    }
    return std::string_view(static_cast<const char*>(map_), size_);
}

bool Spool::keepAs(const fs::path& file, std::string* error) {
    if (fd_ >= 0 && !named_ && flush()) {
        // An unnamed file is linked through its descriptor's entry in /proc: no copy of a large message.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    }
    auto raw = contents();
    if (!raw) {
        *error = raw.error();
        return false;
    }
    return writeNewFile(file, *raw, error);
}

std::uintmax_t MailFolder::scan() {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const std::uintmax_t size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

std::optional<std::string> MailFolder::admit() {
    const auto now = std::chrono::steady_clock::now();
    bool recount;
    {
        std::lock_guard guard(mutex_);
        recount = !everCounted_ || now - counted_ >= recount_ || stored_ + incoming_ >= cap_;
    }
    // A full verdict is always a fresh count: the application may have deleted mails meanwhile.
    if (recount) {
        const std::uintmax_t stored = scan();
        std::lock_guard guard(mutex_);
        stored_ = stored;
        counted_ = now;
        everCounted_ = true;
    }
    std::lock_guard guard(mutex_);
    if (stored_ + incoming_ < cap_) return std::nullopt;
    return fullMessage();
}

void MailFolder::stored(std::uintmax_t bytes) {
    std::lock_guard guard(mutex_);
    stored_ += bytes;
}

bool MailFolder::grow(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    incoming_ += bytes;
    return stored_ + incoming_ <= cap_;
}

void MailFolder::shrink(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    incoming_ -= std::min<std::uintmax_t>(incoming_, bytes);
}

std::string MailFolder::fullMessage() const {
    return "The mail folder " + folder_.string() + " is full (" + std::to_string(cap_ >> 20) +
           " MiB); delete mails in Plix to make room";
}

RecordText recordText(plix::CDMailModel record) {
    static const std::string standIn = "plix-raw-" + uuid();
    record.raw = standIn;
    const std::string encoded = record.encoded();
    // Keys are unique and other values' quotes are escaped, so only the raw value itself matches.
    const std::string marker = "\"raw\":\"" + standIn + "\"";
    const std::size_t at = encoded.find(marker);
    return {encoded.substr(0, at + 7), encoded.substr(at + marker.size() - 1)};
}

std::size_t writeMailMessage(const RecordText& record, std::string_view raw,
                             const std::function<bool(std::string_view)>& sink) {
    Blocks out{sink, {}, 0, true};
    emitMailMessage(record, raw, [&](std::string_view piece) { out.put(piece); });
    out.flush();
    return out.total;
}

fs::path tokenFileFor(const fs::path& mailFolder) {
    // <base>/Log/mail/ -> <base>
    fs::path base = mailFolder.lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    return base.parent_path().parent_path() / "config" / "studio-auth" / "dumps-token";
}

std::string readToken(const fs::path& mailFolder) { return readTokenFile(tokenFileFor(mailFolder)); }

namespace {

// The hand-overs whose answer was lost, one file each in the mail folder's ".unanswered": named
// "<digest>-<key>", it holds the envelope's line, then the message unless the mail's folder holds its source.
struct Unanswered {
    fs::path entry;
    std::string key;
};

std::string envelopeLine(const Envelope& envelope) {
    return nlohmann::json{
        {"sender", envelope.sender}, {"recipients", envelope.recipients}, {"mailbox", envelope.mailbox}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string digestOf(std::string_view line, std::string_view raw) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::string_view part : {line, std::string_view("\n"), raw})
        for (const unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sender retries within hours; a note older than this waits for a retry that will not come.
constexpr auto unansweredLifetime = std::chrono::hours(24);

// Notes past their lifetime go, and those whose mail's source (kept in its folder) is gone with it: the user
// deleted that mail. Only the note goes: a mail the application stored keeps its files.
void expireUnanswered(const fs::path& folder, const std::vector<fs::path>& notes) {
    const auto oldest = fs::file_time_type::clock::now() - unansweredLifetime;
    for (const fs::path& note : notes) {
        std::error_code ec;
        const auto written = fs::last_write_time(note, ec);
        bool expired = !ec && written < oldest;
        if (!expired) {
            const std::string name = note.filename().string();
            const std::string noted = readWhole(note);
            const std::size_t dash = name.find('-');
            expired = dash != std::string::npos && !noted.empty() && noted.find('\n') == noted.size() - 1 &&
                      !fs::exists(folder / name.substr(dash + 1) / plix::mailfiles::source, ec);
        }
        if (expired) fs::remove(note, ec);
    }
}

// The earlier hand-over of the very same mail whose answer was lost, if there is one. Only looked for while some
// answer is missing, so that no other mail pays for its digest.
Unanswered findUnanswered(const fs::path& folder, std::string_view line, std::string_view raw) {
    const fs::path entries = folder / ".unanswered";
    std::error_code ec;
    if (!fs::is_directory(entries, ec) || fs::is_empty(entries, ec)) return {};
    std::vector<fs::path> notes;
    for (const auto& entry : fs::directory_iterator(entries, ec))
        if (entry.is_regular_file(ec)) notes.push_back(entry.path());
    expireUnanswered(folder, notes);
    const std::string digest = digestOf(line, raw) + "-";
    for (const fs::path& note : notes) {
        const std::string name = note.filename().string();
        if (!name.starts_with(digest) || !fs::exists(note, ec)) continue;
        const std::string key = name.substr(digest.size());
        const std::string noted = readWhole(note);
        const std::size_t end = noted.find('\n');
        if (end == std::string::npos || std::string_view(noted).substr(0, end) != line) continue;
        const std::string_view rest = std::string_view(noted).substr(end + 1);
        if (rest.empty() ? readWhole(folder / key / plix::mailfiles::source) == raw : rest == raw) return {note, key};
    }
    return {};
}

void noteUnanswered(const fs::path& folder, const std::string& key, std::string_view line, std::string_view raw,
                    bool sourceInFolder) {
    std::string error;
    if (!makeOwnFolder(folder / ".unanswered", &error)) return;
    std::string noted(line);
    noted += '\n';
    if (!sourceInFolder) noted += raw;
    (void)writeNewFile(folder / ".unanswered" / (digestOf(line, raw) + "-" + key), noted, &error);
}

HandOver handOverMessage(std::string_view raw, Spool* spool, const Envelope& envelope, const fs::path& folder,
                         const Application& application) {
    const std::string line = envelopeLine(envelope);
    const Unanswered earlier = findUnanswered(folder, line, raw);
    const bool again = !earlier.key.empty();
    const std::string key = again ? earlier.key : uuid();
    const fs::path own = folder / key;
    // The folder of the earlier hand-over may be a stored mail's: it stays as it is, and this one is built beside
    // it from the same bytes, into the same names, then goes.
    std::error_code ignored;
    const bool beside = again && fs::exists(own, ignored);
    const fs::path built = beside ? folder / ".unanswered" / (key + ".again") : own;
    if (beside) fs::remove_all(built, ignored);
    // The source is in the folder first, so no attachment takes its name.
    const bool asFolder = raw.size() > plix::inlineMailLimit;
    std::string error;
    HandOver result;
    auto keepSource = [&] {
        if (!makeOwnFolder(built, &error)) return false;
        const fs::path source = built / plix::mailfiles::source;
        return spool ? spool->keepAs(source, &error) : writeNewFile(source, raw, &error);
    };
    if (asFolder && !keepSource()) {
        result = {Outcome::storageFailed, error};
    } else {
        AttachmentFiles files(
            built, asFolder ? std::span<const std::string_view>(mailFileNames) : std::span<const std::string_view>());
        MailMessage message = MailMessage::parse(raw, &files);
        plix::CDMailModel record = makeRecord(message, envelope, key);
        record.attachments = std::move(files.records);
        if (beside)
            for (auto& attachment : record.attachments)
                attachment.storedFilename = (own / fs::path(attachment.storedFilename).filename()).string();
        std::uintmax_t bytes = files.bytes + (asFolder ? raw.size() : 0);
        if (!files.error().empty())
            result = {Outcome::storageFailed, files.error()};
        else if (asFolder && !storeMailParts(record, built, bytes, &error))
            result = {Outcome::storageFailed, error};
        else if (asFolder)
            result = sendFolder(record, own, application, again);
        else
            result = sendRecord(recordText(std::move(record)), raw, application, again);
        result.storedBytes = beside ? 0 : bytes;
    }
    if (beside) fs::remove_all(built, ignored);
    if (result.outcome == Outcome::delivered) {
        if (again) fs::remove(earlier.entry, ignored);
    } else if (result.answerLost || again) {
        // Whether the application stored it is not known: its files stay for the record that may name them.
        if (!again) noteUnanswered(folder, key, line, raw, asFolder);
    } else {
        fs::remove_all(own, ignored);
        result.storedBytes = 0;
    }
    return result;
}

}  // namespace

HandOver handOver(std::string_view raw, const Envelope& envelope, const fs::path& folder,
                  const Application& application) {
    return handOverMessage(raw, nullptr, envelope, folder, application);
}

HandOver handOver(Spool& spool, const Envelope& envelope, const fs::path& folder, const Application& application) {
    auto raw = spool.contents();
    if (!raw) return {Outcome::storageFailed, raw.error()};
    return handOverMessage(*raw, &spool, envelope, folder, application);
}

}  // namespace mailserver
