#pragma once
// Bytes of a fuzz input as a connection's reading side, in pieces of at most `piece` bytes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "tunnel/client/dial/Conn.h"

namespace ravlin::fuzz {

class MemoryReader : public dial::Reader {
public:
    MemoryReader(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
    dial::task<std::size_t> readSome(boost::asio::mutable_buffer b, dial::error_code& ec) override {
        std::size_t n = std::min({b.size(), data_.size(), piece_});
        if (n == 0) {
            ec = boost::asio::error::eof;
            co_return 0;
        }
        std::memcpy(b.data(), data_.data(), n);
        data_.remove_prefix(n);
        co_return n;
    }

private:
    std::string_view data_;
    std::size_t piece_;
};

}  // namespace ravlin::fuzz
