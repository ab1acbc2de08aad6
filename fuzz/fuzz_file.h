// A scratch file per fuzzing process: readers that take a path get the
// input bytes through it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zt::fuzz {

class ScratchFile {
public:
    explicit ScratchFile(const char* name) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zt-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        path_ = folder_ + "/" + name;
    }
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Replaces the file by the bytes; aborts when that fails, since an
    // input that never reached the reader would fuzz nothing.
    const std::string& write(const uint8_t* data, size_t size) const {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
        return path_;
    }

    const std::string& path() const { return path_; }
    std::string sibling(const char* name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace zt::fuzz
