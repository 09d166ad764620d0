#include "app/mail/MailModel.h"

#include <nlohmann/json.hpp>

#include "platform/json/BoundedParse.h"

namespace plix {
namespace {

using Json = nlohmann::json;

struct Refused {
    std::string message;
};

const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw Refused{std::string("key not found: ") + key};
    return *it;
}

std::string field(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_string()) throw Refused{std::string("expected a string for ") + key};
    return value.get<std::string>();
}

template <typename T, typename Read>
std::vector<T> list(const Json& object, const char* key, Read read) {
    const Json& value = required(object, key);
    if (!value.is_array()) throw Refused{std::string("expected an array for ") + key};
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_object()) throw Refused{std::string("expected objects in ") + key};
        out.push_back(read(element));
    }
    return out;
}

}  // namespace

std::expected<CDMailModel, std::string> CDMailModel::decode(std::string_view json) {
    auto parsed = platform::json::parseBounded<Json>(json);
    if (!parsed)
        return std::unexpected(parsed.error() == platform::json::ParseError::tooDeep
                                   ? "the data is " + platform::json::describe(parsed.error())
                                   : std::string("the data is not valid JSON"));
    const Json& root = *parsed;
    if (!root.is_object()) return std::unexpected(std::string("expected a mail object"));
    try {
        CDMailModel mail;
        mail.id = field(root, "id");
        mail.date = field(root, "date");
        mail.date_formatted = field(root, "date_formatted");
        mail.subject = field(root, "subject");
        mail.html = field(root, "html");
        mail.text = field(root, "text");
        mail.textAsHtml = field(root, "textAsHtml");
        mail.raw = field(root, "raw");
        auto address = [](const Json& o) { return CDMailAddressModel{field(o, "address"), field(o, "name")}; };
        mail.recipients = list<CDMailAddressModel>(root, "recipients", address);
        mail.recipientsCC = list<CDMailAddressModel>(root, "recipientsCC", address);
        mail.senders = list<CDMailAddressModel>(root, "senders", address);
        mail.headers = list<CDMailHeaderModel>(root, "headers", [](const Json& o) {
            return CDMailHeaderModel{field(o, "key"), field(o, "line")};
        });
        mail.attachments = list<CDMailAttachmentModel>(root, "attachments", [](const Json& o) {
            return CDMailAttachmentModel{field(o, "filename"), field(o, "contentType"), field(o, "storedFilename"),
                                         field(o, "size")};
        });
        mail.mailbox = field(root, "mailbox");
        mail.messageId = field(root, "messageId");
        return mail;
    } catch (const Refused& refused) {
        return std::unexpected(refused.message);
    }
}

std::string CDMailModel::encoded() const {
    auto addresses = [](const std::vector<CDMailAddressModel>& list) {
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
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace plix
