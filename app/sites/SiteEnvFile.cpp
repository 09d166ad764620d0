#include "app/sites/SiteEnvFile.h"

namespace plix {

std::optional<QString> SiteEnvFile::rawValue(const QString& key, const QString& text) {
    const QString prefix = key + "=";
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        QStringView line = QStringView(text).mid(start, end - start);
        if (end < text.size() && line.endsWith('\r')) line.chop(1);
        if (line.startsWith(prefix)) return line.mid(prefix.size()).toString();
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace plix
