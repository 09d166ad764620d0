/*
 * Turns the records of the two deployment services into what the detail rows show: a text, an
 * optional colour and whether the value can be copied. Server dates are parsed to UTC first and
 * then worded relative to a given now; that wording feeds the text of the last deployment, which
 * in turn becomes one row of the Ostrel side. The functions keep no state apart from the compiled
 * date patterns, and a date that can't be read gives no value rather than an error.
 */
#include "app/integrations/views/DeploymentDetails.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace plix {

namespace {

// Groups 1 to 6 of the match are year to second. The fraction is padded and cut to milliseconds,
// so "5" becomes 500 and "123456" becomes 123. None for a day or time that does not exist, such as
// month 13.
std::optional<QDateTime> dateFrom(const QRegularExpressionMatch& match, int offsetSeconds, const QString& fraction) {
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     fraction.isEmpty() ? 0 : QString(fraction + QStringLiteral("000")).left(3).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
}

// "+HH:MM", "+HHMM" or "Z" as seconds ahead of UTC; none when out of range.
std::optional<int> zoneOffset(const QString& zone) {
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) return 0;
    // Without its sign and colon "-05:30" is "0530": 5 hours and 30 minutes, so -19800 seconds.
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt(), minutes = digits.mid(2).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    return (zone.startsWith(QLatin1Char('-')) ? -1 : 1) * (hours * 3600 + minutes * 60);
}

QString unitText(qint64 count, const char* unit) {
    if (count == 1) return QStringLiteral("1 ") + QLatin1String(unit) + QStringLiteral(" ago");
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(unit) + QStringLiteral("s ago");
}

}  // namespace

std::optional<QDateTime> parseServerDate(const QString& text) {
    static const QString stamp = QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})");
    // The internet form, with and without fractional seconds.
    static const QRegularExpression internet(QStringLiteral("\\A") + stamp +
                                             QStringLiteral("(?:\\.(\\d+))?(Z|z|[+-]\\d{2}:\\d{2})\\z"));
    // The two fixed patterns with a numeric zone ("+0200"), then a plain stamp read in UTC.
    static const QRegularExpression micro(QStringLiteral("\\A") + stamp + QStringLiteral("\\.(\\d{6})([+-]\\d{4})\\z"));
    // The empty group stands where the fraction would be, so the zone is group 8 in all three
    // patterns and the loop below can read them alike.
    static const QRegularExpression zoned(QStringLiteral("\\A") + stamp + QStringLiteral("()([+-]\\d{4})\\z"));
    static const QRegularExpression plain(
        QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})\\z"));
    for (const QRegularExpression* form : {&internet, &micro, &zoned}) {
        const auto match = form->match(text);
        if (!match.hasMatch()) continue;
        const auto offset = zoneOffset(match.captured(8));
        if (!offset) continue;
        if (auto date = dateFrom(match, *offset, match.captured(7))) return date;
    }
    if (const auto match = plain.match(text); match.hasMatch()) return dateFrom(match, 0, {});
    return std::nullopt;
}

QString relativeTimeText(const QDateTime& date, const QDateTime& now) {
    QDateTime cursor = date.toLocalTime();
    const QDateTime end = now.toLocalTime();
    // A date ahead of now gives a negative difference and ends here too, so the counting below
    // starts from a date in the past.
    if (cursor.msecsTo(end) < 1000) return QStringLiteral("just now");
    // Whole units, each counted after the larger ones, in the local calendar.
    auto whole = [&](auto step) {
        // Moves the cursor on by the largest count that does not pass the end, so the next smaller
        // unit counts just the rest.
        qint64 count = 0;
        while (step(cursor, count + 1) <= end) ++count;
        cursor = step(cursor, count);
        return count;
    };
    const qint64 years = whole([](const QDateTime& from, qint64 n) { return from.addYears(int(n)); });
    if (years) return unitText(years, "year");
    const qint64 months = whole([](const QDateTime& from, qint64 n) { return from.addMonths(int(n)); });
    if (months) return unitText(months, "month");
    // daysTo compares the dates and ignores the time of day. From 23:00 yesterday to 01:00 today
    // it says 1, but a full day would pass the end, so days is 0 and the text becomes "2 hours
    // ago".
    const qint64 days = cursor.daysTo(end) - (cursor.addDays(cursor.daysTo(end)) > end ? 1 : 0);
    // The remainder is dropped: 13 days give "1 week ago".
    if (days >= 7) return unitText(days / 7, "week");
    if (days) return unitText(days, "day");
    const qint64 seconds = cursor.secsTo(end);
    if (seconds >= 3600) return unitText(seconds / 3600, "hour");
    if (seconds >= 60) return unitText(seconds / 60, "minute");
    return unitText(seconds, "second");
}

