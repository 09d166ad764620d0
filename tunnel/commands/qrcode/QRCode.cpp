/*
 * Turns a text into a QR module matrix and draws it with block characters. Encode picks one
 * segment type for the whole text, estimates the version, packs the bits, adds the
 * error-correction bytes and fills the matrix through builder, then masks it and adds the border.
 * The steps share one convention: a module value of 0 means the cell is still free, so each fixed
 * pattern has to be drawn before the codewords fill what remains. Failures travel back as Error
 * values, and an empty text is carried as a null segment.
 */
#include "tunnel/commands/qrcode/QRCode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace ravlin::qrcode {

namespace {

// Level L: error-correction codewords per block, then (blocks, data codewords) of the two groups.
struct blockStructure {
    int ec, blocks1, data1, blocks2, data2;
};
// Indexed by version, so entry 0 is a filler. Where a second group exists, its blocks hold one
// data codeword more than those of the first, which interleaveEcBytes has to allow for.
constexpr std::array<blockStructure, 41> levelL = {{
    {0, 0, 0, 0, 0},       {7, 1, 19, 0, 0},      {10, 1, 34, 0, 0},     {15, 1, 55, 0, 0},     {20, 1, 80, 0, 0},
    {26, 1, 108, 0, 0},    {18, 2, 68, 0, 0},     {20, 2, 78, 0, 0},     {24, 2, 97, 0, 0},     {30, 2, 116, 0, 0},
    {18, 2, 68, 2, 69},    {20, 4, 81, 0, 0},     {24, 2, 92, 2, 93},    {26, 4, 107, 0, 0},    {30, 3, 115, 1, 116},
    {22, 5, 87, 1, 88},    {24, 5, 98, 1, 99},    {28, 1, 107, 5, 108},  {30, 5, 120, 1, 121},  {28, 3, 113, 4, 114},
    {28, 3, 107, 5, 108},  {28, 4, 116, 4, 117},  {28, 2, 111, 7, 112},  {30, 4, 121, 5, 122},  {30, 6, 117, 4, 118},
    {26, 8, 106, 4, 107},  {28, 10, 114, 2, 115}, {30, 8, 122, 4, 123},  {30, 3, 117, 10, 118}, {30, 7, 116, 7, 117},
    {30, 5, 115, 10, 116}, {30, 13, 115, 3, 116}, {30, 17, 115, 0, 0},   {30, 17, 115, 1, 116}, {30, 13, 115, 6, 116},
    {30, 12, 121, 7, 122}, {30, 6, 121, 14, 122}, {30, 17, 122, 4, 123}, {30, 4, 122, 18, 123}, {30, 20, 117, 4, 118},
    {30, 19, 118, 6, 119},
}};

// Indexed by mask number; each entry holds the 15 bits that setFormatInfo draws, lowest bit first.
constexpr std::array<std::uint16_t, 8> formatInfoL = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};

// Counts data codewords without error correction: version 1 gives 19 * 8 = 152 bits, version 40
// gives (19 * 118 + 6 * 119) * 8 = 23648.
int capacityBits(int version) {
    const auto& b = levelL[std::size_t(version)];
    return (b.blocks1 * b.data1 + b.blocks2 * b.data2) * 8;
}
int totalCodewords(int version) {
    const auto& b = levelL[std::size_t(version)];
    return b.blocks1 * (b.data1 + b.ec) + b.blocks2 * (b.data2 + b.ec);
}

// Centres run back from size - 7 in even steps, and the first is fixed at 6, so any uneven gap
// falls between the first two. Version 7 has 3 centres, size 45 and step 35 / 4 * 2 = 16, giving
// 6, 22, 38. For version 32 the formula would give 28, so its step of 26 is set by hand.
std::vector<int> alignmentCentres(int version) {
    if (version == 1) return {};
    int count = version / 7 + 2;
    int size = version * 4 + 17;
    int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> result(static_cast<std::size_t>(count));
    result[0] = 6;
    for (int i = count - 1, pos = size - 7; i >= 1; --i, pos -= step) result[std::size_t(i)] = pos;
    return result;
}

// The version followed by its 12-bit remainder modulo 0x1F25, found by long division one bit at a
// time. Version 7 leaves 0xC94, so the result is 0x7C94.
std::uint32_t versionInfo(int version) {
    std::uint32_t rem = std::uint32_t(version);
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    return std::uint32_t(version) << 12 | rem;
}

