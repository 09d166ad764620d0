#pragma once
// The parts of a received message that the Plix mail record carries: headers (unfolded, encoded words decoded),
// addresses, the text and HTML bodies and the attachments, read through nested multipart bodies with base64 and
// quoted-printable transfer encodings. Bounded: nesting stops at a fixed depth, and a message with more parts or
// part bytes than a mail of a site holds keeps no parts, only a note in its text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailserver {

// What one message may hold before it is kept only as its source: a mail of thousands of parts is not a mail a
// site means to send, and each part would become a file.
inline constexpr std::size_t maxMailParts = 512;
inline constexpr std::size_t maxMailPartBytes = std::size_t(64) << 20;

struct Address {
    std::string address, name;
};

struct Attachment {
    std::string filename, contentType;
    std::string bytes;
};

// Takes each attachment's decoded bytes in pieces as the message is read, instead of the message holding them, so
// that a large attachment is never whole in memory.
class AttachmentSink {
public:
    virtual ~AttachmentSink() = default;
    // An attachment begins (its bytes still empty); they follow in `write`, then `end`. A sink that answers false
    // is given nothing more of that attachment.
    virtual bool begin(const Attachment& attachment) = 0;
    virtual bool write(std::string_view bytes) = 0;
    virtual void end() = 0;
    // The message keeps no parts after all (see keptAsSource): what the sink kept goes.
    virtual void discard() = 0;
};

struct MailMessage {
    std::vector<std::pair<std::string, std::string>> headers;  // name as written, value unfolded and decoded
    std::string subject, messageId, text, html;
    std::vector<Address> to, cc, from;
    std::vector<Attachment> attachments;
    bool keptAsSource = false;  // over the bounds: the text is the note, the raw source is all there is

    // With a sink, the attachments listed carry no bytes: the sink got them.
    static MailMessage parse(std::string_view raw, AttachmentSink* sink = nullptr);
};

// "Name <a@b>, c@d, e@f (Name)" into addresses; groups are tolerated, a comment names an address without a name.
std::vector<Address> parseAddressList(std::string_view value);
// RFC 2047 words (B and Q, in any character set) in a header value.
std::string decodeEncodedWords(std::string_view value);
std::string decodeBase64(std::string_view text);
std::string decodeQuotedPrintable(std::string_view text);
// A file name that stays inside its folder.
std::string safeFileName(std::string_view name);

}  // namespace mailserver
