#pragma once
// Every row of every table of an SQLite file, column by column as SQLite holds it: for tests that check that
// opening a store with a newer schema left its data alone.
#include <QString>
#include <QStringList>
#include <sqlite3.h>

namespace plix::testing {

inline QStringList sqliteRows(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto text = [](sqlite3_stmt* st, int i) {
        return sqlite3_column_type(st, i) == SQLITE_NULL
                   ? QStringLiteral("NULL")
                   : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    };
    QStringList tables, rows;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) tables << text(st, 0);
    sqlite3_finalize(st);
    for (const QString& table : tables) {
        sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM \"%1\" ORDER BY 1").arg(table).toUtf8().constData(), -1,
                           &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList row{table};
            for (int i = 0; i < sqlite3_column_count(st); ++i) row << text(st, i);
            rows << row.join('|');
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

}  // namespace plix::testing
