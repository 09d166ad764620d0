#pragma once
// A virtual X display of a test's own (Xvfb, its number chosen by the server), with keys typed into it by xdotool.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QtEndian>
#include <QProcess>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <functional>

#include "tests/support/EndsWithParent.h"

namespace plix::testing {

// An X window dump (ZPixmap, 24 or 32 bits per pixel) as an image.
inline QImage imageFromXwd(const QByteArray& dump) {
    auto field = [&](int index) { return qFromBigEndian<quint32>(dump.constData() + index * 4); };
    if (dump.size() < 100) return {};
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const quint32 bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    const qsizetype pixels = qsizetype(headerSize) + qsizetype(colours) * 12;
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || dump.size() < pixels + qsizetype(bytesPerLine) * height)
        return {};
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const int step = int(bitsPerPixel / 8);
    for (quint32 y = 0; y < height; ++y) {
        const uchar* row = reinterpret_cast<const uchar*>(dump.constData() + pixels + qsizetype(bytesPerLine) * y);
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + x * step;
            image.setPixel(int(x), int(y),
                           byteOrder == 0 ? qRgb(p[2], p[1], p[0]) : qRgb(p[step - 3], p[step - 2], p[step - 1]));
        }
    }
    return image;
}

// Runs the event loop until done, for at most the given time.
inline bool spinEventsUntil(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The first line a started program prints (Xvfb its display number, dbus-daemon its address); empty when it ends
// first.
inline QString firstLineOf(QProcess& process) {
    QString line;
    spinEventsUntil([&] {
        process.waitForReadyRead(50);
        line += QString::fromUtf8(process.readAllStandardOutput());
        return line.contains('\n') || process.state() == QProcess::NotRunning;
    });
    return line.trimmed();
}

inline void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished();
    }
}

class VirtualDisplay {
public:
    ~VirtualDisplay() { endProcess(server_); }

    // The missing program among Xvfb and xdotool, or empty.
    static QString missingProgram() {
        for (const char* program : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(program).isEmpty()) return QString::fromLatin1(program);
        return {};
    }

    // ":N" once the server runs, else empty. Servers starting at the same moment can fail to build their keymap
    // and end: such a start is tried again.
    QString start(const QString& size = QStringLiteral("640x480x24")) {
        for (int attempt = 0; attempt < 3 && display_.isEmpty(); ++attempt) {
            // The screen also lives in a file: XGetImage of the root (xwd) leaves windows mapped after the first one
            // partly black on this server, while the file holds what was drawn.
            endWithParent(server_);
            server_.start(QStringLiteral("Xvfb"),
                          {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-fbdir", screens_.path()});
            const QString number = firstLineOf(server_);
            if (!number.isEmpty()) display_ = QLatin1Char(':') + number;
        }
        return display_;
    }
    QString display() const { return display_; }
    QString errors() { return QString::fromUtf8(server_.readAllStandardError()); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        return environment;
    }

    // Presses and releases the keys ("ctrl+alt+d"); false when xdotool fails.
    bool press(const QString& keys) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // The whole screen from the server's frame buffer file; null when it cannot.
    QImage screenshot() const {
        QFile screen(screens_.filePath(QStringLiteral("Xvfb_screen0")));
        return screen.open(QIODevice::ReadOnly) ? imageFromXwd(screen.readAll()) : QImage();
    }

private:
    QTemporaryDir screens_;
    QProcess server_;
    QString display_;
};

}  // namespace plix::testing
