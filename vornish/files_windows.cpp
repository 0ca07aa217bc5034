// Files for runs over many pictures, on Windows: names are UTF-8 here and
// wide in every call to the system, so that names outside the code page
// open.  Nothing here ends the process; each call returns what went wrong.
#include "files.h"
#include "output_file.h"
#include "vornish_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// Counted in wchar_t: UTF-16 never takes more units than UTF-8 takes bytes, so a name that fits
// vn_path_size bytes fits here too.
constexpr std::size_t wide_size = vn_path_size;

} // namespace

// Call it straight after the call that failed, since a later system call may replace the last
// error. Callers get errno values as on POSIX systems, with EIO for whatever has no case here.
int vn_last_error() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// Access 0 asks only about the file, so one that another program holds open without sharing can
// still be identified, and FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened. A device
// gives true with *id left as it was, so look at *disk before using the id. When the open fails
// *disk is not set either, which is why callers start it at true.
bool vn_identity_of(const wchar_t *name, vn_file_id *id, bool *disk) {
    const HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    *disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (known && id != nullptr)
        *id = {information.dwVolumeSerialNumber,
               std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return known || !*disk;
}

// The length -1 makes the terminating null part of the conversion, so even an empty name gives 1.
// A result of 0 means invalid UTF-8 or too little room, and callers cannot tell which.
bool vn_wide_name(const char *name, wchar_t *wide, std::size_t capacity) {
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, int(capacity));
    return length > 0;
}

std::FILE *vn_fopen(const char *name, const char *mode) {
    wchar_t wide[wide_size], wide_mode[8];
    if (!vn_wide_name(name, wide, wide_size) || !vn_wide_name(mode, wide_mode, 8)) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide, wide_mode);
}

vn_file_type vn_file_status(const char *name, vn_file_id *id, int *error) {
    wchar_t wide[wide_size];
    if (!vn_wide_name(name, wide, wide_size)) return *error = ENAMETOOLONG, vn_missing;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return *error = vn_last_error(), vn_missing;
    bool disk = true;
    if (!vn_identity_of(wide, id, &disk)) return *error = vn_last_error(), vn_missing;
    // Junctions carry the reparse attribute as symbolic links do, so both count as links to
    // folders.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? vn_link_to_directory : vn_directory;
    return disk ? vn_regular : vn_other;
}

int vn_list_directory(const char *name,
                      void (*found)(void *context, const char *entry, bool folder), void *context) {
    wchar_t wide[wide_size];
    if (!vn_wide_name(name, wide, wide_size - 3)) return ENAMETOOLONG;
    std::size_t length = wcslen(wide);
    if (length > 0 && wide[length - 1] != L'/' && wide[length - 1] != L'\\') wide[length++] = L'\\';
    wide[length++] = L'*';
    wide[length] = L'\0';
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide, &entry);
    // The root of an empty drive has not even "." to find, so ERROR_FILE_NOT_FOUND means an empty
    // listing, not a failure.
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : vn_last_error();
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        char utf8[vn_path_size];
        // A reparse point is passed as a folder too, so true means only that the entry may be one,
        // as on POSIX systems.
        if (WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, utf8, sizeof utf8, nullptr,
                                nullptr) > 0)
            found(context, utf8,
                  (entry.dwFileAttributes &
                   (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0);
    } while (FindNextFileW(search, &entry));
    // The loop ends alike at the last entry and on a failure. The last error is read before
    // FindClose can change it.
    const int error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : vn_last_error();
    FindClose(search);
    return error;
}

int vn_make_directories(const char *name) {
    wchar_t wide[wide_size];
    if (!vn_wide_name(name, wide, wide_size)) return ENAMETOOLONG;
    const std::size_t length = wcslen(wide);
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && wide[end] != L'/' && wide[end] != L'\\') continue;
        // For "C:\a\b" the stop at 2 would cut the path to "C:", which is no folder to make; the
        // stops at 4 and 6 then make "C:\a" and "C:\a\b".
        if (wide[end - 1] == L':') continue; // a drive, as C:
        const wchar_t kept = wide[end];
        wide[end] = L'\0';
        // ERROR_ALREADY_EXISTS comes for a plain file as well, so the attributes are asked next to
        // tell it from a folder.
        if (CreateDirectoryW(wide, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
            return vn_last_error();
        const DWORD attributes = GetFileAttributesW(wide);
        if (attributes == INVALID_FILE_ATTRIBUTES) return vn_last_error();
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
        wide[end] = kept;
    }
    return 0;
}

int vn_read_file(const char *name, bool only_regular, unsigned char *buffer, std::size_t capacity,
                 std::size_t *size, bool *opened) {
    *size = 0;
    wchar_t wide[wide_size];
    *opened = false;
    if (!vn_wide_name(name, wide, wide_size)) return ENOENT;
    // Without _O_BINARY the bytes would be read as text: CR LF pairs would shrink to LF and a
    // Ctrl-Z could end the file early.
    const int descriptor = _wopen(wide, _O_RDONLY | _O_BINARY);
    *opened = descriptor >= 0;
    if (descriptor < 0) return errno;
    int error = 0;
    struct _stat64 status;
    if (only_regular &&
        (_fstat64(descriptor, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)) {
        _close(descriptor);
        return vn_not_regular;
    }
    // A read may give less than was asked, so the loop goes on until the end, an error or a full
    // buffer. *size equal to capacity therefore means that more may follow, and vn_read_whole_file
    // then tries again with twice the room.
    while (*size < capacity) {
        const int got = _read(descriptor, buffer + *size, unsigned(capacity - *size));
        if (got < 0) error = errno;
        if (got <= 0) break;
        *size += std::size_t(got);
    }
    _close(descriptor);
    return error;
}

// The mode is 0 because vn_begin_file here does not use it: temporary files are made with fixed
// permissions.
vn_temporary_files *vn_start_temporary_files(int writers) {
    return vn_new_temporary_files(writers, 0);
}

// slot.path is the whole name in UTF-8 here, not one relative to a folder. vn_end_file and
// vn_abandon_file set the slot's descriptor to -1 once closed, so that it is not closed a second
// time here.
void vn_remove_slot_file(const vn_temporary_slot &slot) {
    // Windows removes no file that is still open.
    if (slot.descriptor >= 0) _close(slot.descriptor);
    wchar_t wide[wide_size];
    if (vn_wide_name(slot.path, wide, wide_size)) _wremove(wide);
}
