#pragma once
// Reads a QR code the way a phone would: the terminal text drawn to a PNG and handed to zbarimg.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace ravlin::testing {

// The modules of the terminal form: rows of dark (true) and light, two glyphs per module; other lines and escape
// sequences are skipped.
inline std::vector<std::vector<bool>> modulesOfText(const std::string& text) {
    const std::string dark = "\u2588\u2588", light = "\u2591\u2591";
    std::vector<std::vector<bool>> rows;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<bool> row;
        for (std::size_t i = start; i < end;) {
            if (text.compare(i, dark.size(), dark) == 0) {
                row.push_back(true);
                i += dark.size();
            } else if (text.compare(i, light.size(), light) == 0) {
                row.push_back(false);
                i += light.size();
            } else {
                ++i;
            }
        }
        if (!row.empty()) rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

// A grey-scale PNG, `scale` pixels per module, with a white margin of four modules.
inline void writePNG(const std::string& path, const std::vector<std::vector<bool>>& modules, int scale = 4) {
    const int margin = 4, n = int(modules.size());
    const std::uint32_t side = std::uint32_t((n + 2 * margin) * scale);
    std::string raw;
    for (std::uint32_t y = 0; y < side; ++y) {
        raw += '\0';
        for (std::uint32_t x = 0; x < side; ++x) {
            int my = int(y) / scale - margin, mx = int(x) / scale - margin;
            bool dark = my >= 0 && my < n && mx >= 0 && mx < int(modules[std::size_t(my)].size()) &&
                        modules[std::size_t(my)][std::size_t(mx)];
            raw += dark ? '\0' : '\xFF';
        }
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    packed.resize(size);
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
    };
    std::string header = be32(side) + be32(side) + std::string{8, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
}

// What zbarimg reads from each file, in order; an empty text for a file it could not read.
inline std::vector<std::string> zbarRead(const std::vector<std::string>& files) {
    std::vector<std::string> results;
    for (const auto& file : files) {
        std::string command = "zbarimg --quiet --raw -Sqrcode.enable -Sbinary '" + file + "' 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        if (!out.empty() && out.back() == '\n') out.pop_back();
        results.push_back(out);
    }
    return results;
}

}  // namespace ravlin::testing
