// Whole-file helpers shared by the history, trace and export writers.
#pragma once

#include <cstdio>
#include <string>

namespace zt {

// Opens a file given a UTF-8 path (paths stay bytes on this platform); the
// descriptor is close-on-exec. Returns NULL with errno set on failure.
std::FILE* open_file_utf8(const std::string& path, const char* mode);

}  // namespace zt
