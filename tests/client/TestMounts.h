// File systems of a test's own, mounted in a mount namespace of the calling thread's own (the
// test's GUI thread, and the threads it starts later): a network share that stops answering (a
// FUSE mount whose server is silent) with a watchdog that hangs it up when a test has not finished
// in time, for the tests that show the GUI thread never waits on one; and a small disk that fills.
#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace sharetest {

// Mounts a FUSE file system typed as SSHFS at point, in a mount namespace of the calling thread's
// own (the test's GUI thread, and the threads it starts later). Returns the /dev/fuse descriptor
// its server reads, or -1 with why set.
inline int mountSshfsShare(const QString& point, const char*& why)
{
    if (unshare(CLONE_NEWNS) != 0) {
        why = "unshare(CLONE_NEWNS) failed";
        return -1;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = "cannot make the mounts private";
        return -1;
    }
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "no /dev/fuse";
        return -1;
    }
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                                ",group_id=" + std::to_string(getgid());
    if (mount("nas:/export", QFile::encodeName(point).constData(), "fuse.sshfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "the FUSE mount was refused";
        close(fd);
        return -1;
    }
    return fd;
}

// A FUSE file system typed as SSHFS whose server never answers, mounted at point in a mount
// namespace of the calling thread's own (the test's GUI thread, and the threads it starts later).
// Every look at it waits until the device is closed, which the destructor does (or the watchdog).
class SilentShare {
public:
    explicit SilentShare(const QString& point) : m_fd(mountSshfsShare(point, m_why))
    {
        if (m_fd.load() >= 0)
            m_point = point;
    }
    ~SilentShare()
    {
        if (!m_point.isEmpty())
            umount2(QFile::encodeName(m_point).constData(), MNT_DETACH);
        hangUp();
    }
    bool mounted() const { return !m_point.isEmpty(); }
    const char* why() const { return m_why; }
    // Ends the file system: whatever waits on it gets an error.
    void hangUp()
    {
        const int fd = m_fd.exchange(-1);
        if (fd >= 0)
            close(fd);
    }

private:
    const char* m_why = ""; // before m_fd, which the constructor's mount sets
    std::atomic<int> m_fd{-1};
    QString m_point;
};

// Hangs the share up when the test has not finished within the deadline, so that a GUI thread
// that waits on it comes back and the test fails instead of hanging. Any share with hangUp() will
// do (SilentShare, AnsweringShare).
class Watchdog {
public:
    template <class Share>
    Watchdog(Share& share, std::chrono::seconds deadline)
        : m_thread([this, &share, deadline] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, deadline, [this] { return m_finished; })) {
                  m_fired = true;
                  share.hangUp();
              }
          })
    {
    }
    ~Watchdog() { finish(); }
    // True when the deadline passed first.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// A tmpfs of `bytes` at point: a disk that is full once that much is written.
class SmallDisk {
public:
    SmallDisk(const QString& point, std::size_t bytes)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_why = "no mount namespace of the test's own";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("smalldisk", QFile::encodeName(point).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_why = "the tmpfs mount was refused";
            return;
        }
        m_point = point;
    }
    ~SmallDisk()
    {
        if (!m_point.isEmpty())
            umount2(QFile::encodeName(m_point).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return !m_point.isEmpty(); }
    const char* why() const { return m_why; }

private:
    QString m_point;
    const char* m_why = "";
};

} // namespace sharetest
