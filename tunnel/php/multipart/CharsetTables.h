#pragma once
// Generated data of the character-set layer (tools/generate-charset-tables.php writes CharsetTables.cpp).
#include <cstdint>

namespace ravlin::multipart::tables {

// Bytes 0x80-0xFF of the single-byte code pages; -1 where the page defines nothing.
extern const std::int32_t kWindows1252[128], kWindows1254[128], kISO88591[128], kISO88592[128], kISO88593[128],
    kISO88594[128], kISO88595[128], kISO88596[128], kISO88597[128], kISO88598[128], kISO88599[128], kISO885910[128],
    kISO885913[128], kISO885914[128], kISO885915[128], kISO885916[128], kWindows1251[128], kCP866[128], kKOI8R[128],
    kKOI8U[128], kArmSCII8[128], kCP850[128];

// Bit (cp % 32) of word (cp / 32) is set for a code point of the Basic Multilingual Plane rare in real text.
extern const std::uint32_t kRareCodePoints[2048];

struct HtmlEntity {
    const char* name;
    std::uint32_t codePoint;
};
extern const HtmlEntity kHtmlEntities[252];

}  // namespace ravlin::multipart::tables
