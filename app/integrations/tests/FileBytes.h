#pragma once
// Whole-file bytes for the fixtures of these tests; a missing file reads as nothing.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace plix::testing {

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

}  // namespace plix::testing
