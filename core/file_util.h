// Whole-file helpers shared by the history, trace and export writers.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zt {

// Opens a file given a UTF-8 path (paths stay bytes on this platform); the
// descriptor is close-on-exec. Returns NULL with errno set on failure.
std::FILE* open_file_utf8(const std::string& path, const char* mode);

// Replaces the file at `path` by exactly `length` bytes, crash-safely: the
// target either keeps its old contents or holds the new ones whole. On
// failure answers false with the reason in `error` and leaves the target
// untouched.
bool write_file_atomic(const std::string& path, const void* bytes, size_t length, std::string& error);

}  // namespace zt