// GF(256) with the polynomial 0x11D.
struct galois {
    // The powers are stored twice over because two logarithms can add up to 508; mul can then
    // index without reducing modulo 255.
    std::array<std::uint8_t, 512> exp{};
    std::array<int, 256> log{};
    galois() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[std::size_t(i)] = std::uint8_t(x);
            log[std::size_t(x)] = i;
            x <<= 1;
            // Brings the value back to 8 bits after a doubling: 0x80 becomes 0x100, then 0x1D.
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[std::size_t(i)] = exp[std::size_t(i - 255)];
    }
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        // Zero has no logarithm, and log[0] merely keeps its initial 0, so it must not reach the
        // table.
        if (a == 0 || b == 0) return 0;
        return exp[std::size_t(log[a] + log[b])];
    }
};
const galois gf;

// Returns the remainder of the data polynomial divided by the generator, as ecCount bytes with the
// highest power first. ecCount must be at least 1.
std::vector<std::uint8_t> rsEncode(const std::vector<std::uint8_t>& data, int ecCount) {
    // Generator: product of (x - a^i), highest power first, leading 1 implied.
    std::vector<std::uint8_t> gen(std::size_t(ecCount), 0);
    gen.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < ecCount; ++i) {
        // Multiplies the generator by (x - root) in place. Going upwards matters, since gen[j + 1]
        // must still hold its old value when it is added. For ecCount 2, {0, 1} becomes {1, 1}
        // with root 1, then {3, 2} with root 2.
        for (std::size_t j = 0; j < gen.size(); ++j) {
            gen[j] = gf.mul(gen[j], root);
            if (j + 1 < gen.size()) gen[j] ^= gen[j + 1];
        }
        root = gf.mul(root, 2);
    }
    std::vector<std::uint8_t> rem(std::size_t(ecCount), 0);
    for (std::uint8_t b : data) {
        // One step of long division: the leading remainder byte plus the incoming byte decides
        // which multiple of the generator is cancelled, and the shift makes room for the next
        // byte.
        std::uint8_t factor = b ^ rem[0];
        std::rotate(rem.begin(), rem.begin() + 1, rem.end());
        rem.back() = 0;
        for (std::size_t j = 0; j < rem.size(); ++j) rem[j] ^= gf.mul(gen[j], factor);
    }
    return rem;
}

// Packs bits from the top of each byte downwards. length counts bits, and a fresh zero byte is
// appended whenever it reaches a multiple of 8, so unused low bits of the last byte are 0.
struct bitBuffer {
    std::vector<std::uint8_t> buffer;
    int length = 0;
    void putBit(bool bit) {
        if (length % 8 == 0) buffer.push_back(0);
        if (bit) buffer.back() |= std::uint8_t(0x80 >> (length % 8));
        ++length;
    }
    // Writes the low n bits of value, highest first; bits above them are dropped.
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) putBit((value >> i) & 1);
    }
};

constexpr std::string_view alphaNumChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int alphaNumOrd(char c) {
    auto at = alphaNumChars.find(c);
    return at == std::string_view::npos ? -1 : int(at);
}

// One run of text in a single mode. lengthInBits covers the payload alone, while write puts a
// 4-bit mode and the character count in front of it. writeData returns false on a character
// outside the mode, and the buffer is then left partly written.
struct segment {
    std::string data;
    virtual ~segment() = default;
    virtual int mode() const = 0;
    virtual int lengthInBits() const = 0;
    virtual std::array<int, 3> countBits() const = 0;
    virtual bool writeData(bitBuffer& b) const = 0;

    // The count field has three widths, for versions 1 to 9, 10 to 26 and 27 to 40, so the
    // header's length depends on the version.
    int countBitsFor(int version) const { return countBits()[version <= 9 ? 0 : version <= 26 ? 1 : 2]; }
    bool write(bitBuffer& b, int version) const {
        b.put(std::uint32_t(mode()), 4);
        b.put(std::uint32_t(data.size()), countBitsFor(version));
        return writeData(b);
    }
};

