#pragma once
// Character sets as PHP's mbstring knows them: the table of 80 sets with names and aliases, name lookup, encoding
// lists, detection among candidates, and decoding into code points written out as UTF-8 (mb_convert_encoding with
// UTF-8 as the target). Only decoding exists; nothing converts out of UTF-8.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/multipart/Throwable.h"

namespace ravlin::multipart {

using CodePoint = std::uint32_t;
// Written by every decoder for one piece of invalid or unmappable input; the UTF-8 writer turns it into "?".
inline constexpr CodePoint errorMarker = 0xFFFFFFFF;

// The output array of one decoder call and its fill count.
struct wbuf {
    CodePoint* data;
    std::size_t capacity;
    std::size_t size = 0;

    void add(CodePoint c) { data[size++] = c; }
    std::size_t room() const { return capacity - size; }
};

// Decodes from the front of `in` (advanced past what it used) as much as fits into `out`, keeping its shift state,
// pending surrogate or partial bits in `state` (zero at the start of a conversion). Never writes past the array and
// may stop a few slots early when one unit can give several code points.
using Decoder = void (*)(std::string_view& in, wbuf& out, std::uint32_t& state);
// Whole-string validity, used only by detection.
using ValidityCheck = bool (*)(std::string_view);

struct encoding {
    std::string_view name;
    std::string_view mime;
    std::span<const std::string_view> aliases;
    enum class Kind { utf8, singleByte, decoder } kind;
    // Single-byte sets: bytes 0x80-0xFF (-1 undefined); null for "7bit" and "ASCII", where each of them is an error.
    const std::int32_t* table = nullptr;
    Decoder toWchar = nullptr;
    ValidityCheck check = nullptr;
};

// Every known set, in table order.
std::span<const encoding> encodings();

// By name, then MIME name, then alias, ASCII letters compared without regard to case.
const encoding* lookupEncoding(std::string_view name);
// The same after cutting the name at its first NUL byte.
const encoding* lookupEncodingCString(std::string_view name);

// A comma-separated list as mb_convert_encoding's third argument takes it; "auto" is ASCII, UTF-8.
std::expected<std::vector<const encoding*>, Throwable> parseEncodingList(std::string_view text);
// The candidate the bytes most likely are (mb_detect_encoding, non-strict).
const encoding* guessEncoding(std::string_view bytes, std::span<const encoding* const> candidates);

// Appends the decoded code points to `out`; `state` is the conversion's state word.
void decode(const encoding& e, std::string_view bytes, std::vector<CodePoint>& out, std::uint32_t& state);
void decodeUTF8(std::string_view bytes, std::vector<CodePoint>& out);
// Values above U+10FFFF, the error marker among them, and surrogates become "?", so the output is always valid.
void encodeUTF8(std::string& out, std::span<const CodePoint> codePoints);
void encodeUTF8(std::string& out, CodePoint c);

// The bytes decoded with a fresh state, as UTF-8 (the transfer sets give bytes, not text).
std::string convertFrom(const encoding& e, std::string_view bytes);
// mb_convert_encoding(bytes, "UTF-8", encodings).
std::expected<std::string, Throwable> convertToUTF8(std::string_view bytes, std::string_view encodings);

// Whether a code point of the Basic Multilingual Plane is rare in real text (detection's weights).
bool isRareCodePoint(CodePoint c);

}  // namespace ravlin::multipart
