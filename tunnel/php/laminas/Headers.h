#pragma once
// The header collection of a logged request or response: lines are kept as they came and parsed into typed
// headers when first read, the kind chosen by the header's name as the PHP HTTP component's header classes do.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/laminas/Error.h"

namespace ravlin::laminas {

class Header {
public:
    virtual ~Header() = default;
    virtual std::string Class() const = 0;
    virtual std::string FieldName() const = 0;
    virtual std::expected<std::string, Error> FieldValue() const = 0;
    virtual bool IsMultiple() const = 0;
    // The value the array form of a collection holds for this header; the field value text unless a kind
    // says otherwise.
    virtual std::expected<php::Value, Error> PhpValue() const;
};
using HeaderPtr = std::shared_ptr<const Header>;

class GenericHeader : public Header {
public:
    GenericHeader(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    std::string Class() const override { return "GenericHeader"; }
    std::string FieldName() const override { return name_; }
    std::expected<std::string, Error> FieldValue() const override { return value_; }
    bool IsMultiple() const override { return false; }

private:
    std::string name_, value_;
};

class simpleHeader : public Header {
public:
    simpleHeader(std::string cls, std::string name, std::string value, bool multiple)
        : class_(std::move(cls)), name_(std::move(name)), value_(std::move(value)), multiple_(multiple) {}
    std::string Class() const override { return class_; }
    std::string FieldName() const override { return name_; }
    std::expected<std::string, Error> FieldValue() const override { return value_; }
    bool IsMultiple() const override { return multiple_; }

private:
    std::string class_, name_, value_;
    bool multiple_;
};

// A structured kind that keeps its value as one text and is never multiple.
class valueHeader : public simpleHeader {
public:
    valueHeader(std::string cls, std::string name, std::string value)
        : simpleHeader(std::move(cls), std::move(name), std::move(value), false) {}
};

struct simpleClass {
    std::string_view cls;
    std::string_view name;
    bool multiple = false;
    bool lower = false;
    bool normalize = false;
};

// The name lower-cased with "_", " " and "." turned into "-".
std::string createKey(std::string_view name);
bool IsMultipleName(std::string_view name);

struct HeaderLineParts {
    std::string name;
    std::string value;
};
std::expected<HeaderLineParts, Error> splitHeaderLine(std::string_view line);
std::expected<std::shared_ptr<GenericHeader>, Error> NewGenericHeader(std::string_view name, std::string_view value);
std::expected<std::vector<HeaderPtr>, Error> parseGenericHeader(std::string_view line);
std::expected<std::vector<HeaderPtr>, Error> parseSimpleHeader(const simpleClass& row, std::string_view line);

// Parser of a structured kind, chosen by its key (the lower-case kind name).
using StructuredParser = std::function<std::expected<std::vector<HeaderPtr>, Error>(std::string_view line)>;
// The structured kinds this build knows; a key without a parser here is read as a generic header.
const StructuredParser* structuredParser(std::string_view key);
std::expected<std::vector<HeaderPtr>, Error> parseHeaderLine(std::string_view kindKey, std::string_view line);

std::expected<php::Value, Error> fieldValue(const Header& header);

class Headers {
public:
    bool Has(std::string_view name) const;
    std::expected<std::vector<HeaderPtr>, Error> Get(std::string_view name);
    void AddHeader(HeaderPtr header);
    std::size_t Len() const;
    std::expected<std::vector<HeaderPtr>, Error> All();
    std::expected<php::Object, Error> ToArray();
    std::expected<std::string, Error> String();
    std::expected<HeaderPtr, Error> load(std::size_t index);
    // Marks the first entry holding this very header removed; false when none does.
    bool removeHeader(const Header* header);

private:
    friend std::expected<Headers, Error> headersFromString(std::string_view block);
    struct headerEntry {
        std::string key;
        std::string line;
        HeaderPtr header;
        bool removed = false;
    };
    std::vector<headerEntry> entries_;
};

std::expected<Headers, Error> headersFromString(std::string_view block);

}  // namespace ravlin::laminas
