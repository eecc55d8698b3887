// BMP files of decoded pictures (stream snapshots) and of overlay pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Makes a new file for writing at `path`, or, when that name is taken, at the same name with
// "-1", "-2", ... before its extension; an existing file is never opened, also when another writer
// takes the same name at the same moment. `path` becomes the name made. Null when the file cannot
// be made (no free name among the first thousand, or the folder refuses it).
FilePtr OpenNewFile(std::string& path);

// Writes a 24-bit BMP with rows top-down (negative height in the info header), 100 pixels per
// metre, as a new file (OpenNewFile: `path`, or a suffixed name when that is taken); the name
// written goes to `written` when given. Rows are padded to four bytes as the format requires (no
// padding for widths that are multiples of four). False when the file cannot be written whole;
// nothing is left of it then.
bool WriteBitmapFile(const std::string& path, const uint8_t* bgr, int width, int height,
                     std::string* written = nullptr);

// Reads a whole file; empty when it cannot be read or exceeds `maxBytes`.
std::vector<uint8_t> ReadWholeFile(const std::string& path, size_t maxBytes);
