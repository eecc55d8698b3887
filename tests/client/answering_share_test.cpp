// The answering share the tests mount: folders and files made, written and read back through the
// kernel as on any file system; once silenced, a look at it waits until it is hung up, and then
// fails instead of waiting for ever.
#include "AnsweringShare.h"
#include "TestMounts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

using sharetest::AnsweringShare;

// Works the share through the kernel, as a client would: a write of 300 KiB, a patch into the
// middle, a read-back, a rename, a truncation and removals. Each result is checked from outside,
// so a share that kept only whole files or ignored a seek fails here. It skips rather than fails
// where the namespace refuses the mount, and why() names the step that was refused.
TEST(AnsweringShare, KeepsFoldersAndFilesWrittenThroughTheMount)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    AnsweringShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";

    ASSERT_TRUE(QDir().mkpath(point + QStringLiteral("/record/cam1")));
    const QString path = point + QStringLiteral("/record/cam1/clip.avi");
    QByteArray written;
    // The pattern is i*7 plus one more for every 251 bytes, so it drifts instead of repeating
    // every 256 bytes. For example, byte 251 is (1757 + 1) mod 256 = 222, not 221, so a piece read
    // back from the wrong offset is likely to differ.
    for (int i = 0; i < 300 * 1024; ++i)
        written.append(static_cast<char>(i * 7 + i / 251));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
        ASSERT_EQ(file.write(written), written.size());
        // Writing 4 bytes at offset 4 after the whole file exists tests a write into the middle of
        // stored data. The expected copy gets the same replace, so readAll must match it byte for
        // byte.
        ASSERT_TRUE(file.seek(4));
        ASSERT_EQ(file.write("RIFF", 4), 4);
        written.replace(4, 4, "RIFF");
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), written);
    }
    // QDir::Files leaves folders out, so the listing must hold clip.avi alone.
    EXPECT_EQ(QDir(point + QStringLiteral("/record/cam1")).entryList(QDir::Files), QStringList{QStringLiteral("clip.avi")});
    EXPECT_EQ(QFileInfo(path).size(), written.size());

    // The rename moves the file to another folder of the share; the old name must be gone and the
    // size must be kept.
    ASSERT_TRUE(QFile::rename(path, point + QStringLiteral("/record/kept.avi")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(point + QStringLiteral("/record/kept.avi")).size(), written.size());
    {
        QFile file(point + QStringLiteral("/record/kept.avi"));
        // Opening with Truncate must empty the stored file, not only the open handle.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        EXPECT_EQ(file.size(), 0);
    }
    EXPECT_TRUE(QFile::remove(point + QStringLiteral("/record/kept.avi")));
    EXPECT_TRUE(QDir(point + QStringLiteral("/record/cam1")).removeRecursively());
    // NoDotAndDotDot keeps "." and ".." out, so an emptied folder gives an empty list.
    EXPECT_EQ(QDir(point + QStringLiteral("/record")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});

    // The share must claim more than 1e9 bytes free, e.g. 1000000 blocks of 4096 bytes give
    // 4.096e9.
    struct statvfs space {};
    ASSERT_EQ(statvfs(QFile::encodeName(point).constData(), &space), 0);
    EXPECT_GT(static_cast<double>(space.f_bavail) * space.f_frsize, 1e9);
    // Every request the kernel sent during the test got an answer.
    EXPECT_EQ(share.unanswered(), 0);
}

// Silences the share, then runs a stat on its own thread, because that call blocks. The stat must
// still be waiting once the server holds it, and must come back failing after hangUp.
TEST(AnsweringShare, OnceSilencedALookWaitsUntilItIsHungUpAndThenFails)
{
    QTemporaryDir scratch;
    const QString point = scratch.filePath(QStringLiteral("nas"));
    ASSERT_TRUE(QDir().mkpath(point));
    AnsweringShare share(point);
    if (!share.mounted())
        GTEST_SKIP() << "skipped: this test namespace allows no FUSE mount (" << share.why() << ")";
    // If the stat never returns, the watchdog hangs the share up after 30 s, so the test fails
    // instead of hanging the run.
    sharetest::Watchdog watchdog(share, std::chrono::seconds(30));
    // The folder is made while the share still answers, so a later failure comes from the silence
    // and not from a missing entry.
    ASSERT_TRUE(QDir().mkpath(point + QStringLiteral("/record")));

    share.silence();
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int result = 0;
    int error = 0;
    // errno is read at once after stat and before the lock, because later calls may change it.
    std::thread looker([&] {
        struct stat info {};
        const int r = ::stat(QFile::encodeName(point + QStringLiteral("/record")).constData(), &info);
        const int e = errno;
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
        error = e;
        done = true;
        changed.notify_all();
    });
    // The look reached the server, which does not answer it.
    EXPECT_TRUE(share.waitUnanswered(1, std::chrono::seconds(10)));
    {
        // waitUnanswered proved the stat reached the server; done must still be false, so the stat
        // is blocked there.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(done) << "the look came back from a silent share: " << result;
    }
    // Only this hang-up may release the blocked stat; it must then come back within 10 s.
    share.hangUp();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
    looker.join();
    // Only a failure with some errno is required, not a particular error code.
    EXPECT_EQ(result, -1);
    EXPECT_NE(error, 0);
    // False means the test hung up the share itself before the watchdog's deadline passed.
    EXPECT_FALSE(watchdog.finish());
}

} // namespace
