#pragma once
// The gem texture from a logo image (its silhouette's dome, coverage and their blurs) or from a prepared
// "gemtex" resource. CPU work only, safe on any thread; the smoke view draws its frames from the result.
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

#include "app/onboarding/pieces/GemTex.h"

namespace plix {

// The image's alpha drawn inside a 2.5 % margin of a W × H bitmap; nothing when no bitmap can be made.
std::optional<std::vector<std::uint8_t>> gemAlphaMask(const QImage& image, int width, int height);
std::optional<GemTexturePixels> buildGemTexturePixels(const QImage& image, int shortSide = 1024);
// The prepared resource onboarding/<name>.gemtex among the application's resources when it reads well, else the
// texture computed from the image.
// A logo drawing rendered with its long side at 512 pixels; null when it cannot be read.
QImage svgLogoImage(const QString& path);
std::optional<GemTexturePixels> loadGemTexturePixels(const std::optional<QString>& resourceName, const QImage& image);

}  // namespace plix