struct numberSegment : segment {
    int mode() const override { return 1; }
    // Rounding matches what writeData emits: 1, 2 or 3 digits give 4, 7 or 10 bits, and 40 digits
    // give 402 / 3 = 134.
    int lengthInBits() const override { return int((10 * data.size() + 2) / 3); }
    std::array<int, 3> countBits() const override { return {10, 12, 14}; }
    bool writeData(bitBuffer& b) const override {
        for (std::size_t i = 0; i < data.size(); i += 3) {
            std::size_t n = std::min<std::size_t>(3, data.size() - i);
            std::uint32_t value = 0;
            for (std::size_t j = 0; j < n; ++j) {
                char c = data[i + j];
                if (c < '0' || c > '9') return false;
                value = value * 10 + std::uint32_t(c - '0');
            }
            // "1234" is written as 123 in 10 bits and then 4 in 4 bits.
            b.put(value, n == 3 ? 10 : n == 2 ? 7 : 4);
        }
        return true;
    }
};

struct alphaNumSegment : segment {
    int mode() const override { return 2; }
    int lengthInBits() const override { return int((11 * data.size() + 1) / 2); }
    std::array<int, 3> countBits() const override { return {9, 11, 13}; }
    bool writeData(bitBuffer& b) const override {
        for (std::size_t i = 0; i < data.size(); i += 2) {
            int first = alphaNumOrd(data[i]);
            if (first < 0) return false;
            if (i + 1 < data.size()) {
                int second = alphaNumOrd(data[i + 1]);
                if (second < 0) return false;
                // A pair is a two-digit number in base 45: "AB" is 45 * 10 + 11 = 461. The
                // largest, 45 * 44 + 44 = 2024, fits in 11 bits.
                b.put(std::uint32_t(45 * first + second), 11);
            } else {
                b.put(std::uint32_t(first), 6);
            }
        }
        return true;
    }
};

struct byteSegment : segment {
    int mode() const override { return 4; }
    int lengthInBits() const override { return int(8 * data.size()); }
    std::array<int, 3> countBits() const override { return {8, 16, 16}; }
    bool writeData(bitBuffer& b) const override {
        for (char c : data) b.put(std::uint8_t(c), 8);
        return true;
    }
};

// Every byte in the class; one line feed at the very end is ignored, and an empty rest does not match.
template <typename Predicate>
bool matchesClass(std::string_view text, Predicate inClass) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), inClass);
}

// The order goes from densest to loosest, since digits also belong to the alphanumeric set. A null
// result means empty text. The data keeps a final line feed that the class test ignored, so
// "123\n" becomes a number segment and fails later in writeData, whereas a lone "\n" becomes a
// byte segment.
std::expected<std::unique_ptr<segment>, Error> detectSegment(std::string_view text) {
    std::unique_ptr<segment> s;
    if (matchesClass(text, [](char c) { return c >= '0' && c <= '9'; })) {
        s = std::make_unique<numberSegment>();
    } else if (matchesClass(text, [](char c) { return alphaNumOrd(c) >= 0; })) {
        s = std::make_unique<alphaNumSegment>();
    } else if (!text.empty()) {
        bool tilde = text.size() >= 2 && text[0] == '~' && (text[1] == '{' || text[1] == '\n');
        // Needs a high first byte and no byte below 0x40, so a single space, digit or most ASCII
        // punctuation further on is enough to keep the text in byte mode.
        bool wide = static_cast<unsigned char>(text[0]) >= 0x80 &&
                    std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x40; });
        if (tilde || wide)
            return std::unexpected(
                Error{"qrcode: ravlin/qrcode might encode this input in Kanji or Hanzi mode, "
                      "which is not implemented"});
        s = std::make_unique<byteSegment>();
    } else {
        return nullptr;
    }
    s->data = std::string(text);
    return s;
}

Error dataError(std::string message) { return Error{std::move(message), true}; }

// Works from an estimate that uses version 40's count field, the widest. It can therefore choose a
// version higher than the exact header would need: 17 bytes take 136 + 16 = 152 bits, over version
// 1's 152 - 4, so the answer is 2. A null segment gives version 1.
std::expected<int, Error> minimumVersion(const segment* s) {
    int sum = s ? s->lengthInBits() + 4 : 0;
    if (sum > capacityBits(40)) return std::unexpected(dataError(fmt::format("estimated data exceeds {} bits", sum)));
    const int provisional = 40;
    // Takes the 4 mode bits out again; the loop below allows for them by subtracting 4 from each
    // capacity.
    int result = sum + (s ? s->countBitsFor(provisional) : 0) - 4;
    if (result > capacityBits(provisional))
        return std::unexpected(dataError(fmt::format("estimated data exceeds {} bits", result)));
    for (int v = 1; v <= 40; ++v)
        if (capacityBits(v) - 4 >= result) return v;
    return std::unexpected(dataError("failed to guess minimum version"));
}

