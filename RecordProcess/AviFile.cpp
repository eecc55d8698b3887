/*
 * Writes and reads AVI (RIFF) files through a raw file descriptor, using pread and pwrite at
 * explicit offsets so the file position is never relied on. A writer from OpenOutput reserves a
 * fixed header region and rewrites a provisional header at offset 0 whenever SetVideo or SetAudio
 * changes the streams. It then appends chunks through writeChunk while collecting idx1 entries,
 * and in Close it appends the index, writes the final header with real sizes and truncates. A
 * reader from OpenInput has parse walk the top-level chunks, take stream formats from the hdrl
 * list and build a video frame list and per-track audio chunk lists, from idx1 or by scanning
 * movi; the position and Read calls then work on those lists. m_mode is 0 for a writer and 1 for a
 * reader, and errors go to a process-wide code and errno shared by every AviFile.
 */
#include "AviFile.h"

#include "NetLog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every AviFile in the process; LastError and ErrorText report whichever setError ran
// last, from any object or thread.
std::atomic<int> g_lastError{0};
std::atomic<int> g_lastErrno{0};

// Written in the RIFF and movi size fields of the provisional header; Close replaces both with the
// real sizes.
constexpr uint32_t kProvisionalSize = 0xFEFFF003;
// parse stops once an hdrl list claims more than 1 MiB (1048576 bytes), so a corrupt size field
// cannot drive a large allocation.
constexpr std::size_t kMaxHeaderList = 1 << 20;

// Indexed by error code, so the order must match the codes; ErrorText maps anything outside
// 0..kUnknown onto the kUnknown entry.
const char* const kErrorTexts[] = {
    "avifile - No Error",
    "avifile - AVI file size limit reached",
    "avifile - Error opening AVI file",
    "avifile - Error reading from AVI file",
    "avifile - Error writing to AVI file",
    "avifile - Error writing index (file may still be useable)",
    "avifile - Error closing AVI file",
    "avifile - Operation (read/write) not permitted",
    "avifile - Out of memory (malloc failed)",
    "avifile - Not an AVI file",
    "avifile - AVI file has no header list (corrupted?)",
    "avifile - AVI file has no MOVI list (corrupted?)",
    "avifile - AVI file has no video data",
    "avifile - operation needs an index",
    "avifile - Unkown Error",
};

// Little-endian, as RIFF requires: 0x12345678 at off becomes the bytes 78 56 34 12.
void put32(std::vector<unsigned char>& b, std::size_t off, uint32_t v)
{
    b[off] = static_cast<unsigned char>(v);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
    b[off + 2] = static_cast<unsigned char>(v >> 16);
    b[off + 3] = static_cast<unsigned char>(v >> 24);
}

void put16(std::vector<unsigned char>& b, std::size_t off, uint16_t v)
{
    b[off] = static_cast<unsigned char>(v);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
}

void putTag(std::vector<unsigned char>& b, std::size_t off, const char* tag) { std::memcpy(&b[off], tag, 4); }

// Inverse of put32: the bytes 78 56 34 12 read back as 0x12345678.
uint32_t get32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool tagIs(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Loops because pwrite may write fewer bytes than asked, advancing the offset each time; EINTR
// retries, and a zero-byte write is reported as ENOSPC so the caller's errno still means
// something.
bool writeAll(int fd, const void* data, std::size_t length, uint64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Bytes per sample frame, with bits rounded up to whole bytes and a floor of 4: 16-bit stereo
// gives 2*2=4, 8-bit mono gives 1 and is raised to 4, 24-bit stereo gives 3*2=6.
int sampleSize(int bits, int channels)
{
    const int s = ((bits + 7) / 8) * channels;
    return s < 4 ? 4 : s;
}

} // namespace

void AviFile::setError(int code, int sysErrno)
{
    g_lastError = code;
    g_lastErrno = sysErrno;
    if (code != kNoError)
        NETLOG(ErrorText());
}

int AviFile::LastError() { return g_lastError; }

std::string AviFile::ErrorText()
{
    int code = g_lastError;
    if (code < 0 || code > kUnknown)
        code = kUnknown;
    std::string text = kErrorTexts[code];
    // Only the codes from kOpen through kClose carry a system errno worth appending.
    if (code >= kOpen && code <= kClose)
        text += std::string(" - ") + std::strerror(g_lastErrno);
    return text;
}

AviFile::~AviFile()
{
    // A writer that is never closed still gets its index, final header and truncation here.
    if (m_fd >= 0)
        Close();
}

// ---- writer -------------------------------------------------------------------------------------

std::unique_ptr<AviFile> AviFile::OpenOutput(const std::string& path)
{
    std::unique_ptr<AviFile> file(new AviFile());
    // O_TRUNC discards any earlier file at path, and 0600 keeps a new file private to its owner.
    file->m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file->m_fd < 0) {
        setError(kOpen, errno);
        return nullptr;
    }
    // Reserves the header region so the first chunk lands at kHeaderBytes, where buildHeader
    // places the movi data.
    const std::vector<char> zeros(kHeaderBytes, 0);
    if (!writeAll(file->m_fd, zeros.data(), zeros.size(), 0)) {
        setError(kWrite, errno);
        ::close(file->m_fd);
        file->m_fd = -1;
        return nullptr;
    }
    file->m_mode = 0;
    file->m_pos = kHeaderBytes;
    return file;
}

