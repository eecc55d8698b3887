/*
 * Writes pictures as 24-bit BMP files under names that never overwrite an existing file, and reads
 * small files whole. WriteBitmapFile builds the 54-byte header in memory with the little-endian
 * helpers. It takes a free name from OpenNewFile, then writes the header and the padded rows. If
 * the close or any write fails, it deletes the file. ReadWholeFile reads in 16 KiB blocks and
 * gives up once the total passes its limit.
 */
#include "BitmapFile.h"

#include <cerrno>

namespace {

// Little-endian, low byte first, as BMP headers store their fields.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool writeAll(std::FILE* file, const uint8_t* data, size_t length)
{
    return length == 0 || std::fwrite(data, 1, length, file) == length;
}

} // namespace

FilePtr OpenNewFile(std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only when it lies after the last slash and is not the name's
    // first character. So "dir/pic.bmp" becomes "dir/pic-1.bmp", while ".hidden" becomes
    // ".hidden-1" and "a.b/c" becomes "a.b/c-1".
    const bool named = dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1);
    const size_t split = named ? dot : path.size();
    const std::string stem = path.substr(0, split);
    const std::string extension = path.substr(split);
    for (int n = 0; n < 1000; ++n) {
        std::string candidate = n == 0 ? path : stem + "-" + std::to_string(n) + extension;
        // "x": fails when the file exists, so two writers never take the same name either.
        FilePtr file(std::fopen(candidate.c_str(), "wbx"));
        if (file) {
            path = std::move(candidate);
            return file;
        }
        // Any failure other than a taken name, such as a missing folder or no permission, ends the
        // search at once.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool WriteBitmapFile(const std::string& path, const uint8_t* bgr, int width, int height, std::string* written)
{
    if (!bgr || width <= 0 || height <= 0)
        return false;
    const uint32_t row = static_cast<uint32_t>(width) * 3;
    // Each row is rounded up to a multiple of four bytes. Width 5 gives 15 bytes of pixels in a
    // 16-byte stride, so 1 pad byte; width 4 gives 12 bytes and no padding.
    const uint32_t stride = (static_cast<uint32_t>(width) * 24 + 31) / 32 * 4;
    const uint32_t imageSize = stride * static_cast<uint32_t>(height);
    std::vector<uint8_t> header;
    header.reserve(54);
    header.push_back('B');
    header.push_back('M');
    put32(header, imageSize + 54);
    put16(header, 0);
    put16(header, 0);
    put32(header, 54);
    put32(header, 40);
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(-height));
    put16(header, 1);
    put16(header, 24);
    put32(header, 0);
    put32(header, imageSize);
    put32(header, 100);
    put32(header, 100);
    put32(header, 0);
    put32(header, 0);
    std::string name = path;
    FilePtr file = OpenNewFile(name);
    if (!file)
        return false;
    bool whole = writeAll(file.get(), header.data(), header.size());
    const uint8_t pad[3] = {0, 0, 0};
    for (int y = 0; whole && y < height; ++y)
        whole = writeAll(file.get(), bgr + static_cast<size_t>(y) * row, row) &&
                writeAll(file.get(), pad, stride - row);
    // The close result is checked too: buffered bytes may fail to reach the disk only when the
    // file is closed.
    if (std::fclose(file.release()) != 0 || !whole) {
        std::remove(name.c_str());
        return false;
    }
    if (written)
        *written = std::move(name);
    return true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes)
{
    std::vector<uint8_t> data;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return data;
    uint8_t buffer[16384];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n == 0)
            break;
        // Over the limit, the whole result is dropped rather than cut short, so callers never see
        // a partial file.
        if (data.size() + n > maxBytes)
            return {};
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}