std::expected<std::vector<std::uint8_t>, Error> writeBitBuffer(const segment* s, int version) {
    const int capacity = capacityBits(version);
    bitBuffer b;
    if (s && !s->write(b, version)) return std::unexpected(dataError("invalid character"));
    if (b.length > capacity)
        return std::unexpected(dataError(fmt::format("code length overflow. ({} > {} bit)", b.length, capacity)));
    // The terminator goes in only when all 4 bits fit; otherwise the next loop fills the short
    // rest with zeros. After the alternating pad bytes the buffer has exactly capacity bits, which
    // interleaveEcBytes relies on when it slices blocks by fixed sizes.
    if (capacity - b.length >= 4) b.put(0, 4);
    while (b.length % 8 != 0 && b.length < capacity) b.putBit(false);
    for (bool first = true; capacity - b.length >= 8; first = !first) b.put(first ? 0xEC : 0x11, 8);
    return b.buffer;
}

// Cuts the data into blocks, computes error correction for each, then emits byte 0 of every block,
// byte 1 of every block and so on, data first. In version 10 the blocks hold 68, 68, 69 and 69
// bytes, so the last data round takes a byte from only two of them.
std::vector<std::uint8_t> interleaveEcBytes(const std::vector<std::uint8_t>& data, int version) {
    const auto& s = levelL[std::size_t(version)];
    std::vector<std::vector<std::uint8_t>> dataBlocks, ecBlocks;
    std::size_t at = 0;
    for (int g = 0; g < 2; ++g) {
        int blocks = g == 0 ? s.blocks1 : s.blocks2, size = g == 0 ? s.data1 : s.data2;
        for (int i = 0; i < blocks; ++i) {
            dataBlocks.emplace_back(data.begin() + long(at), data.begin() + long(at) + size);
            at += std::size_t(size);
            ecBlocks.push_back(rsEncode(dataBlocks.back(), s.ec));
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(totalCodewords(version)));
    for (const auto* blocks : {&dataBlocks, &ecBlocks}) {
        std::size_t longest = 0;
        for (const auto& b : *blocks) longest = std::max(longest, b.size());
        for (std::size_t i = 0; i < longest; ++i)
            for (const auto& b : *blocks)
                if (i < b.size()) out.push_back(b[i]);
    }
    return out;
}

// Draws into the caller's matrix by reference. Each value has a kind bit even when the module is
// light, so a drawn cell is never 0 and later steps can tell it from a free one. Coordinates are
// column, then row, and are not range checked.
struct builder {
    Matrix& m;
    ModuleType& at(int x, int y) { return m.modules[std::size_t(x + y * m.size)]; }

    void square(int x0, int y0, int n, ModuleType value) {
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) at(x, y) = value;
    }
    void setFinderPattern(int x, int y) {
        // Three nested squares, each painted over the last: a dark 7 by 7, a light 5 by 5 and a
        // dark 3 by 3.
        square(x, y, 7, 0x804);
        square(x + 1, y + 1, 5, 0x004);
        square(x + 2, y + 2, 3, 0xC00);
    }
    void setSeparators() {
        int n = m.size;
        for (int i = 0; i < 8; ++i) {
            at(7, i) = at(i, 7) = 0x008;
            at(n - 8, i) = at(n - 8 + i, 7) = 0x008;
            at(7, n - 8 + i) = at(i, n - 8) = 0x008;
        }
    }
    void setAlignmentPattern() {
        auto centres = alignmentCentres(m.version);
        for (int row : centres)
            for (int col : centres) {
                // Centres that fall in a finder are skipped, so the finders must already be drawn.
                // The timing pattern must come later, or centres on row or column 6 would look
                // taken and lose their pattern.
                if (at(col, row) != 0) continue;
                square(col - 2, row - 2, 5, 0x810);
                square(col - 1, row - 1, 3, 0x010);
                at(col, row) = 0x810;
            }
    }
    void setTimingPattern() {
        // Cells already covered by an alignment pattern are left alone; testing both mirrored
        // cells works because the layout is symmetric here.
        for (int i = 8; i <= m.size - 9; ++i)
            if (at(i, 6) == 0 && at(6, i) == 0) at(i, 6) = at(6, i) = (i % 2 == 0) ? 0x820 : 0x020;
    }
    void setVersionNumber() {
        if (m.version < 7) return;
        std::uint32_t bits = versionInfo(m.version);
        for (int i = 0; i < 18; ++i) {
            ModuleType v = (bits >> i) & 1 ? 0x880 : 0x080;
            at(m.size - 11 + i % 3, i / 3) = v;
            at(i / 3, m.size - 11 + i % 3) = v;
        }
    }
    void setFormatInfo(int mask) {
        // A negative mask draws light modules, which reserves the cells before the mask is known
        // so that writeCodewords passes over them.
        std::uint16_t bits = mask < 0 ? 0 : formatInfoL[std::size_t(mask)];
        int n = m.size;
        for (int i = 0; i < 15; ++i) {
            ModuleType v = (bits >> i) & 1 ? 0x840 : 0x040;
            at(8, i <= 5 ? i : i <= 7 ? i + 1 : n - 15 + i) = v;
            if (i <= 7)
                at(n - 1 - i, 8) = v;
            else if (i == 8)
                at(7, 8) = v;
            else
                at(14 - i, 8) = v;
        }
    }
    // Walks two-column strips from the right edge, alternately up and down, and fills the free
    // cells. Cells left after the last bit become light data modules, as with the 7 spare cells of
    // version 2, and are masked like the rest.
    void writeCodewords(const std::vector<std::uint8_t>& codewords) {
        std::size_t bit = 0, total = codewords.size() * 8;
        bool upward = true;
        for (int right = m.size - 1; right >= 1; right -= 2) {
            // Column 6 is the vertical timing line, so the strips shift by one and go on as 5 and
            // 4, 3 and 2, 1 and 0.
            if (right == 6) right = 5;
            for (int vert = 0; vert < m.size; ++vert) {
                int y = upward ? m.size - 1 - vert : vert;
                for (int j = 0; j < 2; ++j) {
                    ModuleType& cell = at(right - j, y);
                    if (cell != 0) continue;
                    bool dark = bit < total && (codewords[bit / 8] >> (7 - bit % 8)) & 1;
                    cell = dark ? 0x802 : 0x002;
                    ++bit;
                }
            }
            upward = !upward;
        }
    }
};

