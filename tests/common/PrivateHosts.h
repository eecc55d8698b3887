// Host names of a test's own: runs a piece of the test on a thread of its own, in a mount namespace
// of that thread's own where /etc/hosts is replaced (bind-mounted over) by a file the test gives.
// The thread and the threads it starts see that file; the rest of the process and the machine keep
// theirs. Needs the right to make a mount namespace (tests run as root, or as root of a user
// namespace).
//
// The file is either a text (HostsText) or a FIFO (SilentHosts): a reader of a FIFO waits until
// its writer opens it, so a lookup there stands for one whose resolver takes long; the test
// decides when it ends (SilentHosts::answer), and the destructor always ends it.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumora::test {

namespace privatehosts {

// Makes the calling thread's mount namespace its own and mounts source over /etc/hosts there.
// Empty on success, else why not.
inline std::string mountOverHosts(const std::string& source)
{
    if (unshare(CLONE_NEWNS) != 0)
        return "unshare(CLONE_NEWNS) failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "cannot make the mounts private";
    if (mount(source.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        return "cannot bind-mount over /etc/hosts";
    return {};
}

} // namespace privatehosts

// Runs body on a new thread whose /etc/hosts holds text, and waits for it. Returns empty when body
// ran, else why it could not (then body did not run). GoogleTest assertions in body count for the
// test; an ASSERT ends body only.
inline std::string withHostsText(const std::string& text, const std::function<void()>& body)
{
    char path[] = "/tmp/lumora-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "cannot make a temporary file";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string why = written ? std::string() : "cannot write the temporary file";
    if (why.empty()) {
        std::thread thread([&] {
            why = privatehosts::mountOverHosts(path);
            if (why.empty())
                body();
        });
        thread.join();
    }
    unlink(path);
    return why;
}

// A hosts file that does not answer until answer() is called: every read of it waits until then.
class SilentHosts {
public:
    SilentHosts()
    {
        std::snprintf(m_path, sizeof m_path, "/tmp/lumora-hosts-fifo-%d-%p", static_cast<int>(getpid()),
                      static_cast<void*>(this));
        if (mkfifo(m_path, 0600) != 0)
            m_why = "cannot make a FIFO";
    }
    ~SilentHosts()
    {
        answer();
        unlink(m_path);
    }
    SilentHosts(const SilentHosts&) = delete;
    SilentHosts& operator=(const SilentHosts&) = delete;

    // Runs body on a new thread whose /etc/hosts is this FIFO, and waits for it. As withHostsText.
    std::string run(const std::function<void()>& body)
    {
        if (!m_why.empty())
            return m_why;
        std::string why;
        std::thread thread([&] {
            why = privatehosts::mountOverHosts(m_path);
            if (why.empty())
                body();
        });
        thread.join();
        return why;
    }

    // True while a reader waits on the file (it has opened it and no answer was given).
    bool readerWaiting()
    {
        if (m_answered.load())
            return false;
        // Opening the writing end without waiting works only while a reader has it open.
        const int fd = open(m_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        m_writer = fd; // kept open: the waiting reader gets its answer when it closes
        return true;
    }

    // Ends every wait on the file: the reader that waits gets an empty file, and later readers
    // find nothing there (the file is gone from their view only when the test's thread ends).
    void answer()
    {
        m_answered.store(true);
        if (m_writer >= 0) {
            close(m_writer);
            m_writer = -1;
        }
        // A reader still on its way to open the FIFO is let through as well.
        const int fd = open(m_path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
    }

private:
    char m_path[96];
    std::string m_why;
    std::atomic<bool> m_answered{false};
    int m_writer = -1;
};

} // namespace lumora::test
