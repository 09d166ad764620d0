#pragma once
// The packed two-byte grids of CharsetTables (see CharsetTables.h), unpacked once on first use.
#include <cstdint>
#include <vector>

namespace ravlin::multipart::decoders {

std::vector<std::uint16_t> unpackGrid(const char* packed);

struct Grid {
    std::vector<std::uint16_t> values;
    // 0 (unassigned) beyond the end.
    std::uint16_t operator[](std::size_t i) const { return i < values.size() ? values[i] : 0; }
};

}  // namespace ravlin::multipart::decoders
