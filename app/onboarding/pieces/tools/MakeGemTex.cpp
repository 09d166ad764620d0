// Writes the prepared gem texture of a logo drawing: the pixels the smoke view would compute from it, in the
// "gemtex" file form. Usage: plix-make-gemtex LOGO.svg OUT.gemtex
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

#include "app/onboarding/pieces/GemTextureBuilder.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: plix-make-gemtex LOGO.svg OUT.gemtex\n");
        return 2;
    }
    const QImage logo = plix::svgLogoImage(QString::fromLocal8Bit(argv[1]));
    if (logo.isNull()) {
        std::fprintf(stderr, "plix-make-gemtex: cannot draw %s\n", argv[1]);
        return 1;
    }
    auto pixels = plix::buildGemTexturePixels(logo);
    if (!pixels) {
        std::fprintf(stderr, "plix-make-gemtex: no texture from %s\n", argv[1]);
        return 1;
    }
    const std::vector<std::uint8_t> bytes = plix::encodeGemTex(*pixels);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size())) {
        std::fprintf(stderr, "plix-make-gemtex: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %u x %u\n", argv[2], pixels->width, pixels->height);
    return 0;
}
