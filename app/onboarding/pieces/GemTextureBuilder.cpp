/*
 * Gets the gem texture either from a prepared file or from an image. The file is tried first, and
 * whatever stops it from being read leads to the computed texture. That path draws the image's
 * alpha at two sizes, solves the dome on the small one, scales it up and packs it with the
 * full-size alpha.
 */
#include "app/onboarding/pieces/GemTextureBuilder.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstring>

#include "app/base/Paths.h"

namespace plix {

std::optional<std::vector<std::uint8_t>> gemAlphaMask(const QImage& image, int width, int height) {
    QImage bitmap(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    // Rounded up: a side of 1024 gets 26 pixels at each end, one of 512 gets 13. The image is
    // stretched to the rectangle left over, so the caller picks a size of the right aspect.
    const int mx = int(std::ceil(width * 0.025)), my = int(std::ceil(height * 0.025));
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF(mx, my, width - 2 * mx, height - 2 * my), image);
    }
    std::vector<std::uint8_t> alpha(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* line = bitmap.constScanLine(y);
        // The format fixes the byte order as red, green, blue, alpha, so the fourth byte is alpha
        // on every host.
        for (int x = 0; x < width; ++x) alpha[std::size_t(y) * width + x] = line[4 * x + 3];
    }
    return alpha;
}

std::optional<GemTexturePixels> buildGemTexturePixels(const QImage& image, int shortSide) {
    if (image.isNull()) return std::nullopt;
    const QSizeF points = image.deviceIndependentSize();
    // A height of 1 point or less counts as 1, which keeps the quotient bounded.
    const double aspect = points.height() > 1 ? points.width() / points.height() : points.width();
    // Written as a negation so that a NaN is refused too.
    if (!(aspect > 0)) return std::nullopt;
    const auto [width, height] = gemTextureSize(aspect, shortSide);
    const auto [w, h] = gemSolveSize(width, height);
    auto small = gemAlphaMask(image, w, h), full = gemAlphaMask(image, width, height);
    if (!small || !full) return std::nullopt;
    const std::vector<std::uint8_t> dome = gemMembraneSolve(*small, w, h);
    QImage grey(w, h, QImage::Format_Grayscale8);
    // Copied row by row because QImage pads its rows to four bytes while the vector has no gaps.
    for (int y = 0; y < h; ++y) std::memcpy(grey.scanLine(y), dome.data() + std::size_t(y) * w, std::size_t(w));
    const QImage scaled = grey.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<std::uint8_t> up(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(up.data() + std::size_t(y) * width, scaled.constScanLine(y), std::size_t(width));
    return gemTextureChannels(up, *full, width, height);
}

QImage svgLogoImage(const QString& path) {
    QSvgRenderer svg(path);
    if (!svg.isValid()) return {};
    QImage image(svg.defaultSize().scaled(512, 512, Qt::KeepAspectRatio), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    return image;
}

std::optional<GemTexturePixels> loadGemTexturePixels(const std::optional<QString>& resourceName, const QImage& image) {
    if (resourceName && !resourceName->isEmpty()) {
        QFile file(Paths::resourcesDir() + "/onboarding/" + *resourceName + ".gemtex");
        if (file.open(QIODevice::ReadOnly)) {
            // Mapped rather than read: the file's megabytes are never copied into the heap beside the texture.
            const qint64 size = file.size();
            uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
            // An empty file or a failed mapping falls back to reading.
            const QByteArray bytes = mapped ? QByteArray() : file.readAll();
            auto decoded = mapped ? decodeGemTex({mapped, std::size_t(size)})
                                  : decodeGemTex({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                  std::size_t(bytes.size())});
            // The decoded texture owns a copy of its pixels, so the mapping can go before it is
            // returned.
            if (mapped) file.unmap(mapped);
            if (decoded) return decoded;
        }
    }
    return buildGemTexturePixels(image);
}

}  // namespace plix
