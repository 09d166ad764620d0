#pragma once
// What the mail-server companion does with one received message: it is kept in an unnamed file of the mail
// folder while it arrives (never several copies in memory), its attachments become files of the mail folder, and
// the mail record goes to the Plix application over its dumps socket, written out piece by piece. The application
// gets the mail, or the files made for it are removed again.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/MailModel.h"

namespace mailserver {

inline constexpr std::size_t maxMessage = std::size_t(64) << 20;

// A message as it arrives: appended to an unnamed file in the mail folder, then read back through a mapping.
class Spool {
public:
    static std::expected<Spool, std::string> create(const std::filesystem::path& folder);
    Spool(Spool&& other) noexcept;
    Spool& operator=(Spool&&) = delete;
    ~Spool();

    bool append(std::string_view bytes);
    std::size_t size() const { return size_; }
    // The whole message; valid while the spool lives.
    std::expected<std::string_view, std::string> contents();

private:
    explicit Spool(int fd) : fd_(fd) {}
    bool flush();
    int fd_ = -1;
    std::size_t size_ = 0;
    std::string pending_;
    void* map_ = nullptr;
};

// The mail folder and its size cap: the attachment files in it and the messages being received count.
class MailFolder {
public:
    MailFolder(std::filesystem::path folder, std::uintmax_t cap) : folder_(std::move(folder)), cap_(cap) {}
    const std::filesystem::path& path() const { return folder_; }
    std::uintmax_t cap() const { return cap_; }

    // Whether a new message may come in; otherwise the sentence that says why.
    std::optional<std::string> admit();
    // A message being received grew, or went; false when the folder would exceed its cap.
    bool grow(std::size_t bytes);
    void shrink(std::size_t bytes);
    std::string fullMessage() const;

private:
    std::uintmax_t scan();
    std::filesystem::path folder_;
    std::uintmax_t cap_;
    std::mutex mutex_;
    std::uintmax_t stored_ = 0;  // attachment files, as last counted
    std::uintmax_t incoming_ = 0;  // messages being received
};

struct Envelope {
    std::string sender;
    std::vector<std::string> recipients;
    std::string mailbox;  // the SMTP login, empty without one
};

enum class Outcome { delivered, unreachable, notOurs, tooLarge, storageFailed };

struct HandOver {
    Outcome outcome;
    std::string detail;  // for the log
};

// Where the application listens: its port and the dumps socket's token.
struct Application {
    int port = 2304;
    std::string token;
};

// What a record holds at most of a mail's headers and of each address list; the rest stays in the source.
inline constexpr std::size_t maxRecordHeaderBytes = 256 << 10;
inline constexpr std::size_t maxRecordAddresses = 1000;

// Parses the message, stores its attachments in a folder of their own and hands the record to the application;
// the attachments are removed again when it did not take the mail. A mail larger than plix::inlineMailLimit goes
// as files of that folder (see MailModel.h) named by a "mailFolder" message; smaller ones inside a "mail" message.
HandOver handOver(std::string_view raw, const Envelope& envelope, const std::filesystem::path& folder,
                  const Application& application);

// Where an attachment of that name goes in the mail's folder: its safe name, else the first of "1-name", "2-name" …
// (counting on from `counter`) that no file holds yet.
std::filesystem::path freeAttachmentPath(const std::filesystem::path& folder, std::string_view filename, int& counter);

// {"data":"<record>","folder":"<the mail's folder>","type":"mailFolder"}
std::string mailFolderMessage(const plix::CDMailModel& record, const std::filesystem::path& folder);

// A record's JSON text around its "raw" value, which is written separately from the spool.
struct RecordText {
    std::string head, tail;
};
RecordText recordText(plix::CDMailModel record);

// The text of the socket message for the record with `raw` as its raw text, given to the sink piece by piece; a
// sink that answers false stops it. The number of bytes it gave.
std::size_t writeMailMessage(const RecordText& record, std::string_view raw,
                             const std::function<bool(std::string_view)>& sink);

// The token file of the base folder above a mail folder <base>/Log/mail/.
std::filesystem::path tokenFileFor(const std::filesystem::path& mailFolder);
std::string readToken(const std::filesystem::path& mailFolder);

}  // namespace mailserver