int AviFile::SetVideo(int width, int height, double fps, const std::string& compressor)
{
    if (m_mode != 0 || m_fd < 0) {
        setError(kNotPermitted);
        return -1;
    }
    m_width = width;
    m_height = height;
    m_fps = fps;
    std::memset(m_compressor, 0, sizeof m_compressor);
    // "RGB" leaves the compressor as four zero bytes, which is how uncompressed video is marked;
    // other names are cut to four characters or zero-padded.
    if (compressor != "RGB")
        std::memcpy(m_compressor, compressor.data(), compressor.size() < 4 ? compressor.size() : 4);
    // The header is rewritten at once, so the file carries a readable provisional header after
    // each stream change.
    return writeHeader(false);
}

int AviFile::SetAudio(int channels, int rate, int bits, int format, int kbps)
{
    if (m_mode != 0 || m_fd < 0) {
        setError(kNotPermitted);
        return -1;
    }
    if (static_cast<int>(m_tracks.size()) >= kMaxAudioTracks) {
        NETLOG("error - only " << kMaxAudioTracks << " audio tracks supported");
        setError(kNotPermitted);
        return -1;
    }
    Track track;
    track.format = format;
    track.channels = channels;
    track.rate = rate;
    track.bits = bits;
    track.kbps = kbps;
    // The new track becomes current, so WriteAudio then writes to it; the track count also fixes
    // the header layout, 100 bytes per track from offset 212.
    m_tracks.push_back(track);
    m_currentTrack = static_cast<int>(m_tracks.size()) - 1;
    return writeHeader(false);
}

void AviFile::SetSizeLimit(uint64_t bytes) { m_sizeLimit = bytes < kMaxFileBytes ? bytes : kMaxFileBytes; }

int AviFile::writeChunk(const char tag[4], const char* data, uint32_t length, uint32_t flags)
{
    if (m_mode != 0 || m_fd < 0) {
        setError(kNotPermitted);
        return -1;
    }
    if (data == nullptr && length > 0) {
        setError(kWrite, EINVAL);
        return -1;
    }
    // Counts the current end, 16 bytes for each index entry already held, the new data and 32
    // bytes of slack, so the idx1 written at Close still fits: with m_pos 1000000, 100 entries and
    // length 5000 the test value is 1006632.
    if (m_pos + 16 * static_cast<uint64_t>(m_index.size()) + length + 32 > m_sizeLimit) {
        setError(kSizeLimit);
        return -1;
    }
    IndexEntry entry{};
    std::memcpy(entry.id, tag, 4);
    entry.flags = flags;
    // Offsets are absolute file positions, which is how buildIndexFromIdx1 recognises files made
    // by this writer.
    entry.offset = static_cast<uint32_t>(m_pos);
    entry.length = length;

    unsigned char header[8];
    std::memcpy(header, tag, 4);
    header[4] = static_cast<unsigned char>(length);
    header[5] = static_cast<unsigned char>(length >> 8);
    header[6] = static_cast<unsigned char>(length >> 16);
    header[7] = static_cast<unsigned char>(length >> 24);
    // An odd length gets one zero pad byte after the data so the next chunk starts on an even
    // offset, while the header and index keep the unpadded length: length 5 writes 8+5+1=14 bytes
    // and m_pos advances 14.
    const char pad = 0;
    const bool ok = writeAll(m_fd, header, 8, m_pos) && writeAll(m_fd, data, length, m_pos + 8) &&
                    ((length & 1) == 0 || writeAll(m_fd, &pad, 1, m_pos + 8 + length));
    if (!ok) {
        // Leave the file as it was: drop whatever part of the chunk reached the disk.
        const int saved = errno;
        if (::ftruncate(m_fd, static_cast<off_t>(m_pos)) != 0) {
            // The chunk stays unindexed beyond pos; the next write or Close overwrites it.
        }
        setError(kWrite, saved);
        return -1;
    }
    // Grows capacity by 4096 entries at a time instead of leaving growth to push_back.
    if (m_index.size() == m_index.capacity())
        m_index.reserve(m_index.size() + 4096);
    m_index.push_back(entry);
    m_pos += 8 + length + (length & 1);
    if (length > m_maxChunk)
        m_maxChunk = length;
    return 0;
}

