/*
 * Reaches client database files in the data folder and judges whether an existing file can be
 * relied on. OpenClientDatabase and UpdateClientDatabase use one SqliteDb per call;
 * CheckDatabaseFile opens a raw read-only handle, runs a quick check, then may compare columns
 * through checkLayout and eachRow.
 */
#include "ClientDatabase.h"

#include "ClientPaths.h"
#include "StringConvert.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

int OpenClientDatabase(SqliteDb& db, const QString& name, bool* existedBefore)
{
    const QString path = DataFilePath(name);
    // Tested before Open, because opening creates an absent file.
    if (existedBefore != nullptr) {
        *existedBefore = QFileInfo(path).isFile();
    }
    return db.Open(WideToUtf8(path));
}

bool ClientDatabaseExists(const QString& name)
{
    return QFileInfo(DataFilePath(name)).isFile();
}

int UpdateClientDatabase(const QString& name, const char* sql, const SqlParams& params, const QLoggingCategory& category,
                         const char* what)
{
    if (!ClientDatabaseExists(name)) {
        return -1;
    }
    try {
        SqliteDb db(kClientBusyTimeoutMs);
        OpenClientDatabase(db, name);
        return db.ExecDml(sql, params);
    } catch (const SqliteException& e) {
        qCWarning(category) << "writing" << what << "failed:" << e.errorMessage().c_str();
        return -1;
    }
}

namespace {

// Runs a read-only statement; false (with `code`) when it fails before its last row.
bool eachRow(sqlite3* db, const char* sql, int& code, const std::function<void(sqlite3_stmt*)>& row)
{
    sqlite3_stmt* statement = nullptr;
    code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (code == SQLITE_OK) {
        while ((code = sqlite3_step(statement)) == SQLITE_ROW)
            row(statement);
    }
    // Finalize runs on every path; SQLite accepts the null statement a failed prepare leaves.
    sqlite3_finalize(statement);
    return code == SQLITE_DONE;
}

DatabaseHealth checkLayout(sqlite3* db, const TableLayout& layout)
{
    std::vector<std::string> columns;
    int code = SQLITE_OK;
    const std::string info = std::string("PRAGMA table_info(\"") + layout.table + "\")";
    bool read = eachRow(db, info.c_str(), code, [&columns](sqlite3_stmt* statement) {
        // Column 1 of table_info holds the column name, and rows come in declaration order, which
        // the comparison below relies on.
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        columns.emplace_back(name != nullptr ? name : "");
    });
    int tables = 0;
    // No columns means the table is absent; the table count then tells a fresh empty database from
    // one holding other tables.
    if (read && columns.empty())
        read = eachRow(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", code,
                       [&tables](sqlite3_stmt* statement) { tables = sqlite3_column_int(statement, 0); });
    if (!read) {
        // Extended codes are masked to their primary code, so SQLITE_BUSY_SNAPSHOT, for example,
        // still counts as Busy.
        const int primary = code & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? DatabaseHealth::Busy : DatabaseHealth::Damaged;
    }
    if (columns.empty())
        return tables == 0 ? DatabaseHealth::Ok : DatabaseHealth::Damaged;
    if (columns.size() != layout.columns.size())
        return DatabaseHealth::Damaged;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (sqlite3_stricmp(columns[i].c_str(), layout.columns[i]) != 0) // names are case-blind in SQL
            return DatabaseHealth::Damaged;
    return DatabaseHealth::Ok;
}

} // namespace

DatabaseHealth CheckDatabaseFile(const QString& path, int busyTimeoutMs, const TableLayout* layout)
{
    if (!QFileInfo(path).isFile()) {
        return DatabaseHealth::Missing;
    }
    sqlite3* db = nullptr;
    const std::string file = WideToUtf8(path);
    // Read-only opening never creates the file; a failed open may still leave a handle, hence the
    // close.
    const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (opened != SQLITE_OK) {
        sqlite3_close(db);
        return DatabaseHealth::Damaged;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    sqlite3_stmt* statement = nullptr;
    DatabaseHealth health = DatabaseHealth::Damaged;
    // quick_check(1) stops at the first problem, so its first row reads "ok" only when none was
    // found.
    int result = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            health = (text != nullptr && std::string_view(text) == "ok") ? DatabaseHealth::Ok : DatabaseHealth::Damaged;
        }
    }
    // A lock held past the busy time-out overrides Damaged, so a file in use is reported Busy.
    const int code = result & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        health = DatabaseHealth::Busy;
    }
    sqlite3_finalize(statement);
    // The layout is checked only after a passing quick check, on the same connection.
    if (health == DatabaseHealth::Ok && layout != nullptr) {
        health = checkLayout(db, *layout);
    }
    sqlite3_close(db);
    return health;
}

QString SetDamagedFileAside(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged");
    QString target = base;
    // Counts up from 2 until a name is free: x.db.damaged, then x.db.damaged-2, x.db.damaged-3.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = base + QLatin1Char('-') + QString::number(n);
    }
    return QFile::rename(path, target) ? target : QString();
}
