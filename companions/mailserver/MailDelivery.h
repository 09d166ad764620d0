#pragma once
// What the mail-server companion does with one received message: it is kept in an unnamed file of the mail
// folder while it arrives (never several copies in memory), its attachments become files of the mail folder, and
// the mail record goes to the Plix application over its dumps socket, written out piece by piece. The application
// gets the mail, or the files made for it are removed again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/MailModel.h"

namespace mailserver {

inline constexpr std::size_t maxMessage = std::size_t(64) << 20;

// A message as it arrives: in memory while it is small enough to go inside a socket message (see
// plix::inlineMailLimit), past that in an unnamed file of the mail folder, read back through a mapping.
class Spool {
public:
    // Nothing is made until the message outgrows memory.
    static Spool create(const std::filesystem::path& folder) { return Spool(folder); }
    Spool(Spool&& other) noexcept;
    Spool& operator=(Spool&&) = delete;
    ~Spool();

    // False when the file could not be made or written (errno says why).
    bool append(std::string_view bytes);
    std::size_t size() const { return size_; }
    // The whole message; valid while the spool lives.
    std::expected<std::string_view, std::string> contents();
    // The message as a new file of the user's alone: the unnamed file given that name where it can be, else
    // written there.
    bool keepAs(const std::filesystem::path& file, std::string* error);

private:
    explicit Spool(std::filesystem::path folder) : folder_(std::move(folder)) {}
    bool spill();
    bool flush();
    std::filesystem::path folder_;
    int fd_ = -1;
    bool named_ = false;  // a named file unlinked at once, which cannot be linked again
    std::size_t size_ = 0;
    std::string pending_;
    void* map_ = nullptr;
};

// The mail folder and its size cap: the attachment files in it and the messages being received count.
class MailFolder {
public:
    // The folder is walked again at most once per `recount`: a burst of mails then costs no walk each.
    MailFolder(std::filesystem::path folder, std::uintmax_t cap,
               std::chrono::milliseconds recount = std::chrono::seconds(1))
        : folder_(std::move(folder)), cap_(cap), recount_(recount) {}
    const std::filesystem::path& path() const { return folder_; }
    std::uintmax_t cap() const { return cap_; }

    // Whether a new message may come in; otherwise the sentence that says why.
    std::optional<std::string> admit();
    // A message being received grew, or went; false when the folder would exceed its cap.
    bool grow(std::size_t bytes);
    void shrink(std::size_t bytes);
    // Files of a delivered mail, counted until the next walk sees them.
    void stored(std::uintmax_t bytes);
    std::string fullMessage() const;

private:
    std::uintmax_t scan();
    std::filesystem::path folder_;
    std::uintmax_t cap_;
    std::chrono::milliseconds recount_;
    std::chrono::steady_clock::time_point counted_{};
    bool everCounted_ = false;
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
    std::uintmax_t storedBytes = 0;  // the files made for the mail in the mail folder
    // The mail went to the application whole but no answer came (it ended meanwhile): it may be stored.
    bool answerLost = false;
};

// Where the application listens: its port and the dumps socket's token, or the file it is read from each time a
// connection is opened (the application writes a new one when it starts).
struct Application {
    int port = 2304;
    std::string token;
    std::filesystem::path tokenFile = {};
};

// What a record holds at most of a mail's headers and of each address list; the rest stays in the source.
inline constexpr std::size_t maxRecordHeaderBytes = 256 << 10;
inline constexpr std::size_t maxRecordAddresses = 1000;

// Parses the message, stores its attachments in a folder of their own and hands the record to the application;
// the attachments are removed again when it did not take the mail. A mail whose answer was lost keeps its files
// and is noted in the mail folder's ".unanswered": the same mail handed over again (the sender's retry) goes with
// the first one's id, marked as sent again, so that the application stores it once. A note waits a day for that retry,
// less when its mail's folder is gone; the mail's files stay. A mail larger than plix::inlineMailLimit goes
// as files of that folder (see MailModel.h) named by a "mailFolder" message; smaller ones inside a "mail" message.
HandOver handOver(std::string_view raw, const Envelope& envelope, const std::filesystem::path& folder,
                  const Application& application);
// The same for a received message, whose unnamed file becomes a large mail's source.
HandOver handOver(Spool& spool, const Envelope& envelope, const std::filesystem::path& folder,
                  const Application& application);

// Where an attachment of that name goes in the mail's folder: its safe name, else the first of "1-name", "2-name" …
// (counting on from `counter`) that no file holds yet and that is none of the `reserved` names.
std::filesystem::path freeAttachmentPath(const std::filesystem::path& folder, std::string_view filename, int& counter,
                                         std::span<const std::string_view> reserved = {});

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
