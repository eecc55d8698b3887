#pragma once
// How every database operation of the client reaches its file: the data folder followed by the
// file name, one connection per operation (busy time-out 60000 ms), closed at the end of it.

#include "SqliteDb.h"

#include <QLoggingCategory>
#include <QString>
#include <span>

inline constexpr int kClientBusyTimeoutMs = 60000;

// Opens name ("UserInfo.db", "DevInfo.db", "Alarm.db") in the data folder, creating it when
// absent. existedBefore tells whether the file was there before (callers that write create their
// table only when it was not). Returns sqlite3_open's result.
int OpenClientDatabase(SqliteDb& db, const QString& name, bool* existedBefore = nullptr);

// True when the file exists in the data folder.
bool ClientDatabaseExists(const QString& name);

// Runs a statement that changes rows of name, which must exist already (opening an absent file
// would create an empty database and hide what is missing). Returns the rows changed, or -1 when
// the file is absent or the statement failed; a failure is logged to `category` as "writing
// <what> failed".
int UpdateClientDatabase(const QString& name, const char* sql, const SqlParams& params, const QLoggingCategory& category,
                         const char* what);

// What a database file beside the program is found to be before the client relies on it.
enum class DatabaseHealth {
    Missing,  // no file
    Ok,       // opens and reads through
    Busy,     // another connection holds a lock longer than the caller may wait
    Damaged,  // not a database, or a database that does not read through
};

// The table a client file is made for: its name and its columns, in the order the client's
// inserts fill them.
struct TableLayout {
    const char* table;
    std::span<const char* const> columns;
};

// Opens the file at path read-only and reads every page once (SQLite's quick check), waiting at
// most busyTimeoutMs for another connection's lock. Touches nothing in the file. With a layout, a
// database laid out for another program is Damaged too: its table has other columns than the
// layout's, or it holds tables but not that one. A database without any table is a fresh one.
DatabaseHealth CheckDatabaseFile(const QString& path, int busyTimeoutMs, const TableLayout* layout = nullptr);

// Moves a damaged file aside, bytes untouched, to "<name>.damaged" (or "<name>.damaged-2", ...)
// in its folder, so the original name is free for a fresh database. Returns the new path, empty
// when the move failed (the file then stays where it was).
QString SetDamagedFileAside(const QString& path);