int AviFile::WriteVideoFrame(const char* data, uint32_t length, bool keyframe)
{
    // Taken before writeChunk advances m_pos, so it is where this frame's chunk header begins.
    const uint64_t at = m_pos;
    // 0x10 is the index's keyframe flag, which the reader turns into VideoEntry::key.
    if (writeChunk("00db", data, length, keyframe ? 0x10 : 0) != 0)
        return -1;
    ++m_videoFrames;
    m_lastVideoPos = at;
    m_lastVideoLength = length;
    return 0;
}

int AviFile::WriteAudio(const char* data, uint32_t length)
{
    if (m_tracks.empty()) {
        setError(kNotPermitted);
        return -1;
    }
    // Video is stream 0, so track t is stream t+1: track 0 writes "01wb" and track 1 writes
    // "02wb".
    const char tag[4] = {'0', static_cast<char>('0' + (m_currentTrack + 1) % 10), 'w', 'b'};
    if (writeChunk(tag, data, length, 0) != 0)
        return -1;
    // The byte total per track feeds the audio stream length in the final header.
    m_tracks[static_cast<std::size_t>(m_currentTrack)].bytes += length;
    return 0;
}

std::vector<unsigned char> AviFile::buildHeader(bool final) const
{
    std::vector<unsigned char> b(kHeaderBytes, 0);
    // p is the first byte after the last audio stream list: 212 with no audio, 312 with one track.
    const std::size_t p = 212 + 100 * m_tracks.size();
    // 25 fps gives 40000 microseconds per frame and a rate of 25000000 over the scale of 1000000;
    // an fps below 0.001 counts as unset and writes zeros.
    const uint32_t microsPerFrame = m_fps < 0.001 ? 0 : static_cast<uint32_t>(1000000.0 / m_fps + 0.5);
    const uint32_t rate = m_fps < 0.001 ? 0 : static_cast<uint32_t>(m_fps * 1000000.0 + 0.5);
    const uint32_t frames = final ? m_videoFrames : 0;

    putTag(b, 0, "RIFF");
    // The RIFF size excludes its own tag and size field, hence m_pos - 8; Close has already moved
    // m_pos past the index.
    put32(b, 4, final ? static_cast<uint32_t>(m_pos - 8) : kProvisionalSize);
    putTag(b, 8, "AVI ");
    putTag(b, 12, "LIST");
    // Counted from the "hdrl" fourcc at offset 20 up to p.
    put32(b, 16, static_cast<uint32_t>(p - 20));
    putTag(b, 20, "hdrl");
    putTag(b, 24, "avih");
    put32(b, 28, 56);
    // main header
    put32(b, 32, microsPerFrame);
    // Standard AVI main-header flags: 0x100 interleaved, 0x10 has an index (dropped when the index
    // write failed), 0x20 must use the index.
    uint32_t flags = 0x100;
    if (!m_indexFailed)
        flags |= 0x10;
    if (m_mustUseIndex)
        flags |= 0x20;
    put32(b, 44, flags);
    put32(b, 48, frames);
    // One video stream plus one per audio track.
    put32(b, 56, static_cast<uint32_t>(m_tracks.size() + 1));
    put32(b, 64, static_cast<uint32_t>(m_width));
    put32(b, 68, static_cast<uint32_t>(m_height));
    // video stream list
    putTag(b, 88, "LIST");
    // Covers offsets 96 to 212: "strl", the strh chunk and a 40-byte BITMAPINFOHEADER.
    put32(b, 92, 116);
    putTag(b, 96, "strl");
    putTag(b, 100, "strh");
    put32(b, 104, 56);
    putTag(b, 108, "vids");
    std::memcpy(&b[112], m_compressor, 4);
    put32(b, 128, 1000000);
    put32(b, 132, rate);
    put32(b, 140, frames);
    // A quality of 0xFFFFFFFF (-1) asks for the default.
    put32(b, 148, 0xFFFFFFFFu);
    putTag(b, 164, "strf");
    put32(b, 168, 40);
    put32(b, 172, 40);
    put32(b, 176, static_cast<uint32_t>(m_width));
    put32(b, 180, static_cast<uint32_t>(m_height));
    put16(b, 184, 1);
    put16(b, 186, 24);
    std::memcpy(&b[188], m_compressor, 4);
    // Image size for 24-bit pixels: 640x480 gives 921600.
    put32(b, 192, static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height) * 3);
    // audio stream lists
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
        const Track& track = m_tracks[t];
        const std::size_t off = 212 + 100 * t;
        const int sampsize = sampleSize(track.bits, track.channels);
        // From kbps: 128 kbps gives 16000 bytes per second.
        const uint32_t bytesPerSecond = static_cast<uint32_t>(track.kbps) * 1000 / 8;
        putTag(b, off, "LIST");
        put32(b, off + 4, 92);
        putTag(b, off + 8, "strl");
        putTag(b, off + 12, "strh");
        put32(b, off + 16, 56);
        const std::size_t h = off + 20;
        putTag(b, h, "auds");
        put32(b, h + 20, static_cast<uint32_t>(sampsize / 4));
        put32(b, h + 24, bytesPerSecond);
        // With sampsize 4, as for 16-bit stereo, the scale is 1 and the length equals the track's
        // byte count.
        put32(b, h + 32, static_cast<uint32_t>(track.bytes * 4 / static_cast<uint64_t>(sampsize)));
        put32(b, h + 40, 0xFFFFFFFFu);
        put32(b, h + 44, static_cast<uint32_t>(sampsize / 4));
        putTag(b, off + 76, "strf");
        put32(b, off + 80, 16);
        const std::size_t f = off + 84;
        put16(b, f, static_cast<uint16_t>(track.format));
        put16(b, f + 2, static_cast<uint16_t>(track.channels));
        put32(b, f + 4, static_cast<uint32_t>(track.rate));
        put32(b, f + 8, bytesPerSecond);
        put16(b, f + 12, static_cast<uint16_t>(sampsize / 4));
        put16(b, f + 14, static_cast<uint16_t>(track.bits));
    }
    // The final header adds an INFO list with a zeroed 64-byte ISFT, then JUNK up to 2036; with
    // p=312 the JUNK holds 1632 bytes and ends exactly at 2036.
    if (final) {
        putTag(b, p, "LIST");
        put32(b, p + 4, 76);
        putTag(b, p + 8, "INFO");
        putTag(b, p + 12, "ISFT");
        put32(b, p + 16, 64);
        putTag(b, p + 84, "JUNK");
        put32(b, p + 88, static_cast<uint32_t>(1944 - p));
        putTag(b, 2036, "LIST");
        // The movi size counts from the "movi" fourcc at 2044 to m_pos, so in a closed file it
        // also covers the idx1 chunk.
        put32(b, 2040, static_cast<uint32_t>(m_pos - 2044));
    } else {
        putTag(b, p, "JUNK");
        // Fills from p to the movi LIST at 2036: with p=312 it holds 1716 bytes.
        put32(b, p + 4, static_cast<uint32_t>(2028 - p));
        putTag(b, 2036, "LIST");
        put32(b, 2040, kProvisionalSize);
    }
    putTag(b, 2044, "movi");
    return b;
}

