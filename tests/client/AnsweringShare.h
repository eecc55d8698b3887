// A network share that answers until the test silences it: a FUSE file system typed as SSHFS,
// served by a thread of the test over the kernel's protocol on /dev/fuse, mounted in a mount
// namespace of the calling thread's own (the test's GUI thread, and the threads it starts later).
// It keeps an in-memory tree of folders and files, enough for the client to make its folders and
// write a recording or a snapshot there. silence() makes the server read every later request and
// never answer it, as a server that stopped answering; hangUp() ends the file system, and whatever
// waits on it gets an error. sharetest::Watchdog (TestMounts.h) hangs it up as it does a
// SilentShare.
#pragma once

#include "TestMounts.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fuse.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sharetest {

// Owns the /dev/fuse descriptor, a wake eventfd and one server thread. The node tree lives only on
// that thread, while the silent flag, the unanswered count and the hang-up cross threads through
// atomics and through m_mutex with m_ended.
class AnsweringShare {
public:
    // When mountSshfsShare fails, m_fd stays negative and m_point empty, so mounted() is false and
    // why() gives its reason. No thread starts then, so the destructor and hangUp have nothing to
    // wait for.
    explicit AnsweringShare(const QString& point)
    {
        m_fd = mountSshfsShare(point, m_why);
        if (m_fd < 0)
            return;
        // The eventfd is the only way hangUp can wake the server out of poll. Without it the share
        // could not be ended, so the mount is detached and the device closed, leaving the object
        // unmounted.
        m_wake = eventfd(0, EFD_CLOEXEC);
        if (m_wake < 0) {
            m_why = "no eventfd";
            umount2(QFile::encodeName(point).constData(), MNT_DETACH);
            close(m_fd);
            m_fd = -1;
            return;
        }
        // m_point is set only once every step succeeded, so mounted() and the destructor's unmount
        // refer to a fully set up share.
        m_point = point;
        // The root is its own parent, so ".." at the root resolves to the root. Its nlink of 2
        // counts its entry and ".". The tree is filled before the thread starts, so the first
        // request already finds the root.
        Node& root = m_nodes[FUSE_ROOT_ID];
        root.mode = S_IFDIR | 0755;
        root.nlink = 2;
        root.parent = FUSE_ROOT_ID;
        // Set before the thread exists and never changed afterwards; hangUp reads it to tell
        // whether there is a server to wait for.
        m_serving = true;
        m_server = std::thread([this] { serve(); });
    }
    // The mount is detached first, then hangUp wakes the server and blocks until it has closed the
    // device, and only then is the thread joined; joining without hangUp would wait on a poll that
    // never returns.
    ~AnsweringShare()
    {
        if (!m_point.isEmpty())
            umount2(QFile::encodeName(m_point).constData(), MNT_DETACH);
        hangUp();
        if (m_server.joinable())
            m_server.join();
        if (m_fd >= 0)
            close(m_fd);
        if (m_wake >= 0)
            close(m_wake);
    }
    AnsweringShare(const AnsweringShare&) = delete;
    AnsweringShare& operator=(const AnsweringShare&) = delete;

