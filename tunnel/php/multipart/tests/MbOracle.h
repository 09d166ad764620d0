#pragma once
// php8.2's mbstring as the reference: many conversions in one PHP process.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/php/multipart/Encoding.h"

namespace ravlin::multipart::testing {

// bin2hex(mb_convert_encoding(input, "UTF-8", encoding)) for each pair, or "E:" and the ValueError's message.
std::vector<std::string> phpConvert(const std::vector<std::pair<std::string, std::string>>& cases);
// php8.2 writes surrogates of UCS-2 and UCS-4 as three-byte sequences, which are not UTF-8; we write "?". The
// php results of phpConvert and phpDecodeMimeHeader come with those sequences replaced so.
// bin2hex(mb_decode_mimeheader(value)) with UTF-8 as the internal encoding (raw bytes of 0x80 and above still become "?").
std::vector<std::string> phpDecodeMimeHeader(const std::vector<std::string>& values);
// Converts every case (encoding list, input) here and with php8.2 and reports each difference (the first 20).
void expectSameAsPhp(const std::vector<std::pair<std::string, std::string>>& cases);
// Bytes from numbers, and code points as UTF-8, for writing cases.
std::string b(std::initializer_list<int> bytes);
std::string utf8(std::initializer_list<CodePoint> codePoints);
// Deterministic random byte strings drawn from an alphabet, lengths 0..maxLength.
std::vector<std::string> randomInputs(std::string_view alphabet, std::size_t count, std::size_t maxLength,
                                      unsigned seed);

}  // namespace ravlin::multipart::testing