int AviFile::writeHeader(bool final)
{
    // Only offset 0 up to kHeaderBytes is rewritten; m_pos and the chunks after it are left as
    // they are.
    const auto header = buildHeader(final);
    if (!writeAll(m_fd, header.data(), header.size(), 0)) {
        setError(kWrite, errno);
        return -1;
    }
    return 0;
}

int AviFile::Close()
{
    if (m_fd < 0)
        return 0;
    int result = 0;
    // The index goes first because the final header's sizes and the truncation point include it;
    // if it fails, m_indexFailed clears the has-index flag in that header.
    if (m_mode == 0) {
        std::vector<unsigned char> idx(8 + 16 * m_index.size());
        putTag(idx, 0, "idx1");
        put32(idx, 4, static_cast<uint32_t>(16 * m_index.size()));
        for (std::size_t i = 0; i < m_index.size(); ++i) {
            const std::size_t off = 8 + 16 * i;
            std::memcpy(&idx[off], m_index[i].id, 4);
            put32(idx, off + 4, m_index[i].flags);
            put32(idx, off + 8, m_index[i].offset);
            put32(idx, off + 12, m_index[i].length);
        }
        if (writeAll(m_fd, idx.data(), idx.size(), m_pos)) {
            m_pos += idx.size();
        } else {
            setError(kWriteIndex, errno);
            m_indexFailed = true;
            result = -1;
        }
        const auto header = buildHeader(true);
        if (!writeAll(m_fd, header.data(), header.size(), 0) || ::ftruncate(m_fd, static_cast<off_t>(m_pos)) != 0) {
            setError(kClose, errno);
            result = -1;
        }
    }
    // A reader's close result is ignored, and a writer's is only reported when nothing failed
    // before it.
    if (::close(m_fd) != 0 && m_mode == 0 && result == 0) {
        setError(kClose, errno);
        result = -1;
    }
    m_fd = -1;
    m_index.clear();
    m_index.shrink_to_fit();
    return result;
}

