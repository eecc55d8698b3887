/*
 * Wraps the SQLite C API in a connection (SqliteDb), a forward-only result cursor (SqliteQuery)
 * and an error type carrying the code and a message. compile prepares a statement and binds its
 * parameters; ExecDml steps it to the end and finalizes it, while ExecQuery steps once and hands
 * ownership of the statement to a SqliteQuery, which finalizes it when destroyed. Close fails
 * while any statement is alive, so a query must be destroyed before its connection closes. Every
 * failure is thrown as SqliteException.
 */
#include "SqliteDb.h"

#include <memory>
#include <utility>

namespace {

// Indexed by SQLite's primary result codes 0 to 25 in their standard order: codeName(5) gives
// "SQLITE_BUSY". Codes past the table, such as extended codes, go to the switch, where only
// SQLITE_ROW, SQLITE_DONE and kCppSqliteError have names.
const char* const kCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",  "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT",  "SQLITE_BUSY",
    "SQLITE_LOCKED",   "SQLITE_NOMEM",  "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",  "SQLITE_CORRUPT",
    "SQLITE_NOTFOUND", "SQLITE_FULL",   "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY",  "SQLITE_SCHEMA",
    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE", "SQLITE_NOLFS", "SQLITE_AUTH",
    "SQLITE_FORMAT",   "SQLITE_RANGE"};

// Lets unique_ptr finalize a statement on every throw path in compile and ExecDml.
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

}  // namespace

SqliteException::SqliteException(int code, const std::string& text)
    : m_code(code), m_message(std::string(codeName(code)) + "[" + std::to_string(code) + "]: " + text)
{
}

