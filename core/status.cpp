/*
 * Keeps one error record per thread and turns exceptions into status codes. Failures here go
 * through set_last_error, which returns the status it stores, so callers can record and return in
 * one statement. The guards in the header call status_from_exception from their catch blocks, and
 * it sorts the exception by type.
 */
#include "core/status.h"

#include <new>

#include "core/errors.h"
#include "core/log.h"
#include "core/utf8.h"

namespace zt {

LastError& last_error() noexcept {
    thread_local LastError record;
    return record;
}

int32_t set_last_error(int32_t status, const char* text, size_t length) noexcept {
    LastError& e = last_error();
    e.status = status;
    try {
        e.text.assign(text, length);
    } catch (...) {
        // Without this, an older error's text could stand beside the new status.
        e.text.clear();
    }
    return status;
}

void clear_last_error() noexcept {
    LastError& e = last_error();
    e.status = 0;
    e.text.clear();
}

namespace {

// Building the message can itself run out of memory; the fallback then records the bare prefix, so
// the status still gets through.
int32_t internal_error(const char* what) noexcept {
    log_printf(kLogError, "Internal error: %s", what);
    try {
        std::string text = "Internal error: ";
        text += what;
        return set_last_error(ZT_ERR_INTERNAL, text);
    } catch (...) {
        return set_last_error(ZT_ERR_INTERNAL, "Internal error: ");
    }
}

}  // namespace

int32_t status_from_exception() noexcept {
    try {
        // Rethrows the exception in flight to select a handler by type. With none in flight this
        // ends the process. The first match wins, so std::bad_alloc must stay ahead of
        // std::exception.
        throw;
    } catch (const RangeError& e) {
        return set_last_error(ZT_ERR_ARGUMENT, e.what());
    } catch (const ArgumentError& e) {
        return set_last_error(ZT_ERR_ARGUMENT, e.what());
    } catch (const StateError& e) {
        return set_last_error(ZT_ERR_STATE, e.what());
    } catch (const FormatError& e) {
        return set_last_error(ZT_ERR_FORMAT, e.what());
    } catch (const IoError& e) {
        return set_last_error(ZT_ERR_IO, e.what());
    } catch (const std::bad_alloc&) {
        return set_last_error(ZT_ERR_OUT_OF_MEMORY, "Out of memory");
    } catch (const std::exception& e) {
        return internal_error(e.what());
    } catch (...) {
        return internal_error("unknown exception");
    }
}

int32_t not_implemented(const char* name) noexcept {
    try {
        std::string text = name;
        text += " is not implemented yet";
        return set_last_error(ZT_ERR_NOT_IMPLEMENTED, text);
    } catch (...) {
        return set_last_error(ZT_ERR_NOT_IMPLEMENTED, "not implemented yet");
    }
}

int32_t copy_out_string(const char* text, size_t length, char* buf, size_t cap) noexcept {
    if (buf == nullptr && cap > 0) return set_last_error(ZT_ERR_ARGUMENT, "buf is NULL but cap > 0");
    copy_utf8_truncated(text, length, buf, cap);
    // Lengths from 2147483648 up do not fit the int32_t result and would read as negative, like an
    // error. The truncated copy has been made by then.
    if (length >= (size_t{1} << 31)) return set_last_error(ZT_ERR_ARGUMENT, "string too long");
    return static_cast<int32_t>(length);
}

int32_t check_out_cap(const void* out, int32_t cap) noexcept {
    // NULL with cap 0 passes, so a caller may offer no buffer at all.
    if (cap < 0 || (out == nullptr && cap > 0)) return set_last_error(ZT_ERR_ARGUMENT, "bad out / cap");
    return ZT_OK;
}

}  // namespace zt
