// "DevInfo.db" and "Alarm.db" on real files: values with quotes go in through bound parameters,
// a stored device is replaced, the tables are made by the first write into a file without them.
#include "CaseName.h"
#include "DeviceDatabases.h"
#include "SqliteDb.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a new, empty temporary folder; the tables take the folder and work out their file
// paths from it.
class DeviceDatabasesTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.path(); }
};

TEST_F(DeviceDatabasesTest, QuotesInEveryValueAreStoredAsWritten)
{
    // Every field holds single and double quotes, and the uid holds SQL text; the round trip shows
    // each value is stored and read back unchanged.
    const DevInfoRow row{"CAM'1\"; DROP TABLE DevInfo; --", "p'a\"ss", "Tom's \"door\"", "aa:bb'"};
    ASSERT_EQ(DevInfoTable::store(folder(), {row}), DevInfoTable::StoreResult::Stored);
    bool complete = false;
    // complete reports whether the whole table could be read.
    const auto rows = DevInfoTable::load(folder(), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, row.uid);
    EXPECT_EQ(rows[0].password, row.password);
    EXPECT_EQ(rows[0].alias, row.alias);
    EXPECT_EQ(rows[0].mac, row.mac);
    EXPECT_EQ(DevInfoTable::password(folder(), row.uid), row.password);
    // remove returns true because a row was deleted; the empty load that follows confirms it.
    EXPECT_TRUE(DevInfoTable::remove(folder(), row.uid));
    EXPECT_TRUE(DevInfoTable::load(folder()).empty());
}

TEST_F(DeviceDatabasesTest, AStoredDeviceIsReplacedAndOrderKept)
{
    std::vector<DevInfoRow> stored;
    // "A" appears twice; the out-list still gets all three input rows, but the file keeps two:
    // "B", then "A" with the later values ("3", "m3"), placed after "B".
    ASSERT_EQ(DevInfoTable::store(folder(), {{"A", "1", "a", "m1"}, {"B", "2", "b", "m2"}, {"A", "3", "a2", "m3"}}, &stored),
              DevInfoTable::StoreResult::Stored);
    EXPECT_EQ(stored.size(), 3u);
    const auto rows = DevInfoTable::load(folder());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uid, "B");
    EXPECT_EQ(rows[1].uid, "A");
    EXPECT_EQ(rows[1].password, "3");
    EXPECT_EQ(rows[1].mac, "m3");
}

TEST_F(DeviceDatabasesTest, NothingCheckedStillCreatesTheTable)
{
    // An empty list still counts as Stored and creates the table, so exists is true.
    ASSERT_EQ(DevInfoTable::store(folder(), {}), DevInfoTable::StoreResult::Stored);
    EXPECT_TRUE(DevInfoTable::exists(folder()));
    bool complete = false;
    EXPECT_TRUE(DevInfoTable::load(folder(), &complete).empty());
    EXPECT_TRUE(complete);
}

// All four calls run on a folder with no file, and exists stays false afterwards, so none of them
// created the table.
TEST_F(DeviceDatabasesTest, MissingFileReadsEmptyAndDeletesNothing)
{
    EXPECT_TRUE(DevInfoTable::load(folder()).empty());
    EXPECT_TRUE(DevInfoTable::password(folder(), "X").isEmpty());
    EXPECT_FALSE(DevInfoTable::remove(folder(), "X"));
    EXPECT_FALSE(DevInfoTable::exists(folder()));
}

TEST_F(DeviceDatabasesTest, AFileThatIsNotADatabaseFailsCleanly)
{
    // Writes 4096 bytes of 'x' where the database should be.
    QFile file(DevInfoTable::path(folder()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    // The table cannot be made in it.
    EXPECT_EQ(DevInfoTable::store(folder(), {{"A", "1", "a", "m"}}), DevInfoTable::StoreResult::CreateFailed);
    // complete starts out true, so a false after load shows that load set it.
    bool complete = true;
    EXPECT_TRUE(DevInfoTable::load(folder(), &complete).empty());
    EXPECT_FALSE(complete);
    // The unreadable file can still be deleted through the table's own call.
    EXPECT_TRUE(DevInfoTable::removeFile(folder()));
}

// A file that is there without the client's table: an empty file (what "Delete all" can leave
// behind) or a database another program emptied. The first write makes the table.
struct TablelessCase {
    const char* name;
    // Chooses which kind of file without the table make writes.
    bool emptyDatabase; // a database with another table only; else a file of no bytes
};

class TablelessFile : public DeviceDatabasesTest, public ::testing::WithParamInterface<TablelessCase> {
protected:
    // Writes either a database holding only the table Other, or a zero-byte file, at the given
    // path.
    void make(const QString& file) const
    {
        if (GetParam().emptyDatabase) {
            SqliteDb db;
            ASSERT_EQ(db.Open(file.toStdString()), SQLITE_OK);
            db.ExecDml("CREATE TABLE Other (X int)");
            return;
        }
        QFile empty(file);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
};

TEST_P(TablelessFile, TakesDevicesAndAlarms)
{
    // make asserts inside a void helper; ASSERT_NO_FATAL_FAILURE stops the test here if any of
    // those assertions failed.
    ASSERT_NO_FATAL_FAILURE(make(DevInfoTable::path(folder())));
    ASSERT_EQ(DevInfoTable::store(folder(), {{"A", "1", "a", "m"}}), DevInfoTable::StoreResult::Stored);
    const auto devices = DevInfoTable::load(folder());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "A");
    EXPECT_EQ(DevInfoTable::password(folder(), "A"), "1");

    // Gives the alarm file the same kind of tableless start as the device file.
    ASSERT_NO_FATAL_FAILURE(make(AlarmTable::path(folder())));
    ASSERT_TRUE(AlarmTable::append(folder(), {"A", "t", "d"}));
    const auto alarms = AlarmTable::load(folder());
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].uid, "A");
}

INSTANTIATE_TEST_SUITE_P(Files, TablelessFile,
                         ::testing::Values(TablelessCase{"emptyFile", false}, TablelessCase{"otherTableOnly", true}),
                         lumora::test::CaseName{});

TEST_F(DeviceDatabasesTest, AlarmsAreAppendedInArrivalOrderAfterTheTableIsMade)
{
    // The second alarm has the earlier time, yet it loads second: rows come back in the order they
    // were appended, not sorted by time.
    ASSERT_TRUE(AlarmTable::append(folder(), {"CAM'1", "2026-12-10 10:00:00", "Motion \"alarm\""}));
    ASSERT_TRUE(AlarmTable::append(folder(), {"CAM2", "2026-12-09 09:00:00", "Motion"}));
    auto rows = AlarmTable::load(folder());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uid, "CAM'1");
    EXPECT_EQ(rows[0].detail, "Motion \"alarm\"");
    EXPECT_EQ(rows[1].time, "2026-12-09 09:00:00");
    // Deleting the file: the next alarm makes the table again.
    ASSERT_TRUE(QFile::remove(AlarmTable::path(folder())));
    ASSERT_TRUE(AlarmTable::append(folder(), {"CAM3", "t", "d"}));
    rows = AlarmTable::load(folder());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, "CAM3");
}

} // namespace
