// Collects log lines through the host sink for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zenthora.h"

namespace zt::test {

class LogCapture {
public:
    // The sink gets this object's address as its user pointer, so the object must not be copied or
    // moved while registered.
    LogCapture() { zt_set_log_sink(&LogCapture::sink, this); }
    ~LogCapture() { zt_set_log_sink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the lock, so a caller can walk it while other threads keep
    // logging.
    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    bool contains(int level, const std::string& text) {
        for (auto& [l, t] : lines())
            if (l == level && t == text) return true;
        return false;
    }

private:
    static void sink(int32_t level, const char* text, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(level, text);
    }
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Asks for the length first, then copies. The length leaves out the terminator, hence the extra
// byte that resize drops again.
inline std::string last_error_text() {
    int32_t n = zt_last_error(nullptr, 0);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    zt_last_error(s.data(), s.size());
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace zt::test
