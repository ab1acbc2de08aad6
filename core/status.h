// The calling thread's last error, the guard that turns exceptions into
// status codes, and the copy-out rules shared by every exported function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zenthora.h"

namespace zt {

struct LastError {
    int32_t status = 0;
    std::string text;
};

// The calling thread's record, created on first use.
LastError& last_error() noexcept;

// Stores status and text for the calling thread; returns the status. A text
// that cannot be stored (out of memory) leaves the text empty.
int32_t set_last_error(int32_t status, const char* text, size_t length) noexcept;
inline int32_t set_last_error(int32_t status, std::string_view text) noexcept {
    return set_last_error(status, text.data(), text.size());
}
void clear_last_error() noexcept;

// Maps the exception being handled to a status and the last error; call it
// only from inside a catch block.
int32_t status_from_exception() noexcept;

// -11 with "<name> is not implemented yet".
int32_t not_implemented(const char* name) noexcept;

// The text copy-out rule: buf NULL with cap > 0 is -1; otherwise the text is
// copied on a character boundary and its full length returned.
int32_t copy_out_string(const char* text, size_t length, char* buf, size_t cap) noexcept;

// Array copy-out argument rule: -1 "bad out / cap" when cap < 0 or out is
// NULL with cap > 0; 0 otherwise.
int32_t check_out_cap(const void* out, int32_t cap) noexcept;

// Runs a body that returns a status inside the guard.
template <class Body>
int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return status_from_exception();
    }
}

// Runs a body that returns a value inside the guard; on failure the result
// is `fallback` (NULL or 0) and the last error says why.
template <class T, class Body>
T guarded_value(T fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        status_from_exception();
        return fallback;
    }
}

}  // namespace zt