bool maskApplies(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

void applyMask(Matrix& m, int mask) {
    for (int y = 0; y < m.size; ++y)
        for (int x = 0; x < m.size; ++x) {
            ModuleType& v = m.modules[std::size_t(x + y * m.size)];
            // Touches data modules alone, leaving patterns and format bits intact. Being an
            // exclusive or, a second call with the same mask would undo the first.
            if ((v & 0x002) && maskApplies(mask, x, y)) v ^= IsDark;
        }
    m.mask = mask;
}

int testRule1(const std::vector<bool>& line) {
    int penalty = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t j = i;
        while (j < line.size() && line[j] == line[i]) ++j;
        // A run of 5 equal modules costs 3 and each further one adds 1, so a run of 7 costs 5.
        if (j - i >= 5) penalty += 3 + int(j - i - 5);
        i = j;
    }
    return penalty;
}

int testRule3(const std::vector<bool>& line) {
    static constexpr bool pattern[7] = {true, false, true, true, true, false, true};
    int size = int(line.size()), penalty = 0;
    auto light = [&](int from, int to) {
        for (int k = from; k <= to; ++k)
            if (line[std::size_t(k)]) return false;
        return true;
    };
    for (int x = 0; x + 6 < size; ++x) {
        bool match = true;
        for (int k = 0; k < 7 && match; ++k) match = line[std::size_t(x + k)] == pattern[k];
        if (!match) continue;
        // The four light modules must lie inside the line, as the border is not there yet. A match
        // with light on both sides still costs 40 once.
        if ((x >= 4 && light(x - 4, x - 1)) || (x + 11 <= size && light(x + 7, x + 10))) penalty += 40;
    }
    return penalty;
}