// ---- reader -------------------------------------------------------------------------------------

bool AviFile::readAt(uint64_t offset, void* buffer, std::size_t length)
{
    // Bounds against the size taken by fstat, written as length > size - offset so offset + length
    // cannot overflow.
    if (offset > m_fileSize || length > m_fileSize - offset) {
        setError(kRead, EINVAL);
        return false;
    }
    char* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte read before the requested range ends is reported as EIO.
            setError(kRead, n == 0 ? EIO : errno);
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::unique_ptr<AviFile> AviFile::OpenInput(const std::string& path)
{
    std::unique_ptr<AviFile> file(new AviFile());
    // Set before open so that, on a failure after the descriptor exists, the destructor's Close
    // only closes it.
    file->m_mode = 1;
    file->m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->m_fd < 0) {
        setError(kOpen, errno);
        return nullptr;
    }
    struct stat st {};
    // Anything but a regular file is refused, since chunk bounds are checked against st_size.
    if (::fstat(file->m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(kOpen, errno ? errno : EINVAL);
        return nullptr;
    }
    file->m_fileSize = static_cast<uint64_t>(st.st_size);
    if (!file->parse())
        return nullptr;
    // Clears any kRead left by a probe or read that failed during parsing.
    setError(kNoError);
    return file;
}

bool AviFile::parse()
{
    unsigned char head[12];
    // The RIFF and AVI fourccs are compared case-insensitively.
    if (m_fileSize < 12 || !readAt(0, head, 12) || strncasecmp(reinterpret_cast<char*>(head), "RIFF", 4) != 0 ||
        strncasecmp(reinterpret_cast<char*>(head + 8), "AVI ", 4) != 0) {
        setError(kNotAvi);
        return false;
    }
    bool haveHeader = false;
    bool haveMovi = false;
    uint64_t moviStart = 0; // offset of the "movi" fourcc
    uint64_t moviEnd = 0;
    std::vector<unsigned char> idx1;
    uint64_t off = 12;
    while (off + 8 <= m_fileSize) {
        // Twelve bytes: the eight-byte chunk header plus a list's four-byte type.
        unsigned char chunk[12];
        if (!readAt(off, chunk, 8))
            break;
        const uint32_t size = get32(chunk + 4);
        const uint64_t dataStart = off + 8;
        const uint64_t available = m_fileSize - dataStart;
        if (tagIs(chunk, "LIST") && size >= 4 && available >= 4) {
            if (!readAt(dataStart, chunk + 8, 4))
                break;
            if (tagIs(chunk + 8, "hdrl") && !haveHeader) {
                // The list is clamped to what the file holds, so a truncated hdrl is still parsed
                // as far as it goes.
                const uint64_t listBytes = std::min<uint64_t>(size - 4, available - 4);
                if (listBytes > kMaxHeaderList)
                    break;
                std::vector<unsigned char> list(static_cast<std::size_t>(listBytes));
                if (!readAt(dataStart + 4, list.data(), list.size()))
                    break;
                haveHeader = parseHeaderList(list);
            } else if (tagIs(chunk + 8, "movi") && !haveMovi) {
                haveMovi = true;
                moviStart = dataStart;
                // moviStart is the offset of the "movi" fourcc, which relative idx1 offsets count
                // from.
                moviEnd = dataStart + std::min<uint64_t>(size, available);
            }
        } else if (tagIs(chunk, "idx1") && idx1.empty()) {
            // Rounded down to whole 16-byte entries: a size of 100 keeps 96 bytes, six entries.
            const uint64_t bytes = std::min<uint64_t>(size, available) / 16 * 16;
            idx1.resize(static_cast<std::size_t>(bytes));
            if (bytes > 0 && !readAt(dataStart, idx1.data(), idx1.size()))
                idx1.clear();
        }
        // A chunk that claims to run past the end of the file ends the walk, but what was found
        // before it is still used.
        if (size > available)
            break;
        // Skips data and pad byte: a 5-byte chunk at 12 moves off to 20+5+1=26.
        off = dataStart + size + (size & 1);
    }
    if (!haveHeader) {
        setError(kNoHeaderList);
        return false;
    }
    if (!haveMovi) {
        setError(kNoMoviList);
        return false;
    }
    if (m_videoStream < 0) {
        setError(kNoVideo);
        return false;
    }
    if (!idx1.empty())
        buildIndexFromIdx1(idx1, moviStart);
    // A file from this writer has its idx1 inside movi, where the top-level walk does not see it,
    // so it is found here by scanMovi; the scan starts after the fourcc.
    if (m_videoIndex.empty())
        scanMovi(moviStart + 4, moviEnd);
    if (m_videoIndex.empty()) {
        setError(kNoVideo);
        return false;
    }
    return true;
}

bool AviFile::parseHeaderList(const std::vector<unsigned char>& list)
{
    // Walk the header list's chunks, descending into "strl" lists.
    int stream = -1;
    std::string lastType;
    std::size_t off = 0;
    // LIST chunks are not skipped but entered by moving past their 12-byte header, so every nested
    // chunk is visited in one flat loop.
    while (off + 8 <= list.size()) {
        const unsigned char* c = &list[off];
        const uint32_t size = get32(c + 4);
        const std::size_t dataStart = off + 8;
        const std::size_t available = list.size() - dataStart;
        if (tagIs(c, "LIST")) {
            if (size >= 4 && available >= 4 && tagIs(c + 8, "strl")) {
                ++stream;
                lastType.clear();
            }
            off = dataStart + 4; // descend into the list
            continue;
        }
        const std::size_t dataSize = std::min<std::size_t>(size, available);
        const unsigned char* d = &list[dataStart];
        if (tagIs(c, "strh") && dataSize >= 36 && stream >= 0) {
            lastType.assign(reinterpret_cast<const char*>(d), 4);
            if (lastType == "vids" && m_videoStream < 0) {
                m_videoStream = stream;
                std::memcpy(m_compressor, d + 4, 4);
                const uint32_t scale = get32(d + 20);
                const uint32_t rate = get32(d + 24);
                // rate 30000 over scale 1001 gives 29.97 fps.
                m_fps = scale == 0 ? 0.0 : static_cast<double>(rate) / scale;
                char tag[8];
                // Only the first two characters, such as "00" for stream 0, are matched by
                // addIndexed.
                std::snprintf(tag, sizeof tag, "%02ddb", stream % 100);
                std::memcpy(m_videoTag, tag, 4);
            } else if (lastType == "auds" && m_tracks.size() < kMaxAudioTracks) {
                m_tracks.push_back(Track{});
            } else {
                // Other stream types clear lastType so that their strf is ignored.
                lastType.clear();
            }
        } else if (tagIs(c, "strf") && stream >= 0) {
            if (lastType == "vids" && stream == m_videoStream && dataSize >= 12) {
                m_width = static_cast<int>(get32(d + 4));
                const int32_t h = static_cast<int32_t>(get32(d + 8));
                // A negative height marks a top-down bitmap and is stored as its magnitude;
                // INT32_MIN becomes 0 because it cannot be negated.
                m_height = h < 0 ? (h == INT32_MIN ? 0 : -h) : h;
                if (m_width < 0)
                    m_width = 0;
            } else if (lastType == "auds" && !m_tracks.empty() && dataSize >= 16) {
                Track& track = m_tracks.back();
                track.format = get16(d);
                track.channels = get16(d + 2);
                // The mask keeps the sample rate non-negative as an int.
                track.rate = static_cast<int>(get32(d + 4) & 0x7fffffff);
                // Average bytes per second to kbps: 16000 gives 128.
                track.kbps = static_cast<int>(static_cast<uint64_t>(get32(d + 8)) * 8 / 1000);
                track.bits = get16(d + 14);
            }
        }
        if (size > available)
            break;
        off = dataStart + size + (size & 1);
    }
    return true;
}

void AviFile::addIndexed(const char id[4], uint64_t dataOffset, uint32_t length, uint32_t flags)
{
    // Drops entries larger than kMaxChunkBytes or whose data lies outside the file.
    if (length > kMaxChunkBytes || dataOffset > m_fileSize || length > m_fileSize - dataOffset)
        return;
    if (id[0] == m_videoTag[0] && id[1] == m_videoTag[1] &&
        (strncasecmp(id + 2, "db", 2) == 0 || strncasecmp(id + 2, "dc", 2) == 0)) {
        // Video matches the stream's two digits with a "db" or "dc" suffix in any case.
        m_videoIndex.push_back({dataOffset, length, (flags & 0x10) != 0});
        if (length > m_maxVideoFrame)
            m_maxVideoFrame = length;
        return;
    }
    if (strncasecmp(id + 2, "wb", 2) != 0 || id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9')
        return;
    // Audio tracks follow the video stream: track t is stream number videoStream + 1 + t.
    const int streamNumber = (id[0] - '0') * 10 + (id[1] - '0');
    // With video stream 0, "02wb" is stream 2 and therefore track 1.
    const int track = streamNumber - m_videoStream - 1;
    if (track >= 0 && track < static_cast<int>(m_tracks.size()))
        m_tracks[static_cast<std::size_t>(track)].chunks.emplace_back(dataOffset, length);
}

void AviFile::buildIndexFromIdx1(const std::vector<unsigned char>& idx1, uint64_t moviStart)
{
    const std::size_t count = idx1.size() / 16;
    if (count == 0)
        return;
    // Offsets are absolute in our own files; other writers make them relative to the "movi"
    // fourcc. Decide by whether the first entry's offset points at its own chunk.
    uint64_t base = 0;
    unsigned char probe[4];
    // The first entry's offset is where its chunk header should be.
    const uint64_t first = get32(&idx1[8]);
    if (!(readAt(first, probe, 4) && std::memcmp(probe, &idx1[0], 4) == 0))
        base = moviStart;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* e = &idx1[16 * i];
        const uint64_t chunkOffset = base + get32(e + 8);
        // Offsets point at chunk headers, so the data starts 8 bytes later: relative offset 4 with
        // moviStart 2044 puts the header at 2048 and the data at 2056.
        addIndexed(reinterpret_cast<const char*>(e), chunkOffset + 8, get32(e + 12), get32(e + 4));
    }
}

void AviFile::scanMovi(uint64_t start, uint64_t end)
{
    uint64_t off = start;
    // Used when no idx1 was found: chunks are indexed as they are met, with flags 0, so
    // KeyFramesIndexed is false for a file indexed by scanning alone.
    while (off + 8 <= end) {
        unsigned char c[8];
        if (!readAt(off, c, 8))
            return;
        const uint32_t size = get32(c + 4);
        if (tagIs(c, "LIST")) {
            off += 12; // "rec " lists: descend
            continue;
        }
        if (tagIs(c, "idx1")) {
            // A recording whose movi list also covers its index: take the index.
            const uint64_t bytes = std::min<uint64_t>(size, end - off - 8) / 16 * 16;
            std::vector<unsigned char> idx(static_cast<std::size_t>(bytes));
            if (bytes > 0 && readAt(off + 8, idx.data(), idx.size())) {
                // What the scan gathered so far is dropped so the index is the only source, and
                // start - 4 is handed back as the movi fourcc offset.
                m_videoIndex.clear();
                m_maxVideoFrame = 0;
                for (auto& track : m_tracks)
                    track.chunks.clear();
                buildIndexFromIdx1(idx, start - 4);
            }
            return;
        }
        addIndexed(reinterpret_cast<const char*>(c), off + 8, size, 0);
        // Size is widened to 64 bits so a huge value cannot wrap the offset; addIndexed has
        // already refused chunks that lie outside the file.
        off += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
}

std::string AviFile::Compressor() const
{
    std::string s(m_compressor, 4);
    // Trailing NULs are dropped, so an uncompressed stream's four zero bytes give an empty string.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

int AviFile::AudioChunks() const
{
    if (m_tracks.empty())
        return 0;
    return static_cast<int>(m_tracks[static_cast<std::size_t>(m_currentTrack)].chunks.size());
}

long AviFile::AudioChunkSize(int n) const
{
    if (m_tracks.empty() || n < 0)
        return -1;
    const auto& chunks = m_tracks[static_cast<std::size_t>(m_currentTrack)].chunks;
    if (static_cast<std::size_t>(n) >= chunks.size())
        return -1;
    return static_cast<long>(chunks[static_cast<std::size_t>(n)].second);
}

long AviFile::KeyFrameAtOrBefore(long n) const
{
    if (n < 0 || m_videoIndex.empty())
        return -1;
    // n is clamped to the last frame and the search runs backward; files without key flags always
    // get -1.
    for (long i = std::min<long>(n, static_cast<long>(m_videoIndex.size()) - 1); i >= 0; --i) {
        if (m_videoIndex[static_cast<std::size_t>(i)].key)
            return i;
    }
    return -1;
}

bool AviFile::KeyFramesIndexed() const
{
    return std::any_of(m_videoIndex.begin(), m_videoIndex.end(), [](const VideoEntry& e) { return e.key; });
}

int AviFile::SetVideoPosition(long n)
{
    if (m_mode != 1) {
        setError(kNotPermitted);
        return -1;
    }
    if (m_videoIndex.empty()) {
        setError(kNeedIndex);
        return -1;
    }
    // A negative n starts from frame 0; a position past the end is kept, and ReadFrame then
    // returns 0.
    m_videoPos = n < 0 ? 0 : static_cast<std::size_t>(n);
    return 0;
}

int AviFile::SetAudioPosition(long n)
{
    if (m_mode != 1 || m_tracks.empty()) {
        setError(kNotPermitted);
        return -1;
    }
    m_tracks[static_cast<std::size_t>(m_currentTrack)].readPos = n < 0 ? 0 : static_cast<std::size_t>(n);
    return 0;
}

long AviFile::ReadFrame(std::vector<char>& buffer)
{
    if (m_mode != 1 || m_fd < 0) {
        setError(kNotPermitted);
        return -1;
    }
    if (m_videoPos >= m_videoIndex.size())
        return 0;
    const VideoEntry& entry = m_videoIndex[m_videoPos];
    // The buffer is sized to the exact frame, so its size afterwards equals the return value.
    buffer.resize(entry.length);
    if (entry.length > 0 && !readAt(entry.offset, buffer.data(), entry.length))
        return -1;
    // The position moves only after a successful read, so a failed frame can be read again.
    ++m_videoPos;
    return static_cast<long>(entry.length);
}

long AviFile::ReadAudioChunk(char* buffer, long capacity)
{
    if (m_mode != 1 || m_fd < 0 || m_tracks.empty() || capacity < 0) {
        setError(kNotPermitted);
        return -1;
    }
    Track& track = m_tracks[static_cast<std::size_t>(m_currentTrack)];
    if (track.readPos >= track.chunks.size())
        return 0;
    const auto& chunk = track.chunks[track.readPos];
    // A chunk larger than capacity is cut short and the position still advances; ReadAudioAt can
    // fetch the rest by offset.
    const std::size_t n = std::min<std::size_t>(chunk.second, static_cast<std::size_t>(capacity));
    if (n > 0 && !readAt(chunk.first, buffer, n))
        return -1;
    ++track.readPos;
    return static_cast<long>(n);
}

// Random access within chunk n that leaves the track's read position alone; returns 0 when n or
// offset lies past the end.
long AviFile::ReadAudioAt(long n, uint32_t offset, char* buffer, long capacity)
{
    if (m_mode != 1 || m_fd < 0 || m_tracks.empty() || capacity < 0 || n < 0) {
        setError(kNotPermitted);
        return -1;
    }
    const auto& chunks = m_tracks[static_cast<std::size_t>(m_currentTrack)].chunks;
    if (static_cast<std::size_t>(n) >= chunks.size())
        return 0;
    const auto& chunk = chunks[static_cast<std::size_t>(n)];
    if (offset >= chunk.second)
        return 0;
    const std::size_t length = std::min<std::size_t>(chunk.second - offset, static_cast<std::size_t>(capacity));
    if (length > 0 && !readAt(chunk.first + offset, buffer, length))
        return -1;
    return static_cast<long>(length);
}