// A version without a dot gets one between all its characters: "php84" becomes "84" and then
// "8.4", while "php8.3" keeps its own dot.
QString displayPHPVersion(const QString& version) {
    QString text = version;
    text.remove(QStringLiteral("php"), Qt::CaseInsensitive);
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t')) ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    text = text.mid(start, end - start);
    if (text.contains(QLatin1Char('.'))) return text;
    QStringList characters;
    for (const QChar c : text) characters << QString(c);
    return characters.join(QLatin1Char('.'));
}

QColor deploymentFailureColor() { return QColor::fromRgbF(1.0f, 0.23f, 0.19f); }

// A colour is set for a failure alone. The states in progress show no time; a status not named
// here shows the time since the end, or the status itself when the end date can't be read.
std::pair<QString, std::optional<QColor>> lastDeploymentText(const std::optional<OstrelDeploymentSummary>& deployment,
                                                             const QDateTime& now) {
    if (!deployment) return {QStringLiteral("never"), std::nullopt};
    std::optional<QString> relative;
    if (const auto ended = parseServerDate(deployment->endedAt)) relative = relativeTimeText(*ended, now);
    const QString& status = deployment->status;
    if (status == u"failed")
        return {relative ? QStringLiteral("failed ") + *relative : QStringLiteral("failed"), deploymentFailureColor()};
    if (status == u"queued" || status == u"pending" || status == u"deploying" || status == u"running")
        return {QStringLiteral("in progress"), std::nullopt};
    return {relative.value_or(status), std::nullopt};
}

QList<DetailRow> cloudDetailRows(const QString& deployedURL, const std::optional<CloudClient::LinkedApp>& app) {
    QList<DetailRow> rows;
    if (!deployedURL.isEmpty()) rows.append({QStringLiteral("url"), deployedURL, std::nullopt, true});
    if (app) {
        // Missing and empty values alike get no row.
        for (const auto& [key, value] :
             {std::pair{"repo", app->repository}, {"env", app->environment}, {"region", app->region}})
            if (value && !value->isEmpty()) rows.append({QLatin1String(key), *value, std::nullopt, true});
    }
    return rows;
}

QList<DetailRow> ostrelDetailRows(const OstrelSiteDetails& details, bool lastDeploymentLoaded,
                                  const std::optional<OstrelDeploymentSummary>& lastDeployment, const QDateTime& now) {
    QList<DetailRow> rows;
    // Empty values are dropped here, so the order of the calls below is the order of the rows that
    // remain.
    auto add = [&](const char* key, const QString& value, bool copyable, std::optional<QColor> color = std::nullopt) {
        if (!value.isEmpty()) rows.append({QLatin1String(key), value, color, copyable});
    };
    add("server", details.serverName, true);
    add("ip", details.ipAddress, true);
    if (!details.phpVersion.isEmpty()) add("php", displayPHPVersion(details.phpVersion), false);
    add("repo", details.repository.value_or(QString()), true);
    add("branch", details.branch.value_or(QString()), true);
    add("path", details.directory, true);
    // Until the last deployment has been loaded there is no row, since an absent deployment would
    // read as "never".
    if (lastDeploymentLoaded) {
        const auto [text, color] = lastDeploymentText(lastDeployment, now);
        add("deployed", text, false, color);
    }
    return rows;
}

QString sshDirectory(const QString& directory) {
    if (directory == u"public") return QString();
    if (directory.endsWith(QStringLiteral("/public"))) return directory.chopped(6);
    if (directory.endsWith(QStringLiteral("/public/"))) return directory.chopped(7);
    return directory;
}

}  // namespace plix
