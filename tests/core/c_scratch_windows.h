/* Scratch folders for the C tests on Windows, where neither mkdtemp nor a
** shell's rm exists. Names are UTF-8, as the library takes them; the
** folder's files are found and removed with the wide calls, so names the
** library made from bytes that are not UTF-8 go too. */
#ifndef ZT_C_SCRATCH_WINDOWS_H
#define ZT_C_SCRATCH_WINDOWS_H

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* Makes a new folder "<temp>/<stem>-<pid>" and writes its UTF-8 name to
** buf; 0 on success. */
static inline int scratch_make(char* buf, size_t cap, const char* stem) {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return -1;
    snprintf(buf, cap, "%s%s-%lu", temp, stem, (unsigned long)GetCurrentProcessId());
    for (char* p = buf; *p != '\0'; ++p)
        if (*p == '\\') *p = '/';
    return CreateDirectoryA(buf, NULL) ? 0 : -1;
}

/* Removes the folder with every file in it; 0 on success. */
static inline int scratch_remove(const char* folder) {
    wchar_t wide[MAX_PATH], pattern[MAX_PATH + 4], file[2 * MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide, MAX_PATH) == 0) return -1;
    swprintf(pattern, MAX_PATH + 4, L"%ls/*", wide);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
            swprintf(file, 2 * MAX_PATH, L"%ls/%ls", wide, found.cFileName);
            DeleteFileW(file);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(wide) ? 0 : -1;
}

/* Whether the file the library made from a UTF-8 name exists (invalid
** bytes become U+FFFD there, as the library converts them). */
static inline int scratch_exists_wide(const char* folder, const wchar_t* name) {
    wchar_t wide[MAX_PATH], file[2 * MAX_PATH];
    if (MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide, MAX_PATH) == 0) return 0;
    swprintf(file, 2 * MAX_PATH, L"%ls/%ls", wide, name);
    return GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
}

#endif
