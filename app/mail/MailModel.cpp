/*
 * Converts a mail record to JSON text and back. Decoding runs the parser's events through
 * RecordReader, which writes straight into the model and notes for each top-level key whether its
 * value was acceptable; the verdict is read only after the parse has ended. The reader finds its
 * place by nesting depth: 1 is the record, 2 a list, 3 an element of a list, 4 something nested in
 * an element's field. Encoding builds an ordinary JSON tree and dumps it.
 */
#include "app/mail/MailModel.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <span>

#include "platform/json/BoundedParse.h"

namespace plix {
namespace {

using Json = nlohmann::json;

// The record read in one pass over its text, each string moved into its place: a burst of mails builds no tree
// of each. Keys the record does not know are passed over; of a key given twice the last value holds, as in a tree.
class RecordReader {
public:
    explicit RecordReader(CDMailModel& mail) : mail_(mail) {}

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(Json::number_integer_t) { return scalar(); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(); }
    bool number_float(Json::number_float_t, const std::string&) { return scalar(); }
    bool binary(Json::binary_t&) { return scalar(); }
    // A string is stored in two places only: under a known string key of the record, or under a
    // known field of a list element. Elsewhere it is handled like any other scalar, so
    // "recipients":"x" is a wrong type and "recipients":["x"] a bad element, while a string under
    // an unknown key is ignored.
    bool string(std::string& value) {
        if (depth_ == 1 && top_ >= 0 && top_ < listsStart) {
            *stringField(top_) = std::move(value);
            state_[top_] = State::given;
        } else if (depth_ == 3 && inList() && element_ >= 0) {
            *elementField(element_) = std::move(value);
            // The last value of a repeated field decides, so a string clears the mark an earlier
            // number left.
            given_ |= 1u << element_;
            wrong_ &= ~(1u << element_);
        } else {
            return scalar();
        }
        return true;
    }
    bool start_object(std::size_t) {
        if (!deeper()) return false;
        if (depth_ == 1) rootIsObject_ = true;
        if (depth_ == 2 && top_ >= 0) state_[top_] = State::wrongType;  // neither a string nor a list
        // A new element starts with no fields seen. It is appended before its keys arrive, because
        // elementField writes to the last element of the list.
        if (depth_ == 3 && inList()) {
            given_ = wrong_ = 0;
            element_ = -1;
            listStep(false);
        }
        if (depth_ == 4) wrongFieldValue();
        return true;
    }
    bool key(std::string& name) {
        // Stays set while the value is read, however deep that goes, so the deeper events know
        // which list they are in. -1 marks an unknown key and makes them pass its value over.
        if (depth_ == 1) top_ = index(topKeys, name);
        if (depth_ == 3 && inList()) element_ = index(elementKeys(), name);
        return true;
    }
    bool end_object() {
        // Checks the finished element's fields. With {"address":"a"} only bit 0 is given, so bit 1
        // yields "key not found: name"; with "name":5 bit 1 is in wrong_ and yields "expected a
        // string for name". Once the list is marked bad, later elements are not checked, so the
        // first error stays.
        if (depth_ == 3 && inList() && state_[top_] == State::given) {
            for (int i = 0; i < int(elementKeys().size()); ++i) {
                const char* name = elementKeys()[std::size_t(i)];
                if (!(wrong_ & (1u << i)) && (given_ & (1u << i))) continue;
                state_[top_] = State::badElement;
                error_[top_] = std::string(wrong_ & (1u << i) ? "expected a string for " : "key not found: ") + name;
                break;
            }
        }
        if (depth_ == 3) element_ = -1;
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        if (!deeper()) return false;
        if (depth_ == 1) rootIsObject_ = false;
        if (depth_ == 2 && top_ >= 0) {
            if (top_ < listsStart) {
                state_[top_] = State::wrongType;
            } else {
                // Also clears the verdict on an earlier list under the same key, as that list is
                // dropped.
                state_[top_] = State::given;
                listStep(true);
            }
        }
        if (depth_ == 3 && inList()) elementNotObject();
        if (depth_ == 4) wrongFieldValue();
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool tooDeep() const { return tooDeep_; }
    bool rootIsObject() const { return rootIsObject_; }
    // The first key, in the record's order, that is missing or of the wrong type.
    std::optional<std::string> refusal() const {
        // Goes by the order of topKeys, not of the text: a record without "date" whose "subject"
        // is a number is refused for "date", wherever the two stand.
        for (int i = 0; i < int(topKeys.size()); ++i) {
            const char* name = topKeys[std::size_t(i)];
            switch (state_[i]) {
            case State::missing: return std::string("key not found: ") + name;
            case State::wrongType:
                return std::string(i < listsStart ? "expected a string for " : "expected an array for ") + name;
            case State::badElement: return error_[i];
            case State::given: break;
            }
        }
        return std::nullopt;
    }

private:
    // `missing` must stay first: state_ is value-initialized, and its zero has to mean that the
    // key was not seen.
    enum class State { missing, given, wrongType, badElement };
    // The string keys first, then the lists, in the order a refusal names them.
    static constexpr std::array<const char*, 15> topKeys{
        "id",      "date",      "date_formatted", "subject",      "html",    "text",    "textAsHtml", "raw",
        "mailbox", "messageId", "recipients",     "recipientsCC", "senders", "headers", "attachments"};
    // Index of "recipients". Indexes 0 to 9 are the strings, 10 to 12 the address lists, 13 the
    // headers and 14 the attachments. Moving or adding a key means adjusting this, stringField and
    // every test against listsStart.
    static constexpr int listsStart = 10;
    static constexpr std::array<const char*, 2> addressKeys{"address", "name"};
    static constexpr std::array<const char*, 2> headerKeys{"key", "line"};
    static constexpr std::array<const char*, 4> attachmentKeys{"filename", "contentType", "storedFilename", "size"};

    static int index(std::span<const char* const> keys, const std::string& name) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (name == keys[i]) return int(i);
        return -1;
    }
    bool inList() const { return top_ >= listsStart; }
    std::span<const char* const> elementKeys() const {
        if (top_ >= listsStart + 3 + 1) return attachmentKeys;
        if (top_ == listsStart + 3) return headerKeys;
        return addressKeys;
    }
    std::string* stringField(int i) {
        // In the order of topKeys and valid only below listsStart; a mismatch would silently put a
        // value into another field.
        std::string* fields[] = {&mail_.id,      &mail_.date,     &mail_.date_formatted, &mail_.subject,
                                 &mail_.html,    &mail_.text,     &mail_.textAsHtml,     &mail_.raw,
                                 &mail_.mailbox, &mail_.messageId};
        return fields[i];
    }
    std::vector<CDMailAddressModel>& addresses() {
        return top_ == listsStart ? mail_.recipients : top_ == listsStart + 1 ? mail_.recipientsCC : mail_.senders;
    }
    // The list being read: emptied when it starts (a repeated key's last list holds), or given a new element.
    void listStep(bool start) {
        auto step = [start](auto& list) {
            if (start)
                list.clear();
            else
                list.emplace_back();
        };
        if (top_ == listsStart + 3)
            step(mail_.headers);
        else if (top_ == listsStart + 4)
            step(mail_.attachments);
        else
            step(addresses());
    }
    std::string* elementField(int i) {
        // The index counts in elementKeys() for the current list. back() needs an element, which
        // start_object has appended before element_ can become 0 or more.
        if (top_ == listsStart + 3) return i == 0 ? &mail_.headers.back().key : &mail_.headers.back().line;
        if (top_ == listsStart + 4) {
            CDMailAttachmentModel& a = mail_.attachments.back();
            std::string* fields[] = {&a.filename, &a.contentType, &a.storedFilename, &a.size};
            return fields[i];
        }
        CDMailAddressModel& a = addresses().back();
        return i == 0 ? &a.address : &a.name;
    }
    void elementNotObject() {
        // Keeps the first error of a list, and leaves alone a value already refused for not being
        // a list.
        if (state_[top_] != State::given) return;
        state_[top_] = State::badElement;
        error_[top_] = std::string("expected objects in ") + topKeys[std::size_t(top_)];
    }
    // One level down; false past the nesting bound, which ends the parse.
    bool deeper() {
        // Remembered because the parser reports a stop asked for by the reader and broken JSON
        // alike, as false; decode tells them apart by this flag.
        tooDeep_ = ++depth_ > platform::json::kMaxNestingDepth;
        return !tooDeep_;
    }
    // An element's field that holds no string.
    void wrongFieldValue() {
        if (!inList() || element_ < 0) return;
        // The two masks never share a bit: a field is given, wrong or not seen yet.
        wrong_ |= 1u << element_;
        given_ &= ~(1u << element_);
    }
    // A value where a string, a list or an element's field belongs that is none (or not a string at depth 1).
    bool scalar() {
        // Depth 0 is a bare value as the whole text. At depth 1, null counts as a wrong type too,
        // so a key may hold an empty string but not null. Returning true lets the parse go on, and
        // the refusal comes at the end.
        if (depth_ == 0) rootIsObject_ = false;
        if (depth_ == 1 && top_ >= 0) state_[top_] = State::wrongType;
        if (depth_ == 2 && inList()) elementNotObject();
        if (depth_ == 3) wrongFieldValue();
        return true;
    }

