#include "app/php/records/RuntimeCatalogue.h"

#include <QCoreApplication>

#include <cerrno>
#include <unistd.h>

namespace plix {

const QList<PhpVersion*>& RuntimeCatalogue::phpVersions() {
    // Lives as long as the process; never destroyed, so no object outlives its list.
    static const QList<PhpVersion*>& versions = *[] {
        auto* list = new QList<PhpVersion*>;
        // Their installs run on the thread the records belong to: the application's, whichever thread asks first.
        QThread* home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
        for (const char* v : {"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}) {
            auto* version = new PhpVersion(v);
            if (home) version->moveToThread(home);
            list->append(version);
        }
        return list;
    }();
    return versions;
}

const NodeVersions& RuntimeCatalogue::nodeVersions() {
    static const NodeVersions& versions = *[] {
        auto* list = new NodeVersions;
        for (const char* v : {"24.x", "22.x", "20.x", "18.x", "16.x"}) {
            auto record = std::make_shared<NodeVersion>(v);
            // The first caller may be the listing's queue; the records belong to the main thread like every other.
            if (QCoreApplication::instance()) record->moveToThread(QCoreApplication::instance()->thread());
            list->append(record);
        }
        return list;
    }();
    return versions;
}

QString RuntimeCatalogue::preferredPhpVersion() {
    for (PhpVersion* v : phpVersions()) {
        if (v->version() == QLatin1String("8.5") && v->isInstalled()) return v->version();
    }
    for (PhpVersion* v : phpVersions()) {
        if (v->isInstalled()) return v->version();
    }
    return QStringLiteral("8.5");
}

QStringList splitOnNewlines(const QString& text, int maxSplits, bool omitEmpty) {
    QStringList pieces;
    auto isBreak = [](QChar c) {
        char16_t u = c.unicode();
        return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
    };
    int splits = 0;
    qsizetype start = 0;
    auto add = [&](qsizetype end) {
        QString piece = text.mid(start, end - start);
        if (!(omitEmpty && piece.isEmpty())) pieces.append(piece);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isBreak(text[i])) continue;
        if (splits >= maxSplits) break;
        // With empty pieces dropped, a dropped piece does not use up a split.
        qsizetype end = i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (!(omitEmpty && end == start)) ++splits;
        add(end);
        start = i + 1;
    }
    if (start < text.size() || !omitEmpty) add(text.size());
    return pieces;
}

std::expected<void, std::error_code> closeFileHandleThrowing(int fd) {
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

}  // namespace plix