int score(const Matrix& m) {
    int n = m.size, penalty = 0, dark = 0;
    std::vector<bool> row(static_cast<std::size_t>(n)), column(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            row[std::size_t(b)] = m.dark(b, a);
            column[std::size_t(b)] = m.dark(a, b);
        }
        penalty += testRule1(row) + testRule1(column) + testRule3(row) + testRule3(column);
    }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            bool d = m.dark(x, y);
            dark += d;
            // Overlapping squares each count, so a solid 3 by 3 area costs 4 * 3 = 12.
            if (x <= n - 2 && y <= n - 2 && d == m.dark(x + 1, y) && d == m.dark(x, y + 1) && d == m.dark(x + 1, y + 1))
                penalty += 3;
        }
    int total = n * n;
    // Integer division makes this a step function: 10 points for each full 5 percent the dark
    // share is away from half. At 60 percent dark it adds 20.
    penalty += (std::abs(2 * dark - total) * 10 / total) * 10;
    return penalty;
}

// Tries each mask on a copy, with that mask's format bits drawn since they count in the score. On
// a tie the lower mask number wins.
int bestMaskPattern(const Matrix& m) {
    int best = 0, bestScore = 0;
    for (int mask = 0; mask < 8; ++mask) {
        Matrix copy = m;
        builder{copy}.setFormatInfo(mask);
        applyMask(copy, mask);
        int s = score(copy);
        if (mask == 0 || s < bestScore) {
            best = mask;
            bestScore = s;
        }
    }
    return best;
}

std::expected<void, Error> setQuietZone(Matrix& m, int width) {
    if (width <= 0) return {};
    // The bottom right cell is the first one writeCodewords fills, so a 0 there shows that no data
    // has been written.
    if (m.modules.back() == 0) return std::unexpected(dataError("use only after writing data"));
    int size = m.size + 2 * width;
    std::vector<ModuleType> modules(std::size_t(size * size), 0x100);
    for (int y = 0; y < m.size; ++y)
        for (int x = 0; x < m.size; ++x) modules[std::size_t(x + width + (y + width) * size)] = m.at(x, y);
    m.modules = std::move(modules);
    m.size = size;
    return {};
}

}  // namespace

std::expected<Matrix, Error> Encode(std::string_view text) {
    auto seg = detectSegment(text);
    if (!seg) return std::unexpected(seg.error());
    // A borrowed pointer, valid as long as seg lives, and null for an empty text.
    const segment* s = seg->get();
    auto version = minimumVersion(s);
    if (!version) return std::unexpected(version.error());
    auto data = writeBitBuffer(s, *version);
    if (!data) return std::unexpected(data.error());

    Matrix m;
    m.version = *version;
    m.size = *version * 4 + 17;
    m.modules.assign(std::size_t(m.size * m.size), 0);
    builder b{m};
    b.setFinderPattern(0, 0);
    b.setFinderPattern(m.size - 7, 0);
    b.setFinderPattern(0, m.size - 7);
    b.setSeparators();
    b.setAlignmentPattern();
    b.setTimingPattern();
    b.at(8, m.size - 8) = 0x801;
    b.setVersionNumber();
    b.setFormatInfo(-1);
    // Has to follow every pattern and the reserved format cells, because it claims whatever is
    // still 0.
    b.writeCodewords(interleaveEcBytes(*data, m.version));

    int mask = bestMaskPattern(m);
    b.setFormatInfo(mask);
    applyMask(m, mask);
    // Comes last: it shifts each module by one and enlarges m.size, after which the positions
    // builder computes from the size no longer hold.
    if (auto quiet = setQuietZone(m, 1); !quiet) return std::unexpected(quiet.error());
    return m;
}

std::string renderText(const Matrix& m) {
    std::string out;
    for (int y = 0; y < m.size; ++y) {
        if (y > 0) out += '\n';
        out += "  ";
        // Two glyphs per module offset the tall shape of terminal characters. Rows are joined by
        // line feeds, with none after the last.
        for (int x = 0; x < m.size; ++x) out += m.dark(x, y) ? "\u2588\u2588" : "\u2591\u2591";
    }
    return out;
}

std::expected<std::string, Error> Render(std::string_view text) {
    auto m = Encode(text);
    if (!m) return std::unexpected(m.error());
    return renderText(*m);
}

}  // namespace ravlin::qrcode
