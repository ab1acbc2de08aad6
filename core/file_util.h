// Whole-file helpers shared by the history, trace and export writers.
//
// Writers of one target path cooperate through its temporary file, the path
// with ".tmp" appended: a writer creates or opens it without following a
// symbolic link and locks it (an exclusive flock, or on Windows an open
// that shares nothing but deletion), making sure that the locked file is
// still the one the name points to (a writer that finished may have renamed
// it over the target meanwhile; the loser then opens afresh). It
// keeps the lock until its rename is done, so two writers of one path, in
// one process or two, never write into the same temporary file, and the
// target always holds one writer's bytes whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace zt {

// Opens a file given a UTF-8 path (platform::open_file); no child process
// inherits it. A read mode opens only a regular file or a
// folder, never waiting on a FIFO (EINVAL otherwise). Returns NULL with
// errno set on failure.
std::FILE* open_file_utf8(const std::string& path, const char* mode);

// The system's text for an error number ("No such file or directory").
std::string system_error_text(int error_number);

// Which file a read saw, so that a later move can tell whether the name
// still points to it.
using FileIdentity = platform::FileId;

// Reads the whole file in 64 KiB reads into `out` (replacing its contents).
// On failure answers false with `error_number` set (ENOENT for a missing
// file; the failed read's own number, else EIO, for a read error); on
// success `error_number` is 0. `identity`, when given, receives the file read.
bool read_file_all(const std::string& path, std::vector<uint8_t>& out, int& error_number,
                   FileIdentity* identity = nullptr);

// Replaces the file at `path` by exactly `length` bytes, crash-safely: the
// target either keeps its old contents or holds the new ones whole. On
// failure answers false with the reason in `error` and leaves the target
// untouched; the temporary file is removed. Texts: "cannot create TMP: ..."
// (the temporary file could not be opened or locked), "cannot write TMP: ..."
// (write, sync or close failed), "cannot rename TMP to PATH (error N)".
bool write_file_atomic(const std::string& path, const void* bytes, size_t length, std::string& error);

// Renames `from` over `to` and syncs the folder of `to`. On failure answers
// false with "cannot rename FROM to TO (error N)".
bool replace_file(const std::string& from, const std::string& to, std::string& error);

// Moves the file at `path` to `aside` (replacing what was there) only if the
// name still points to the file `expected` describes, holding the writers'
// lock so that no cooperating writer replaces it in between. On failure
// answers false with the reason in `error` and nothing is moved.
bool move_file_aside(const std::string& path, const std::string& aside, const FileIdentity& expected,
                     std::string& error);

// Failure injection for tests of the atomic write: the next call that
// reaches `step` fails there with `error_number` (once), as if the system
// call had failed. kNone disarms.
enum class FileStep : uint8_t { kNone, kCreate, kWrite, kSync, kClose, kRename };
void inject_file_fault(FileStep step, int error_number) noexcept;

// A test's hook, called on the writing thread as each step of an atomic
// write or move is reached (before any armed fault), to stand for a slow or
// stalled disk. Null removes it.
using FileStepHook = void (*)(FileStep step);
void set_file_step_hook(FileStepHook hook) noexcept;

}  // namespace zt
