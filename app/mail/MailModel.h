#pragma once
// The record of one caught mail as the mail-server companion sends it over the dumps socket. Every key is
// required with its JSON type; a record that lacks one is refused whole. Plain standard types, so the decoder can
// be fuzzed on its own.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plix {

// The largest message the dumps socket takes; the companion refuses a mail whose message would be larger rather
// than see it dropped.
inline constexpr std::size_t mailFrameLimit = std::size_t(128) << 20;

// The companion hands mails over on a dumps socket opened with "handover=mail" in its query, kept between mails,
// one mail at a time; the application pushes nothing to it and answers each message it read with the first text
// once the mail is committed in its store, with the second when the message holds no mail it can store. A message
// the companion sends again on a new socket (the first one's answer was lost) starts {"again":true,… and its mail
// is stored only when none of its id is.
inline constexpr const char* mailHandOverName = "handover";
inline constexpr const char* mailHandOverValue = "mail";
inline constexpr std::string_view mailTakenAnswer = R"({"type":"taken"})";
inline constexpr std::string_view mailNotStoredAnswer = R"({"type":"notStored"})";

// A mail whose source is larger than this is handed over as a folder of the mail folder rather than inside the
// socket message: the application then holds only the record, never the source. The folder is the user's alone
// (0700, files 0600) and holds the source and every part too large for the record, in files of these names.
inline constexpr std::size_t inlineMailLimit = std::size_t(1) << 20;
inline constexpr std::size_t inlinePartLimit = std::size_t(256) << 10;
namespace mailfiles {
inline constexpr const char* source = "message.eml";
inline constexpr const char* html = "body.html";
inline constexpr const char* text = "body.txt";
inline constexpr const char* textAsHtml = "body-text.html";
}  // namespace mailfiles

struct CDMailAddressModel {
    std::string address, name;
    bool operator==(const CDMailAddressModel&) const = default;
};

struct CDMailHeaderModel {
    std::string key, line;
    bool operator==(const CDMailHeaderModel&) const = default;
};

struct CDMailAttachmentModel {
    std::string filename, contentType, storedFilename, size;  // size: decimal text
    bool operator==(const CDMailAttachmentModel&) const = default;
};

struct CDMailModel {
    std::string id, date, date_formatted, subject, html, text, textAsHtml, raw;
    std::vector<CDMailAddressModel> recipients, recipientsCC, senders;
    std::vector<CDMailHeaderModel> headers;
    std::vector<CDMailAttachmentModel> attachments;
    std::string mailbox, messageId;
    bool operator==(const CDMailModel&) const = default;

    // The error names the first key that is missing or of the wrong type.
    static std::expected<CDMailModel, std::string> decode(std::string_view json);
    // The JSON text the companion writes.
    std::string encoded() const;
};

}  // namespace plix
