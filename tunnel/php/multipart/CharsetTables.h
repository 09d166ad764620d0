#pragma once
// Generated data of the character-set layer (tools/generate-charset-tables.php writes CharsetTables.cpp,
// tools/generate-macjapanese-table.pl writes MacJapaneseTable.cpp).
#include <cstddef>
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

// Two-byte grids as runs of 4-digit hex tokens: FFFF n v is n values counting up from v, FFFE n is n zeros,
// anything else one value (0 unassigned). unpackGrid gives the plain table.
extern const char kCP936[];  // leads 81-FE by trails 40-FF
extern const char kGB18030PrivateUse[];  // 1,429 positions from A2AB, 0 where code page 936 assigns
extern const char kGB18030FE50[];  // FE50-FEA0, 2000 edition
extern const char kUHC1[];  // leads 81-C6 by trails 41-FE
extern const char kKSX1001Upper[];  // leads C7-FD by trails A1-FE
extern const char kBig5[];  // leads A1-F9 by trails 40-7E, A1-FE
extern const char kCNSPlane1[], kCNSPlane2[], kCNSPlane14[];  // rows A1-FE by A1-FE
// Japanese, on the JIS grid (row - 1) * 94 + (cell - 1) or the Shift_JIS grid of code page 932.
// Carrier emoji by carrier code: v from 0xF001 is U+1F001 onward (v + 0x10000), 0xE001-0xF000 the private use
// from U+FE001 (v + 0xF0000), anything else itself; 0 no emoji.
extern const char kEmojiDocomo[], kEmojiKDDI1[], kEmojiKDDI2[], kEmojiSoftBank1[], kEmojiSoftBank2[], kEmojiSoftBank3[];
extern const char kJISX0213[];
struct JISX0213Beyond {
    std::uint16_t grid, low;  // the code point is low + 0x20000
};
extern const JISX0213Beyond kJISX0213Beyond[];
extern const std::size_t kJISX0213BeyondCount;
extern const char kJISX0208[], kJISX0212[], kNECRow13[], kNECSelectedIBM[], kIBMExtensions[], kIBMExtensionsEucJPWin[];

struct GB18030Range {
    std::uint32_t first, last;  // linear four-byte indexes
    std::uint32_t codePoint;  // of `first`
};
extern const GB18030Range kGB18030Ranges[];
extern const std::size_t kGB18030RangeCount;
struct GB18030Moved {
    std::uint32_t code;  // the bytes as a big-endian number
    std::uint32_t edition2000, edition2022;
};
extern const GB18030Moved kGB18030Moved2022[38];

// Apple's MacJapanese: bytes 0x80-0xFF that are a character alone (0 otherwise), the two-byte grid (leads 81-9F,
// E0-ED by trails 40-FC; 0 unassigned or a sequence) and the codes that give several code points, by code (a byte
// alone or lead << 8 | trail), ascending.
extern const std::uint16_t kMacJapaneseSingle[128];
extern const char kMacJapanese[];
struct MacJapaneseSequence {
    std::uint16_t code;
    std::uint8_t count;
    std::uint16_t codePoints[5];
};
extern const MacJapaneseSequence kMacJapaneseSequences[];
extern const std::size_t kMacJapaneseSequenceCount;

}  // namespace ravlin::multipart::tables
