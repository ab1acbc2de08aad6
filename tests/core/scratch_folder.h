// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zt::test {

// Can't be copied, because each copy's destructor would delete the same folder.
class ScratchFolder {
public:
    ScratchFolder() {
#ifdef _WIN32
        // No mkdtemp here: a random name, created only if it is new.
        std::random_device random;
        // create_directory returns false for a name already in use, which leaves `path_` empty and
        // draws another; after 100 tries the test process aborts.
        for (int attempt = 0; path_.empty(); ++attempt) {
            if (attempt == 100) std::abort();
            auto p = std::filesystem::temp_directory_path() / ("zt-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) path_ = p.generic_string();
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "zt-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so the pattern must be a writable string and
        // afterwards holds the real name.
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
#endif
    }
    ~ScratchFolder() {
        std::error_code ec;
        // A test may have taken away access to the folder, which would block the removal. Both
        // calls report through `ec`, so the destructor doesn't throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Only joins the path; nothing is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // Names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // Directory iteration has no set order.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

// Gives an empty string for a file that can't be opened, the same as for an empty one.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces old content; the stream closes on return, so the bytes can be read back straight away.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zt::test
