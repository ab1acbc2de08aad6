// The core's operating-system services on Windows: UTF-8 paths become
// UTF-16 and go to the wide calls, the writers' lock is an open that shares
// only reading and deletion, and the replacing move is MoveFileExW with
// write-through. Also the DLL's entry routine.
#include "core/platform/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/utf8.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to the wide calls as is");

// Loading the library starts nothing: the entry routine reports success for
// every reason it is called with.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace zt::platform {

namespace {

std::wstring wide(const std::string& path) {
    std::u16string w = utf8_to_wide(path);
    return {reinterpret_cast<const wchar_t*>(w.data()), w.size()};
}

// The C runtime error number that stands for a Win32 error, so that the
// texts made from it read as on other platforms.
int errno_from(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_DIRECTORY: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_TOO_MANY_LINKS: return EMLINK;
        default: return EIO;
    }
}

void set_errno_from_last_error() noexcept { errno = errno_from(GetLastError()); }

HANDLE as_handle(intptr_t h) noexcept { return reinterpret_cast<HANDLE>(h); }

FileId id_of(HANDLE h) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return {};
    return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            true};
}

// Opens `path` with CreateFileW and hands the handle to the C runtime.
// Only a disk file is a file here: a folder fails with EISDIR and a
// console, pipe or device name ("NUL", "\\.\pipe\x") with `not_disk`, so
// nothing is ever waited on. Readers and writers here always share
// deletion, so that a file being read can still be replaced or removed.
std::FILE* open_handle(const std::string& path, DWORD access, DWORD share, DWORD disposition, int crt_flags,
                       const char* mode, int not_disk) {
    HANDLE h = CreateFileW(wide(path).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int refused = 0;
    if (GetFileType(h) != FILE_TYPE_DISK)
        refused = not_disk;
    else if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        refused = EISDIR;
    int fd = refused == 0 ? _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags) : -1;
    if (fd < 0) {
        CloseHandle(h);
        errno = refused != 0 ? refused : EMFILE;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        _close(fd);
        errno = e;
    }
    return f;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int64_t wall_clock_ms() noexcept {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100 ns ticks since 1601 to milliseconds since 1970.
    return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

bool utc_time(int64_t unix_seconds, std::tm& out) noexcept {
    __time64_t t = unix_seconds;
    out = std::tm{};
    return _gmtime64_s(&out, &t) == 0;
}

void set_thread_name(const char* name) noexcept {
    // SetThreadDescription exists from Windows 10 1607 on: looked up once.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const SetDescription set_description = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel != nullptr
                   ? reinterpret_cast<SetDescription>(
                         reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                   : nullptr;
    }();
    if (set_description == nullptr) return;
    try {
        std::u16string w = utf8_to_wide(name);
        set_description(GetCurrentThread(), reinterpret_cast<PCWSTR>(w.c_str()));
    } catch (...) {
    }
}

std::FILE* open_file(const std::string& path, const char* mode) {
    if (mode[0] == 'r')
        return open_handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING, _O_RDONLY | _O_BINARY, mode, EINVAL);
    std::wstring m;
    for (const char* c = mode; *c != '\0'; ++c) m.push_back(static_cast<wchar_t>(*c));
    m.push_back(L'N');  // no child process inherits it
    return _wfsopen(wide(path).c_str(), m.c_str(), _SH_DENYNO);
}

std::FILE* create_file(const std::string& path) {
    return open_handle(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS, _O_WRONLY | _O_BINARY, "wb", ENXIO);
}

std::FILE* open_log_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(wide(path)).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // failures ignored
    // Other writers are denied, readers allowed.
    return open_handle(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS,
                       _O_WRONLY | _O_APPEND | _O_BINARY, "ab", ENXIO);
}

FileId file_id_of(std::FILE* file) noexcept {
    intptr_t h = _get_osfhandle(_fileno(file));
    return h == -1 ? FileId{} : id_of(as_handle(h));
}

FileId file_id_of_path(const std::string& path) noexcept {
    try {
        HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE) return {};
        FileId id = id_of(h);
        CloseHandle(h);
        return id;
    } catch (...) {
        return {};
    }
}

TempFile::~TempFile() {
    if (lock_ != -1) CloseHandle(as_handle(lock_));
}

bool TempFile::acquire() {
    std::wstring w = wide(path_);
    // The open shares reading and deletion only, so a second writer's open
    // fails with a sharing violation until this one has moved or discarded
    // the file; it waits and tries again. A file being deleted answers access denied
    // for a moment, so that too is tried again, for a shorter while.
    int denied = 0;
    for (int attempt = 0; attempt < 600000; ++attempt) {
        HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = GetLastError();
            if (e == ERROR_SHARING_VIOLATION || (e == ERROR_ACCESS_DENIED && ++denied < 200)) {
                Sleep(1);
                continue;
            }
            errno = errno_from(e);
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            CloseHandle(h);
            errno = EINVAL;
            return false;
        }
        // A second name of the file would make us truncate someone else's.
        if (info.nNumberOfLinks != 1) {
            CloseHandle(h);
            errno = EMLINK;
            return false;
        }
        lock_ = reinterpret_cast<intptr_t>(h);
        write_ = lock_;
        return true;
    }
    errno = EAGAIN;
    return false;
}

bool TempFile::truncate() {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(as_handle(write_), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(as_handle(write_))) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

bool TempFile::write(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        DWORD chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(as_handle(write_), p, chunk, &written, nullptr)) {
            set_errno_from_last_error();
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        p += written;
        length -= written;
    }
    return true;
}

bool TempFile::sync() {
    if (!FlushFileBuffers(as_handle(write_))) {
        set_errno_from_last_error();
        return false;
    }
    return true;
}

// The one handle both writes and holds the lock: it stays open across the
// move, which its share mode allows, and closes with the object.
bool TempFile::finish_writing() { return true; }

void TempFile::discard() noexcept {
    try {
        DeleteFileW(wide(path_).c_str());
    } catch (...) {
    }
}

bool move_replacing(const std::string& from, const std::string& to, uint32_t& error_code) noexcept {
    try {
        const std::wstring f = wide(from), t = wide(to);
        // A reader that opened the target without sharing deletion holds
        // off its replacement for as long as it reads: try again for a
        // while rather than fail the save.
        for (int attempt = 0;; ++attempt) {
            if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
            error_code = GetLastError();
            if ((error_code != ERROR_ACCESS_DENIED && error_code != ERROR_SHARING_VIOLATION) || attempt == 500)
                return false;
            Sleep(1);
        }
    } catch (...) {
        error_code = ERROR_NOT_ENOUGH_MEMORY;
    }
    return false;
}

}  // namespace zt::platform
