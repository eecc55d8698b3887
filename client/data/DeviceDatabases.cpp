/*
 * Reads and writes the device table file and the alarm table file in a given folder through
 * SqliteDb. Each function opens its own connection, binds every value as a parameter and turns any
 * SqliteException into a return value, so no exception leaves these functions. The anonymous
 * helpers convert between QString and the UTF-8 std::string the wrapper takes. DevInfoTable::load
 * waits for another program's lock as long as its caller asks; every other operation waits
 * kBusyTimeoutMs.
 */
#include "DeviceDatabases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "SqliteDb.h"

namespace {

// Every operation here runs on the GUI thread: another process holding a file locked is waited
// for this long, then the operation fails and the caller says so, instead of freezing the
// window for a minute.
constexpr int kBusyTimeoutMs = 2000;

// True only when SqliteDb::Open returned SQLITE_OK; the path is passed as UTF-8 because Open
// expects a UTF-8 path.
bool open(SqliteDb& db, const QString& file)
{
    return db.Open(file.toUtf8().toStdString()) == SQLITE_OK;
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A NULL cell reads as an empty string through GetStringField's default; a column name the result
// lacks throws, which ends the caller's read.
QString field(const SqliteQuery& q, const char* name)
{
    return QString::fromUtf8(q.GetStringField(name).c_str());
}

} // namespace

namespace DevInfoTable {

QString path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

bool exists(const QString& folder)
{
    return QFileInfo::exists(path(folder));
}

// complete is cleared first and set only after the loop reaches Eof, so an early return or a
// thrown read leaves it false. Example: with three rows where stepping past the first throws, one
// row comes back and complete stays false.
std::vector<DevInfoRow> load(const QString& folder, bool* complete, int busyTimeoutMs)
{
    std::vector<DevInfoRow> rows;
    if (complete)
        *complete = false;
    // Checked first because opening a missing file would create an empty one.
    if (!exists(folder))
        return rows;
    try {
        SqliteDb db(busyTimeoutMs);
        if (!open(db, path(folder)))
            return rows;
        // Columns are found by name, so their order in the file does not matter; a row is appended
        // only after all four fields were read.
        for (SqliteQuery q = db.ExecQuery("SELECT * FROM DevInfo"); !q.Eof(); q.NextRow())
            rows.push_back({field(q, "UID"), field(q, "PA"), field(q, "NAME"), field(q, "Mac")});
        if (complete)
            *complete = true;
    } catch (const SqliteException&) {
        // the rows read so far stay
    }
    return rows;
}

// The connection is declared outside the try so the row loop can reuse it. When the open fails,
// ExecDml throws "Database not open", so that case also ends as CreateFailed.
StoreResult store(const QString& folder, const std::vector<DevInfoRow>& rows, std::vector<DevInfoRow>* stored)
{
    SqliteDb db(kBusyTimeoutMs);
    try {
        open(db, path(folder));
        db.ExecDml(kCreate);
    } catch (const SqliteException&) {
        return StoreResult::CreateFailed;
    }
    for (const DevInfoRow& row : rows) {
        try {
            // Deleting the UID first lets the insert succeed where the primary key would reject a
            // second row. A failure returns InsertFailed; rows stored before it stay, and stored
            // lists exactly those.
            db.ExecDml("DELETE FROM DevInfo WHERE UID = ?", {utf8(row.uid)});
            db.ExecDml("INSERT INTO DevInfo VALUES(?, ?, ?, ?)", {utf8(row.uid), utf8(row.password), utf8(row.alias), utf8(row.mac)});
        } catch (const SqliteException&) {
            return StoreResult::InsertFailed;
        }
        if (stored)
            stored->push_back(row);
    }
    return StoreResult::Stored;
}

// Empty when the file is missing, no row matches or any step throws; a failed open surfaces as a
// throw from ExecQuery.
QString password(const QString& folder, const QString& uid)
{
    if (!exists(folder))
        return {};
    try {
        SqliteDb db(kBusyTimeoutMs);
        open(db, path(folder));
        SqliteQuery q = db.ExecQuery("SELECT PA FROM DevInfo WHERE UID = ?", {utf8(uid)});
        return q.Eof() ? QString() : field(q, "PA");
    } catch (const SqliteException&) {
        return {};
    }
}

// True once the DELETE ran, even when no row matched, because the change count is not looked at.
bool remove(const QString& folder, const QString& uid)
{
    if (!exists(folder))
        return false;
    try {
        SqliteDb db(kBusyTimeoutMs);
        open(db, path(folder));
        db.ExecDml("DELETE FROM DevInfo WHERE UID = ?", {utf8(uid)});
        return true;
    } catch (const SqliteException&) {
        return false;
    }
}

// False when the file is absent or cannot be deleted.
bool removeFile(const QString& folder)
{
    return QFile::remove(path(folder));
}

} // namespace DevInfoTable

namespace AlarmTable {

QString path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

// Wraps the row so a single alarm takes the same transaction path as a batch.
bool append(const QString& folder, const AlarmRow& row)
{
    return append(folder, std::vector<AlarmRow>{row});
}

bool append(const QString& folder, const std::vector<AlarmRow>& rows)
{
    // An empty batch returns before opening, so no file is created for it.
    if (rows.empty())
        return true;
    try {
        SqliteDb db(kBusyTimeoutMs);
        open(db, path(folder));
        db.ExecDml(kCreate);
        db.ExecDml("BEGIN");
        try {
            for (const AlarmRow& row : rows)
                db.ExecDml("INSERT INTO AlarmInfo VALUES(?, ?, ?)", {utf8(row.uid), utf8(row.time), utf8(row.detail)});
            db.ExecDml("COMMIT");
        } catch (const SqliteException&) {
            // A failing ROLLBACK is swallowed so the original insert error is the one rethrown;
            // the outer catch then returns false.
            try {
                db.ExecDml("ROLLBACK");
            } catch (const SqliteException&) {
            }
            throw;
        }
        return true;
    } catch (const SqliteException&) {
        return false;
    }
}

// Partial rows read before a failure are returned, with nothing to tell them from a full read.
std::vector<AlarmRow> load(const QString& folder)
{
    std::vector<AlarmRow> rows;
    if (!QFileInfo::exists(path(folder)))
        return rows;
    try {
        SqliteDb db(kBusyTimeoutMs);
        open(db, path(folder));
        for (SqliteQuery q = db.ExecQuery("SELECT * FROM AlarmInfo"); !q.Eof(); q.NextRow())
            rows.push_back({field(q, "UID"), field(q, "TIME"), field(q, "DETAIL")});
    } catch (const SqliteException&) {
    }
    return rows;
}

} // namespace AlarmTable
