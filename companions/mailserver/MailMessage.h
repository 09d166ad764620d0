#pragma once
// The parts of a received message that the Plix mail record carries: headers (unfolded, encoded words decoded),
// addresses, the text and HTML bodies and the attachments, read through nested multipart bodies with base64 and
// quoted-printable transfer encodings. Bounded: nesting stops at a fixed depth.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailserver {

struct Address {
    std::string address, name;
};

struct Attachment {
    std::string filename, contentType;
    std::string bytes;
};

struct MailMessage {
    std::vector<std::pair<std::string, std::string>> headers;  // name as written, value unfolded and decoded
    std::string subject, messageId, text, html;
    std::vector<Address> to, cc, from;
    std::vector<Attachment> attachments;

    static MailMessage parse(std::string_view raw);
};

// "Name <a@b>, c@d" into addresses; groups and comments are tolerated.
std::vector<Address> parseAddressList(std::string_view value);
// RFC 2047 words (B and Q, UTF-8 or Latin-1) in a header value.
std::string decodeEncodedWords(std::string_view value);
std::string decodeBase64(std::string_view text);
std::string decodeQuotedPrintable(std::string_view text);
// A file name that stays inside its folder.
std::string safeFileName(std::string_view name);

}  // namespace mailserver
