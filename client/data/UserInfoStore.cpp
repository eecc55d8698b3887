/*
 * Keeps the one-table user database through the shared client database helpers. Reads map a row to
 * a UserRecord, converting multibyte text to QString; writes go through UpdateClientDatabase with
 * bound parameters. Register hashes the password before touching the file, writes table and row in
 * one transaction and deletes a file it created when that fails. Failures are logged under lcUsers
 * and returned as values.
 */
#include "UserInfoStore.h"

#include "ClientDatabase.h"
#include "ClientPaths.h"
#include "PasswordHash.h"
#include "StringConvert.h"

#include <QFile>
#include <QLoggingCategory>

// Written into SERVER for every newly registered user.
const char* const kDefaultServerString =
    "QTOLNPRSGMEHKFDJIQTOLNPRSGMEHKFDJIQTOLNPRSGMEHKFDJIQTOLNPRSGMEHKFDJIQTOLNPRSGMEHKFDJIQTOLNPRSGMEHK";

namespace {

Q_LOGGING_CATEGORY(lcUsers, "lumora.users")

const QString kDbName = QString::fromLatin1(kUserInfoDb);

// Column names are read as the table spells them, REMEBER included; a NULL integer reads as 0, and
// a missing column throws, which selectUser catches.
UserRecord recordOf(const SqliteQuery& query)
{
    UserRecord user;
    user.name = MultiByteToWide(query.GetStringField("NAME"));
    user.password = MultiByteToWide(query.GetStringField("PA"));
    user.autoLogin = query.GetIntField("AUTO", 0);
    user.remember = query.GetIntField("REMEBER", 0);
    user.firstUser = query.GetIntField("FUSER", 0);
    user.server = MultiByteToWide(query.GetStringField("SERVER"));
    return user;
}

// Existence is checked first so that a read never creates the file; only the first matching row
// becomes a record.
std::optional<UserRecord> selectUser(const char* sql, const SqlParams& params)
{
    if (!ClientDatabaseExists(kDbName)) {
        return std::nullopt;
    }
    try {
        SqliteDb db(kClientBusyTimeoutMs);
        OpenClientDatabase(db, kDbName);
        SqliteQuery query = db.ExecQuery(sql, params);
        if (query.Eof()) {
            return std::nullopt;
        }
        return recordOf(query);
    } catch (const SqliteException& e) {
        qCWarning(lcUsers) << "reading UserInfo failed:" << e.errorMessage().c_str();
        return std::nullopt;
    }
}

// Returns UpdateClientDatabase's result; the boolean setters count any result of 0 or more as
// success, so changing no row is not a failure.
int update(const char* sql, const SqlParams& params)
{
    return UpdateClientDatabase(kDbName, sql, params, lcUsers(), "UserInfo");
}

}  // namespace

namespace UserInfoStore {

RegisterResult Register(const QString& name, const QString& password)
{
    // Hashing first means a failure to draw a salt returns before any file is opened or created.
    const QString hash = PasswordHash::Make(password);
    if (hash.isEmpty()) {
        return RegisterResult::StatementFailed;
    }
    bool existed = false;
    RegisterResult result = RegisterResult::Ok;
    {
        SqliteDb db(kClientBusyTimeoutMs);
        // existed records whether the file was present before this open; only a file this call
        // created is removed on failure.
        if (OpenClientDatabase(db, kDbName, &existed) != SQLITE_OK) {
            return RegisterResult::OpenFailed;
        }
        try {
            db.ExecDml("BEGIN");
            // An existing file may be empty (no table yet): the user must still be able to register.
            db.ExecDml("CREATE TABLE IF NOT EXISTS UserInfo (NAME char(25) primary key, PA char(25), TYPE int, AUTO int, "
                       "REMEBER int, FUSER int,SERVER char(100))");
            // TYPE, AUTO, REMEBER and FUSER all start at 0.
            db.ExecDml("INSERT INTO UserInfo VALUES(?, ?,0,0,0,0,?)",
                       {WideToMultiByte(name), WideToMultiByte(hash), std::string(kDefaultServerString)});
            db.ExecDml("COMMIT");
        } catch (const SqliteException& e) {
            qCWarning(lcUsers) << "registration failed:" << e.errorMessage().c_str();
            try {
                db.ExecDml("ROLLBACK");
            } catch (const SqliteException&) {
            }
            result = RegisterResult::StatementFailed;
        }
    }
    // The rollback journal is removed along with the file, so no trace of a failed first
    // registration remains.
    if (result != RegisterResult::Ok && !existed) {
        QFile::remove(DataFilePath(kDbName));
        QFile::remove(DataFilePath(kDbName + QStringLiteral("-journal")));
    }
    return result;
}

std::optional<UserRecord> FirstUser()
{
    // Without ORDER BY the row returned is whichever one SQLite yields first.
    return selectUser("SELECT * FROM UserInfo", {});
}

std::optional<UserRecord> FindUser(const QString& name)
{
    return selectUser("SELECT * FROM UserInfo WHERE NAME=?", {WideToMultiByte(name)});
}

bool SetRemember(const QString& name, bool on)
{
    return update("UPDATE UserInfo SET REMEBER = ? WHERE NAME = ?", {std::int64_t{on ? 1 : 0}, WideToMultiByte(name)}) >= 0;
}

bool SetAutoLogin(const QString& name, bool on)
{
    return update("UPDATE UserInfo SET AUTO = ? WHERE NAME = ?", {std::int64_t{on ? 1 : 0}, WideToMultiByte(name)}) >= 0;
}

bool MarkFirstUser(const QString& name)
{
    return update("UPDATE UserInfo SET FUSER = 1 WHERE NAME = ?", {WideToMultiByte(name)}) >= 0;
}

bool SetPasswordHash(const QString& name, const QString& hash)
{
    return update("UPDATE UserInfo SET PA = ? WHERE NAME = ?", {WideToMultiByte(hash), WideToMultiByte(name)}) >= 0;
}

int SetServer(const QString& name, const QString& server)
{
    return update("UPDATE UserInfo SET SERVER = ? WHERE NAME = ?", {WideToMultiByte(server), WideToMultiByte(name)});
}

}  // namespace UserInfoStore