    CDMailModel& mail_;
    std::size_t depth_ = 0;
    int top_ = -1, element_ = -1;
    unsigned given_ = 0, wrong_ = 0;  // an element's fields, by their bit
    bool rootIsObject_ = false, tooDeep_ = false;
    std::array<State, topKeys.size()> state_{};
    std::array<std::string, topKeys.size()> error_;
};

}  // namespace

std::expected<CDMailModel, std::string> CDMailModel::decode(std::string_view json) {
    CDMailModel mail;
    RecordReader reader(mail);
    // Tested before anything else, since the states mean nothing after a broken parse. A partly
    // filled mail is dropped with the error.
    if (!Json::sax_parse(json.begin(), json.end(), &reader))
        return std::unexpected(reader.tooDeep()
                                   ? "the data is " + platform::json::describe(platform::json::ParseError::tooDeep)
                                   : std::string("the data is not valid JSON"));
    if (!reader.rootIsObject()) return std::unexpected(std::string("expected a mail object"));
    if (auto refused = reader.refusal()) return std::unexpected(std::move(*refused));
    return mail;
}

std::string CDMailModel::encoded() const {
    auto addresses = [](const std::vector<CDMailAddressModel>& list) {
        // Json::array() matters for an empty list: a default Json would be written as null, which
        // decode refuses with "expected an array for".
        Json out = Json::array();
        for (const auto& a : list) out.push_back({{"address", a.address}, {"name", a.name}});
        return out;
    };
    Json headerList = Json::array();
    for (const auto& h : headers) headerList.push_back({{"key", h.key}, {"line", h.line}});
    Json attachmentList = Json::array();
    for (const auto& a : attachments)
        attachmentList.push_back({{"filename", a.filename},
                                  {"contentType", a.contentType},
                                  {"storedFilename", a.storedFilename},
                                  {"size", a.size}});
    Json root = {{"id", id},
                 {"date", date},
                 {"date_formatted", date_formatted},
                 {"subject", subject},
                 {"html", html},
                 {"text", text},
                 {"textAsHtml", textAsHtml},
                 {"raw", raw},
                 {"recipients", addresses(recipients)},
                 {"recipientsCC", addresses(recipientsCC)},
                 {"senders", addresses(senders)},
                 {"headers", headerList},
                 {"attachments", attachmentList},
                 {"mailbox", mailbox},
                 {"messageId", messageId}};
    // Compact, with non-ASCII text left as UTF-8. `replace` writes U+FFFD for invalid bytes; the
    // default handler would throw on a mail with broken encoding.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace plix