const char* SqliteException::codeName(int code)
{
    if (code >= 0 && code < static_cast<int>(std::size(kCodeNames))) {
        return kCodeNames[code];
    }
    switch (code) {
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case kCppSqliteError: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

SqliteDb::SqliteDb(int busyTimeoutMs) : m_busyTimeoutMs(busyTimeoutMs) {}

SqliteDb::~SqliteDb()
{
    try {
        Close();
    } catch (const SqliteException&) {
        // A statement still alive keeps the handle; nothing more can be done here.
    }
}

// A second Open on an already open object is refused, so the first handle is kept rather than
// overwritten.
int SqliteDb::Open(const std::string& utf8Path)
{
    if (m_db != nullptr) {
        return SQLITE_MISUSE;
    }
    const int result = sqlite3_open(utf8Path.c_str(), &m_db);
    if (result != SQLITE_OK) {
        sqlite3_close(m_db);  // sqlite3_open may hand back a handle even on failure
        m_db = nullptr;
        return result;
    }
    // The busy time-out is set only on success; it makes a locked database wait up to
    // m_busyTimeoutMs before a statement returns SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    return result;
}

void SqliteDb::Close()
{
    if (m_db == nullptr) {
        return;
    }
    // m_db stays set when closing fails, so a later Close can try again after the statements are
    // gone.
    if (sqlite3_close(m_db) != SQLITE_OK) {
        throw SqliteException(kCppSqliteError, "Unable to close database");
    }
    m_db = nullptr;
}

void SqliteDb::checkOpen() const
{
    if (m_db == nullptr) {
        throw SqliteException(kCppSqliteError, "Database not open");
    }
}

// The statement lives in a unique_ptr until every check passes and is released to the caller only
// then. SQL made only of whitespace or comments prepares with SQLITE_OK but no statement, hence
// the null check. Example: "a = ? AND b = ?" with one parameter throws SQLITE_RANGE before
// anything is bound. Parameters bind at 1-based indexes; SQLITE_TRANSIENT makes SQLite copy the
// text, so the strings may go away after binding.
sqlite3_stmt* SqliteDb::compile(const std::string& sql, const SqlParams& params)
{
    checkOpen();
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(raw);
    if (prepared != SQLITE_OK) {
        throw SqliteException(prepared, sqlite3_errmsg(m_db));
    }
    if (statement == nullptr) {
        throw SqliteException(kCppSqliteError, "Empty statement");
    }
    if (sqlite3_bind_parameter_count(statement.get()) != static_cast<int>(params.size())) {
        throw SqliteException(SQLITE_RANGE, "Parameter count does not match the statement");
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int bound = SQLITE_OK;
        if (const auto* text = std::get_if<std::string>(&params[i])) {
            bound = sqlite3_bind_text(statement.get(), index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
            bound = sqlite3_bind_int64(statement.get(), index, *number);
        } else {
            bound = sqlite3_bind_null(statement.get(), index);
        }
        if (bound != SQLITE_OK) {
            throw SqliteException(bound, sqlite3_errmsg(m_db));
        }
    }
    return statement.release();
}

int SqliteDb::ExecDml(const std::string& sql, const SqlParams& params)
{
    checkOpen();
    // Without parameters sqlite3_exec runs every statement in the text; its error text is
    // allocated by SQLite and must be freed with sqlite3_free.
    if (params.empty()) {
        char* error = nullptr;
        const int result = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
        if (result != SQLITE_OK) {
            const std::string text = error != nullptr ? error : "";
            sqlite3_free(error);
            throw SqliteException(result, text);
        }
        return sqlite3_changes(m_db);
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(compile(sql, params));
    // Steps until the statement stops returning rows, discarding any rows; finalize's result is
    // used as the thrown code because it carries the failing step's error.
    int step = SQLITE_ROW;
    while (step == SQLITE_ROW) {
        step = sqlite3_step(statement.get());
    }
    if (step != SQLITE_DONE) {
        const std::string text = sqlite3_errmsg(m_db);
        throw SqliteException(sqlite3_finalize(statement.release()), text);
    }
    return sqlite3_changes(m_db);
}

// compile checks the connection. The first step decides Eof; on an error nothing owns the
// statement yet, so it is finalized here, and the step's code is used when finalize reports OK.
SqliteQuery SqliteDb::ExecQuery(const std::string& sql, const SqlParams& params)
{
    sqlite3_stmt* statement = compile(sql, params);
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE || step == SQLITE_ROW) {
        return SqliteQuery(m_db, statement, step == SQLITE_DONE);
    }
    const std::string text = sqlite3_errmsg(m_db);
    const int code = sqlite3_finalize(statement);
    throw SqliteException(code != SQLITE_OK ? code : step, text);
}

SqliteQuery::SqliteQuery(sqlite3* db, sqlite3_stmt* statement, bool eof)
    : m_db(db), m_statement(statement), m_eof(eof), m_columns(sqlite3_column_count(statement))
{
}

SqliteQuery::~SqliteQuery()
{
    try {
        Finalize();
    } catch (const SqliteException&) {
    }
}

// The moved-from query is left with no statement, Eof true and no columns, so its destructor does
// nothing.
SqliteQuery::SqliteQuery(SqliteQuery&& other) noexcept
    : m_db(other.m_db),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_eof(std::exchange(other.m_eof, true)),
      m_columns(std::exchange(other.m_columns, 0))
{
}

// The current statement is finalized before the other's is taken; a failure there is dropped so
// the operator stays noexcept.
SqliteQuery& SqliteQuery::operator=(SqliteQuery&& other) noexcept
{
    if (this != &other) {
        try {
            Finalize();
        } catch (const SqliteException&) {
        }
        m_db = other.m_db;
        m_statement = std::exchange(other.m_statement, nullptr);
        m_eof = std::exchange(other.m_eof, true);
        m_columns = std::exchange(other.m_columns, 0);
    }
    return *this;
}

void SqliteQuery::checkStatement() const
{
    if (m_statement == nullptr) {
        throw SqliteException(kCppSqliteError, "Null Virtual Machine pointer");
    }
}

// On an error the statement is finalized and cleared, so any further call throws "Null Virtual
// Machine pointer".
void SqliteQuery::NextRow()
{
    checkStatement();
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_DONE) {
        m_eof = true;
    } else if (step != SQLITE_ROW) {
        const std::string text = sqlite3_errmsg(m_db);
        const int code = sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw SqliteException(code != SQLITE_OK ? code : step, text);
    }
}

// A linear scan over the cached column count on every call; each Get*Field call pays it.
int SqliteQuery::FieldIndex(const std::string& name) const
{
    checkStatement();
    for (int column = 0; column < m_columns; ++column) {
        const char* columnName = sqlite3_column_name(m_statement, column);
        if (columnName != nullptr && name == columnName) {
            return column;
        }
    }
    throw SqliteException(kCppSqliteError, "Invalid field name requested");
}

int SqliteQuery::FieldDataType(int column) const
{
    checkStatement();
    if (column < 0 || column >= m_columns) {
        throw SqliteException(kCppSqliteError, "Invalid field index requested");
    }
    return sqlite3_column_type(m_statement, column);
}

// Text is fetched before its byte count, the order in which SQLite's length matches the returned
// text; at Eof or on NULL the nullValue comes back.
std::string SqliteQuery::GetStringField(const std::string& name, const std::string& nullValue) const
{
    const int column = FieldIndex(name);
    if (m_eof || FieldDataType(column) == SQLITE_NULL) {
        return nullValue;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const int length = sqlite3_column_bytes(m_statement, column);
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : nullValue;
}

int SqliteQuery::GetIntField(const std::string& name, int nullValue) const
{
    const int column = FieldIndex(name);
    if (m_eof || FieldDataType(column) == SQLITE_NULL) {
        return nullValue;
    }
    return sqlite3_column_int(m_statement, column);
}

// m_statement is cleared before throwing, so the destructor does not finalize the same statement
// again.
void SqliteQuery::Finalize()
{
    if (m_statement == nullptr) {
        return;
    }
    const int result = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    if (result != SQLITE_OK) {
        throw SqliteException(result, sqlite3_errmsg(m_db));
    }
}