    // True only when the constructor got through the mount, the eventfd and the thread start.
    bool mounted() const { return !m_point.isEmpty(); }
    const char* why() const { return m_why; }
    // From now on requests are read and never answered.
    void silence() { m_silent = true; }
    // No method clears m_silent, so once silenced the share stays silent until it is hung up.
    bool silenced() const { return m_silent; }
    // Requests read and left unanswered since silence().
    int unanswered() const { return m_unanswered; }
    // Waits until at least count requests were left unanswered; false when the deadline passed.
    bool waitUnanswered(int count, std::chrono::milliseconds deadline)
    {
        // serve increments the count under this same mutex before notifying, so checking the
        // predicate under the lock cannot miss a wake-up between the check and the wait.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, deadline, [&] { return m_unanswered >= count; });
    }
    // Ends the file system: whatever waits on it gets an error. Returns once it has ended; safe
    // from any thread, any number of times.
    void hangUp()
    {
        // With no server thread there is nothing to end, so this returns at once; without the
        // check the wait below would block forever on m_closed.
        if (!m_serving)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the first caller writes to the eventfd; later or concurrent callers just wait for
        // m_closed, which stays true, so repeated calls return as soon as it is set.
        if (!m_stopping) {
            m_stopping = true;
            const std::uint64_t one = 1;
            // Adding 1 to the eventfd counter makes it readable, which serve's poll reports in
            // fds[1].revents.
            [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
        }
        m_ended.wait(lock, [this] { return m_closed; });
    }

private:
    // One entry per inode id in m_nodes. Directories use children and files use data. Removed
    // entries keep their node, with nlink 0.
    struct Node {
        std::uint32_t mode = 0;
        std::uint32_t nlink = 1;
        std::uint64_t parent = 0;
        std::string data;
        // std::map keeps names sorted, so READDIR offsets stay valid between calls as long as no
        // entry is added or removed.
        std::map<std::string, std::uint64_t> children;
        timespec atime{}, mtime{}, ctime{};
    };

    // A realtime clock, because the times go to the kernel as wall-clock seconds and nanoseconds
    // in fuse_attr.
    static timespec now()
    {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }

    // Polls the device and the wake eventfd together, reads one request per pass and answers it
    // through handle, or only counts it once the share is silenced. On leaving the loop it closes
    // the device and signals hangUp.
    void serve()
    {
        // Large enough for the biggest WRITE the INIT reply allows.
        std::vector<char> buffer(kMaxWrite + 64 * 1024);
        for (;;) {
            // Rebuilt on each pass because poll overwrites revents.
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // The wake fd is checked before the device, so a hang-up ends the loop even while
            // requests are still queued.
            if (fds[1].revents != 0)
                break;
            // An error or hang-up with no readable data means the connection is gone. If POLLIN is
            // still set, the pending request is read first.
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0)
                break;
            const ssize_t n = read(m_fd, buffer.data(), buffer.size());
            if (n < 0) {
                // These three errors are retried; any other read error ends the loop.
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                    continue;
                break; // ENODEV: unmounted
            }
            // Too short to hold a header, so there is no unique id to answer with; it is dropped.
            if (static_cast<std::size_t>(n) < sizeof(fuse_in_header))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            // The request stays pending in the kernel, so the caller's system call blocks until
            // hangUp closes the device. Requests that never expect a reply, such as FORGET, are
            // counted too.
            if (m_silent) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_unanswered;
                m_ended.notify_all();
                continue;
            }
            handle(in, buffer.data() + sizeof in, static_cast<std::size_t>(n) - sizeof in);
        }
        // Setting m_closed and notifying under the mutex lets hangUp's predicate wait see the
        // change. m_fd is set to -1 so the destructor does not close the descriptor again.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The only reference to the device: closing it ends the connection.
        close(m_fd);
        m_fd = -1;
        m_closed = true;
        m_ended.notify_all();
    }

    // error is a positive errno, and the kernel expects it negated. On error only the header goes
    // out and the body is ignored; for example, reply(u, ENOENT) writes 16 bytes with error -2.
    void reply(std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0)
    {
        fuse_out_header out{};
        out.len = static_cast<std::uint32_t>(sizeof out + (error == 0 ? size : 0));
        out.error = -error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
        // The header and body go in a single writev, since the kernel takes each reply as one
        // write.
        [[maybe_unused]] const ssize_t n = writev(m_fd, parts, error == 0 && size > 0 ? 2 : 1);
    }
    template <class T>
    void replyWith(std::uint64_t unique, const T& body)
    {
        reply(unique, 0, &body, sizeof body);
    }

    // Directories report size 4096. blocks counts 512-byte units rounded up, so a 1000-byte file
    // gives 2. uid and gid are the process's own, so the test owns every entry. at() throws for an
    // id that is not in the tree.
    void fillAttr(std::uint64_t id, fuse_attr& attr) const
    {
        const Node& node = m_nodes.at(id);
        attr = fuse_attr{};
        attr.ino = id;
        attr.size = S_ISDIR(node.mode) ? 4096 : node.data.size();
        attr.blocks = (attr.size + 511) / 512;
        attr.atime = static_cast<std::uint64_t>(node.atime.tv_sec);
        attr.atimensec = static_cast<std::uint32_t>(node.atime.tv_nsec);
        attr.mtime = static_cast<std::uint64_t>(node.mtime.tv_sec);
        attr.mtimensec = static_cast<std::uint32_t>(node.mtime.tv_nsec);
        attr.ctime = static_cast<std::uint64_t>(node.ctime.tv_sec);
        attr.ctimensec = static_cast<std::uint32_t>(node.ctime.tv_nsec);
        attr.mode = node.mode;
        attr.nlink = node.nlink;
        attr.uid = getuid();
        attr.gid = getgid();
        attr.blksize = 4096;
    }
    // Entries and attributes are never cached, so every look at the share reaches the server.
    void replyEntry(std::uint64_t unique, std::uint64_t id)
    {
        fuse_entry_out entry{};
        entry.nodeid = id;
        fillAttr(id, entry.attr);
        replyWith(unique, entry);
    }
    void replyAttr(std::uint64_t unique, std::uint64_t id)
    {
        fuse_attr_out out{};
        fillAttr(id, out.attr);
        replyWith(unique, out);
    }

    // Null for an id that is not in the tree.
    Node* node(std::uint64_t id)
    {
        const auto it = m_nodes.find(id);
        return it == m_nodes.end() ? nullptr : &it->second;
    }
    // The name that follows a request's fixed part, or empty when it is not there.
    static std::string nameAt(const char* body, std::size_t size, std::size_t offset)
    {
        if (offset >= size)
            return {};
        const char* start = body + offset;
        const void* end = std::memchr(start, 0, size - offset);
        return end == nullptr ? std::string() : std::string(start, static_cast<const char*>(end));
    }
    template <class T>
    static bool take(const char* body, std::size_t size, T& value)
    {
        // Copying with memcpy rather than casting avoids reading a misaligned struct from the
        // buffer. A body too short for T gives false, and callers answer EINVAL.
        if (size < sizeof value)
            return false;
        std::memcpy(&value, body, sizeof value);
        return true;
    }

    // Ids come from m_next, which only grows, and nodes are never erased, so an id is never
    // reused. A directory raises the parent's nlink for its "..". Callers must check for an
    // existing name first, because children[name] would silently replace it.
    std::uint64_t make(std::uint64_t parentId, const std::string& name, std::uint32_t mode)
    {
        const std::uint64_t id = m_next++;
        Node& made = m_nodes[id];
        made.mode = mode;
        made.nlink = S_ISDIR(mode) ? 2 : 1;
        made.parent = parentId;
        made.atime = made.mtime = made.ctime = now();
        Node& parent = m_nodes[parentId];
        parent.children[name] = id;
        parent.mtime = parent.ctime = now();
        if (S_ISDIR(mode))
            ++parent.nlink;
        return id;
    }

    // The first switch handles opcodes that need no node. FORGET, BATCH_FORGET and INTERRUPT get
    // no reply at all, because the kernel does not wait for one.
    void handle(const fuse_in_header& in, const char* body, std::size_t size)
    {
        Node* self = node(in.nodeid);
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init{};
            if (!take(body, size, init))
                return reply(in.unique, EINVAL);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            // max_write caps each WRITE payload, and serve's buffer is sized from it. time_gran 1
            // means nanosecond timestamps. flags stays zero, so no optional protocol feature is
            // turned on.
            out.max_readahead = init.max_readahead;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.max_write = kMaxWrite;
            out.time_gran = 1;
            return replyWith(in.unique, out);
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;
        case FUSE_DESTROY:
            return reply(in.unique, 0);
        default:
            break;
        }
        if (self == nullptr)
            return reply(in.unique, ENOENT);
        switch (in.opcode) {
        case FUSE_LOOKUP: {
            const std::string name = nameAt(body, size, 0);
            const auto it = self->children.find(name);
            if (!S_ISDIR(self->mode))
                return reply(in.unique, ENOTDIR);
            if (name == ".")
                return replyEntry(in.unique, in.nodeid);
            if (name == "..")
                return replyEntry(in.unique, self->parent);
            if (it == self->children.end())
                return reply(in.unique, ENOENT);
            return replyEntry(in.unique, it->second);
        }
        case FUSE_GETATTR:
            return replyAttr(in.unique, in.nodeid);
        case FUSE_SETATTR: {
            fuse_setattr_in set{};
            if (!take(body, size, set))
                return reply(in.unique, EINVAL);
            // A size change truncates the file or zero-extends it; directories refuse with EISDIR.
            if ((set.valid & FATTR_SIZE) != 0) {
                if (S_ISDIR(self->mode))
                    return reply(in.unique, EISDIR);
                self->data.resize(set.size);
                self->mtime = now();
            }
            if ((set.valid & FATTR_MODE) != 0)
                self->mode = (self->mode & S_IFMT) | (set.mode & 07777);
            if ((set.valid & FATTR_ATIME) != 0)
                self->atime = {static_cast<time_t>(set.atime), static_cast<long>(set.atimensec)};
            if ((set.valid & FATTR_MTIME) != 0)
                self->mtime = {static_cast<time_t>(set.mtime), static_cast<long>(set.mtimensec)};
            // Either NOW flag sets both atime and mtime to the current time, overriding explicit
            // values set just above.
            if ((set.valid & (FATTR_ATIME_NOW | FATTR_MTIME_NOW)) != 0)
                self->atime = self->mtime = now();
            self->ctime = now();
            return replyAttr(in.unique, in.nodeid);
        }
        case FUSE_MKDIR: {
            fuse_mkdir_in made{};
            if (!take(body, size, made))
                return reply(in.unique, EINVAL);
            const std::string name = nameAt(body, size, sizeof made);
            if (name.empty())
                return reply(in.unique, EINVAL);
            if (self->children.count(name) != 0)
                return reply(in.unique, EEXIST);
            // The requested mode is masked by the umask; for example, 0777 with umask 022 gives
            // 0755.
            return replyEntry(in.unique, make(in.nodeid, name, S_IFDIR | (made.mode & ~made.umask & 07777)));
        }
        case FUSE_CREATE: {
            fuse_create_in create{};
            if (!take(body, size, create))
                return reply(in.unique, EINVAL);
            const std::string name = nameAt(body, size, sizeof create);
            if (name.empty())
                return reply(in.unique, EINVAL);
            std::uint64_t id = 0;
            const auto it = self->children.find(name);
            // An existing name without O_EXCL reopens the existing node, and O_TRUNC empties it.
            if (it != self->children.end()) {
                if ((create.flags & O_EXCL) != 0)
                    return reply(in.unique, EEXIST);
                id = it->second;
                if ((create.flags & O_TRUNC) != 0)
                    m_nodes[id].data.clear();
            } else {
                id = make(in.nodeid, name, S_IFREG | (create.mode & ~create.umask & 07777));
            }
            fuse_entry_out entry{};
            entry.nodeid = id;
            fillAttr(id, entry.attr);
            fuse_open_out open{};
            // The file handle is the node id, as with OPEN, so later requests work by nodeid
            // alone.
            open.fh = id;
            // A CREATE reply is the entry immediately followed by the open result, sent as one
            // body.
            char out[sizeof entry + sizeof open];
            std::memcpy(out, &entry, sizeof entry);
            std::memcpy(out + sizeof entry, &open, sizeof open);
            return reply(in.unique, 0, out, sizeof out);
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_in open{};
            if (!take(body, size, open))
                return reply(in.unique, EINVAL);
            // The opcode must match the node type: OPENDIR on a file gives ENOTDIR, and OPEN on a
            // directory gives EISDIR.
            if ((in.opcode == FUSE_OPENDIR) != S_ISDIR(self->mode))
                return reply(in.unique, S_ISDIR(self->mode) ? EISDIR : ENOTDIR);
            if (in.opcode == FUSE_OPEN && (open.flags & O_TRUNC) != 0)
                self->data.clear();
            fuse_open_out out{};
            out.fh = in.nodeid;
            return replyWith(in.unique, out);
        }
        case FUSE_READ: {
            fuse_read_in read{};
            if (!take(body, size, read))
                return reply(in.unique, EINVAL);
            // A read at or past the end gets an empty reply, which the reader sees as end of file.
            if (read.offset >= self->data.size())
                return reply(in.unique, 0);
            // For example, a 10-byte file read at offset 4 with size 4096 returns 6 bytes.
            const std::size_t count = std::min<std::size_t>(read.size, self->data.size() - read.offset);
            self->atime = now();
            return reply(in.unique, 0, self->data.data() + read.offset, count);
        }
        case FUSE_WRITE: {
            fuse_write_in write{};
            // The payload follows fuse_write_in; a body shorter than the claimed size is refused.
            if (!take(body, size, write) || size - sizeof write < write.size)
                return reply(in.unique, EINVAL);
            const std::size_t end = static_cast<std::size_t>(write.offset) + write.size;
            // A write past the end zero-fills the gap, because resize pads with NULs.
            if (self->data.size() < end)
                self->data.resize(end);
            std::memcpy(self->data.data() + write.offset, body + sizeof write, write.size);
            self->mtime = self->ctime = now();
            fuse_write_out out{};
            out.size = write.size;
            return replyWith(in.unique, out);
        }
        case FUSE_READDIR: {
            fuse_read_in read{};
            if (!take(body, size, read))
                return reply(in.unique, EINVAL);
            // The offset indexes this list: 0 is ".", 1 is "..", then the children in name order.
            // Each record's off is i + 1, so the next READDIR resumes after the last record sent.
            std::vector<std::pair<std::string, std::uint64_t>> entries = {{".", in.nodeid}, {"..", self->parent}};
            for (const auto& [name, id] : self->children)
                entries.emplace_back(name, id);
            std::vector<char> out;
            for (std::size_t i = read.offset; i < entries.size(); ++i) {
                const auto& [name, id] = entries[i];
                // Records are padded to 8 bytes; for example, "Snap" takes FUSE_NAME_OFFSET 24
                // plus 4, which is 28, rounded up to 32.
                const std::size_t length = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                // Stops at the first record that does not fit. An offset past the list gives an
                // empty reply, which marks the end of the directory.
                if (out.size() + length > read.size)
                    break;
                std::vector<char> record(length, 0);
                fuse_dirent dirent{};
                dirent.ino = id;
                dirent.off = i + 1;
                dirent.namelen = static_cast<std::uint32_t>(name.size());
                // The top file-type bits shifted down give the dirent type; for example, a
                // directory's 040000 becomes 4.
                dirent.type = (m_nodes[id].mode & S_IFMT) >> 12;
                std::memcpy(record.data(), &dirent, FUSE_NAME_OFFSET);
                std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
                out.insert(out.end(), record.begin(), record.end());
            }
            return reply(in.unique, 0, out.data(), out.size());
        }
        case FUSE_UNLINK:
        case FUSE_RMDIR: {
            const std::string name = nameAt(body, size, 0);
            const auto it = self->children.find(name);
            if (it == self->children.end())
                return reply(in.unique, ENOENT);
            // The removed node stays in m_nodes with nlink 0, so handles already open on it still
            // reach its data.
            Node& gone = m_nodes[it->second];
            if (in.opcode == FUSE_UNLINK && S_ISDIR(gone.mode))
                return reply(in.unique, EISDIR);
            if (in.opcode == FUSE_RMDIR) {
                if (!S_ISDIR(gone.mode))
                    return reply(in.unique, ENOTDIR);
                if (!gone.children.empty())
                    return reply(in.unique, ENOTEMPTY);
                // The removed directory's ".." no longer links to the parent.
                --self->nlink;
            }
            gone.nlink = 0;
            self->children.erase(it);
            self->mtime = self->ctime = now();
            return reply(in.unique, 0);
        }
        case FUSE_RENAME: {
            fuse_rename_in rename{};
            if (!take(body, size, rename))
                return reply(in.unique, EINVAL);
            const std::string from = nameAt(body, size, sizeof rename);
            // The new name starts just past the old name's terminating NUL.
            const std::string to = nameAt(body, size, sizeof rename + from.size() + 1);
            Node* target = node(rename.newdir);
            if (from.empty() || to.empty() || target == nullptr || !S_ISDIR(target->mode))
                return reply(in.unique, EINVAL);
            const auto it = self->children.find(from);
            if (it == self->children.end())
                return reply(in.unique, ENOENT);
            const std::uint64_t id = it->second;
            const auto old = target->children.find(to);
            if (old != target->children.end()) {
                // Renaming an entry onto itself succeeds without changing anything.
                if (old->second == id)
                    return reply(in.unique, 0);
                Node& replaced = m_nodes[old->second];
                if (S_ISDIR(replaced.mode) && !replaced.children.empty())
                    return reply(in.unique, ENOTEMPTY);
                if (S_ISDIR(replaced.mode) != S_ISDIR(m_nodes[id].mode))
                    return reply(in.unique, S_ISDIR(replaced.mode) ? EISDIR : ENOTDIR);
                if (S_ISDIR(replaced.mode))
                    --target->nlink;
                replaced.nlink = 0;
            }
            self->children.erase(it);
            target->children[to] = id;
            Node& moved = m_nodes[id];
            // A directory moved to another parent takes its ".." link with it.
            if (S_ISDIR(moved.mode) && rename.newdir != in.nodeid) {
                --self->nlink;
                ++target->nlink;
            }
            moved.parent = rename.newdir;
            self->mtime = target->mtime = moved.ctime = now();
            return reply(in.unique, 0);
        }
        case FUSE_FLUSH:
        case FUSE_FSYNC:
        case FUSE_FSYNCDIR:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_ACCESS:
            return reply(in.unique, 0);
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.blocks = 1ULL << 28; // a terabyte
            out.st.bfree = out.st.blocks;
            out.st.bavail = out.st.blocks;
            out.st.files = 1ULL << 20;
            out.st.ffree = out.st.files;
            out.st.namelen = 255;
            return replyWith(in.unique, out);
        }
        default:
            // Any other opcode is answered with ENOSYS.
            return reply(in.unique, ENOSYS);
        }
    }

    // Advertised in the INIT reply; serve's buffer adds 64 KiB on top for the header and the fixed
    // part of a WRITE.
    static constexpr std::uint32_t kMaxWrite = 128 * 1024;

    int m_fd = -1;
    int m_wake = -1;
    QString m_point;
    const char* m_why = "";
    bool m_serving = false;
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_unanswered{0};
    // Only the server thread touches the tree.
    std::map<std::uint64_t, Node> m_nodes;
    // Ids handed out by make start just after the root.
    std::uint64_t m_next = FUSE_ROOT_ID + 1;
    std::mutex m_mutex;
    // Told when a request is left unanswered and when the file system has ended.
    std::condition_variable m_ended;
    // m_stopping and m_closed are read and written only under m_mutex.
    bool m_stopping = false;
    bool m_closed = false;
    std::thread m_server;
};

} // namespace sharetest
