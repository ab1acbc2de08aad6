// The Linux layer's fixture trees (tests/win/linux/data) and what the live
// tests need to set a source against /proc and /sys read here.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "win/backend_rig.h"
#include "win/linux/linux_os.h"

namespace zt::test {

// The folder of the fixture tree `name`, and the roots of a tree there.
inline std::string fixture_path(const std::string& name) { return std::string(ZT_TEST_DATA_DIR) + "/" + name; }
inline win::os::LinuxRoots roots_at(const std::string& base) {
    return {base + "/proc", base + "/sys", base + "/dev"};
}
inline win::os::LinuxRoots fixture_tree(const std::string& name) { return roots_at(fixture_path(name)); }

// A copy of a fixture tree that a test may change, removed afterwards.
struct TreeCopy {
    std::filesystem::path dir;
    explicit TreeCopy(const std::string& name) {
        dir = std::filesystem::temp_directory_path() /
              ("zt-tree-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::filesystem::copy(fixture_path(name), dir,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    }
    ~TreeCopy() { std::filesystem::remove_all(dir); }
    TreeCopy(const TreeCopy&) = delete;
    TreeCopy& operator=(const TreeCopy&) = delete;
    win::os::LinuxRoots roots() const { return roots_at(dir.string()); }
    void write(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
    void append(const std::string& rel, const std::string& text) const {
        std::ofstream(dir / rel, std::ios::app) << text;
    }
};

// A whole file of the live trees ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A system source made by its factory, on this machine.
struct Live : FrameView {
    std::unique_ptr<Backend> backend;
    explicit Live(std::unique_ptr<Backend> b) : backend(std::move(b)) { describe_with(*backend); }
    void sample() { sample_with(*backend); }
};

}  // namespace zt::test
