/*
 * Declares the decoders as free functions with one common signature, so that a caller can choose
 * one and drive it without knowing the character set. Those for Chinese and Korean read from the
 * front of `in`, add code points to `out` until either the input or the room runs out, then move
 * `in` past what they used, so a caller repeats the call to get the rest. `state` carries the
 * shift mode from one call to the next where a set has modes, and must start at 0, ASCII, for a
 * new text. The check functions instead take a whole text and answer yes or no.
 */
#pragma once
// The decoders of the sets that are not single-byte code pages, by family.
#include "tunnel/php/multipart/Encoding.h"

namespace ravlin::multipart::decoders {

// One UTF-8 character or maximal ill-formed subsequence (one error marker) from p, n > 0 bytes left.
struct Utf8Step {
    // The error marker when the bytes are ill-formed, so a caller can pass it on like any other
    // code point.
    CodePoint codePoint;
    // Bytes to step over before the next call, for a character and an ill-formed sequence alike.
    std::size_t used;
};
// Works on one character at a time and keeps nothing between calls in its signature: the caller
// advances `p` and lowers `n` by `used`, and stops at n == 0.
Utf8Step utf8Step(const unsigned char* p, std::size_t n);

// Transfer encodings (bytes as code points 0-255) and HTML entities.
void base64(std::string_view& in, wbuf& out, std::uint32_t& state);
void uuencode(std::string_view& in, wbuf& out, std::uint32_t& state);
void quotedPrintable(std::string_view& in, wbuf& out, std::uint32_t& state);
void htmlEntities(std::string_view& in, wbuf& out, std::uint32_t& state);

// Unicode forms; the names without a byte order read a byte-order mark first.
void ucs4(std::string_view& in, wbuf& out, std::uint32_t& state);
void ucs4be(std::string_view& in, wbuf& out, std::uint32_t& state);
void ucs4le(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf32(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf32be(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf32le(std::string_view& in, wbuf& out, std::uint32_t& state);
void ucs2(std::string_view& in, wbuf& out, std::uint32_t& state);
void ucs2be(std::string_view& in, wbuf& out, std::uint32_t& state);
void ucs2le(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf16(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf16be(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf16le(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf7(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf7imap(std::string_view& in, wbuf& out, std::uint32_t& state);
bool checkUTF7(std::string_view s);
bool checkUTF7IMAP(std::string_view s);

// Chinese and Korean.
void euccn(std::string_view& in, wbuf& out, std::uint32_t& state);
void cp936(std::string_view& in, wbuf& out, std::uint32_t& state);
void gb18030(std::string_view& in, wbuf& out, std::uint32_t& state);
void gb18030v2022(std::string_view& in, wbuf& out, std::uint32_t& state);
// One of the sets with modes: `state` is 0 in ASCII and 1 between "~{" and "~}".
void hz(std::string_view& in, wbuf& out, std::uint32_t& state);
void euckr(std::string_view& in, wbuf& out, std::uint32_t& state);
void uhc(std::string_view& in, wbuf& out, std::uint32_t& state);
// Uses the same two `state` values as hz, switched by the bytes 0E and 0F.
void iso2022kr(std::string_view& in, wbuf& out, std::uint32_t& state);
void euctw(std::string_view& in, wbuf& out, std::uint32_t& state);
void big5(std::string_view& in, wbuf& out, std::uint32_t& state);
// Shares the Big5 table with big5, but adds user-defined areas and replaces some mappings, so the
// two can differ on the same bytes.
void cp950(std::string_view& in, wbuf& out, std::uint32_t& state);

// Japanese.
void sjis(std::string_view& in, wbuf& out, std::uint32_t& state);
void cp932(std::string_view& in, wbuf& out, std::uint32_t& state);
void eucjp(std::string_view& in, wbuf& out, std::uint32_t& state);
void eucjpwin(std::string_view& in, wbuf& out, std::uint32_t& state);
void cp51932(std::string_view& in, wbuf& out, std::uint32_t& state);
void iso2022jp(std::string_view& in, wbuf& out, std::uint32_t& state);
void cp5022x(std::string_view& in, wbuf& out, std::uint32_t& state);
void iso2022jpms(std::string_view& in, wbuf& out, std::uint32_t& state);
void sjis2004(std::string_view& in, wbuf& out, std::uint32_t& state);
void sjismac(std::string_view& in, wbuf& out, std::uint32_t& state);
void eucjp2004(std::string_view& in, wbuf& out, std::uint32_t& state);
void iso2022jp2004(std::string_view& in, wbuf& out, std::uint32_t& state);

// The mobile carriers' emoji sets.
void sjisDocomo(std::string_view& in, wbuf& out, std::uint32_t& state);
void sjisKDDI(std::string_view& in, wbuf& out, std::uint32_t& state);
void sjisSoftBank(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf8Docomo(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf8KDDIA(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf8KDDIB(std::string_view& in, wbuf& out, std::uint32_t& state);
void utf8SoftBank(std::string_view& in, wbuf& out, std::uint32_t& state);
void iso2022jpKDDI(std::string_view& in, wbuf& out, std::uint32_t& state);
bool checkJIS(std::string_view s);
bool checkISO2022JP(std::string_view s);

}  // namespace ravlin::multipart::decoders
