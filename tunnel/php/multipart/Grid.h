#pragma once
// What the table-driven decoders share: the packed two-byte grids of CharsetTables (see CharsetTables.h),
// unpacked once on first use, and the walk over the input.
#include <cstdint>
#include <string_view>
#include <vector>

#include "tunnel/php/multipart/Encoding.h"

namespace ravlin::multipart::decoders {

inline const unsigned char* begin(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Moves the input past what the decoder used up to p.
inline void advance(std::string_view& in, const unsigned char* p) {
    in.remove_prefix(static_cast<std::size_t>(p - begin(in)));
}
// An unassigned position (0) is the error marker.
inline CodePoint orBad(std::uint32_t v) { return v ? v : errorMarker; }

std::vector<std::uint16_t> unpackGrid(const char* packed);

struct Grid {
    std::vector<std::uint16_t> values;
    // 0 (unassigned) beyond the end.
    std::uint16_t operator[](std::size_t i) const { return i < values.size() ? values[i] : 0; }
};

}  // namespace ravlin::multipart::decoders
