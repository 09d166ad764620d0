/*
 * Version records and the ordering of version texts. isNewerVersion strips its inputs to their
 * cores and leaves the order to compareNumeric, which walks both texts in step, taking digit runs
 * as numbers and everything else character by character.
 */
#include "app/foundation/PhpVersion.h"

#include <QFileInfo>

#include "app/foundation/Paths.h"

namespace plix {

PhpVersion::PhpVersion(QString version, QObject* parent) : QObject(parent), m_version(std::move(version)) {}

QString PhpVersion::digits() const { return QString(m_version).remove('.'); }

bool PhpVersion::isInstalled() const {
    const QString bin = Paths::shared().baseDir + "/bin/";
    return QFileInfo::exists(bin + "php" + digits()) && QFileInfo::exists(bin + "php" + digits() + "-fpm");
}

NodeVersion::NodeVersion(QString version, QObject* parent) : QObject(parent), m_version(std::move(version)) {}

int compareNumeric(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros are skipped, so "08" equals "8", and a run of zeros only becomes
            // empty, smaller than any other number.
            qsizetype si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Without leading zeros the longer run is the larger number: in "8.10" against "8.9",
            // two digits beat one. Nothing is converted, so long runs cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the start of the other, and the longer is greater: "1.2.0" comes after "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool isNewerVersion(const QString& candidate, const std::optional<QString>& installed) {
    if (!installed) return true;
    struct Reduced {
        QString core;
        bool preRelease;
    };
    auto reduce = [](QString text) {
        if (text.startsWith('v')) text.remove(0, 1);
        qsizetype dash = text.indexOf('-');
        return Reduced{dash < 0 ? text : text.left(dash), dash >= 0};
    };
    Reduced c = reduce(candidate), i = reduce(*installed);
    int order = compareNumeric(c.core, i.core);
    if (order != 0) return order > 0;
    // With equal cores, "2.0.0" is newer than "2.0.0-rc1", but "2.0.0-rc2" is not: suffixes are
    // never compared with each other.
    return !c.preRelease && i.preRelease;
}

}  // namespace plix
