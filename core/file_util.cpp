#include "core/file_util.h"

namespace zt {

std::FILE* open_file_utf8(const std::string& path, const char* mode) {
    std::string m = mode;
    m += 'e';  // O_CLOEXEC: a host's child processes must not inherit our files
    return std::fopen(path.c_str(), m.c_str());
}

}  // namespace zt
