#pragma once
// QR code symbols (Model 2, versions 1 to 40, error-correction level L) for the terminal: one mode for the whole
// text, the smallest version that fits, the best of the eight masks, a quiet zone of one module, and a text form
// of two block characters per module.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::qrcode {

// A kind bit and the dark bit.
using ModuleType = std::uint16_t;
inline constexpr ModuleType IsDark = 0x800;

struct Matrix {
    int version = 1;
    int mask = -1;
    int size = 21;
    std::vector<ModuleType> modules;

    ModuleType at(int x, int y) const { return modules[std::size_t(x + y * size)]; }
    bool dark(int x, int y) const { return (at(x, y) & IsDark) != 0; }
};

// What the encoder refuses; the Kanji or Hanzi refusal is a plain error and not one of these.
struct DataError {
    std::string Message;
};

struct Error {
    std::string Message;
    bool isDataError = false;
};

// The namespaced class under which the share commands report encoder errors.
inline constexpr std::string_view dataExceptionClass = "Ravlin\\QrCode\\Exception\\DataException";

std::expected<Matrix, Error> Encode(std::string_view text);
std::expected<std::string, Error> Render(std::string_view text);
std::string renderText(const Matrix& matrix);

}  // namespace ravlin::qrcode
