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

constexpr std::size_t wide_size = vn_path_size;

// The errno value nearest to the system's last error.
int last_error() {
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

int write_all(int descriptor, const void *bytes, std::size_t size) {
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (size > 0) {
        const unsigned piece = size > (1u << 30) ? 1u << 30 : unsigned(size);
        const int wrote = _write(descriptor, next, piece);
        if (wrote < 0) return errno;
        next += wrote;
        size -= std::size_t(wrote);
    }
    return 0;
}

bool identity_of(const wchar_t *name, vn_file_id *id, DWORD *type) {
    const HANDLE file = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    *type = GetFileType(file);
    CloseHandle(file);
    if (known && id != nullptr)
        *id = {information.dwVolumeSerialNumber,
               std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow};
    return known || *type != FILE_TYPE_DISK;
}

} // namespace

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
    if (attributes == INVALID_FILE_ATTRIBUTES) return *error = last_error(), vn_missing;
    DWORD type = FILE_TYPE_DISK;
    if (!identity_of(wide, id, &type)) return *error = last_error(), vn_missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? vn_link_to_directory : vn_directory;
    return type == FILE_TYPE_DISK ? vn_regular : vn_other;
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
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_error();
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        char utf8[vn_path_size];
        if (WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, utf8, sizeof utf8, nullptr,
                                nullptr) > 0)
            found(context, utf8,
                  (entry.dwFileAttributes &
                   (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0);
    } while (FindNextFileW(search, &entry));
    const int error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    FindClose(search);
    return error;
}

int vn_make_directories(const char *name) {
    wchar_t wide[wide_size];
    if (!vn_wide_name(name, wide, wide_size)) return ENAMETOOLONG;
    const std::size_t length = wcslen(wide);
    for (std::size_t end = 1; end <= length; ++end) {
        if (end < length && wide[end] != L'/' && wide[end] != L'\\') continue;
        if (wide[end - 1] == L':') continue; // a drive, as C:
        const wchar_t kept = wide[end];
        wide[end] = L'\0';
        if (CreateDirectoryW(wide, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
            return last_error();
        const DWORD attributes = GetFileAttributesW(wide);
        if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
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
    while (*size < capacity) {
        const int got = _read(descriptor, buffer + *size, unsigned(capacity - *size));
        if (got < 0) error = errno;
        if (got <= 0) break;
        *size += std::size_t(got);
    }
    _close(descriptor);
    return error;
}

vn_temporary_files *vn_start_temporary_files(int writers) {
    return vn_new_temporary_files(writers, 0);
}

int vn_write_file(vn_temporary_files *files, int writer, const char *name, const void *bytes,
                  std::size_t size, const vn_file_id *kept, std::size_t kept_count) {
    wchar_t target[wide_size];
    if (!vn_wide_name(name, target, wide_size)) return ENAMETOOLONG;
    const DWORD attributes = GetFileAttributesW(target);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    DWORD type = FILE_TYPE_DISK;
    vn_file_id id{};
    const bool known = exists && identity_of(target, &id, &type);
    if (known && type == FILE_TYPE_DISK && std::binary_search(kept, kept + kept_count, id))
        return vn_refused_kept;
    if (known && type != FILE_TYPE_DISK) {
        // A device, as NUL, is written directly.
        const int descriptor = _wopen(target, _O_WRONLY | _O_BINARY);
        if (descriptor < 0) return errno;
        const int error = write_all(descriptor, bytes, size);
        return _close(descriptor) != 0 && error == 0 ? errno : error;
    }
    // A read-only file is not replaced, as a redirection would not write it.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return EACCES;

    vn_temporary_slot &slot = vn_claim_slot(files, writer);
    if (vn_slots_closed(files)) return vn_release_slot(slot), ECANCELED;
    const std::size_t directory = vn_directory_length(name);
    int descriptor = -1;
    wchar_t temporary[wide_size];
    for (int attempt = 0; descriptor < 0; ++attempt) {
        char unique[64];
        std::snprintf(unique, sizeof unique, ".spuconv-%lu-%d-%d",
                      static_cast<unsigned long>(GetCurrentProcessId()), writer, attempt);
        if (directory + std::strlen(unique) >= vn_path_size)
            return vn_release_slot(slot), ENAMETOOLONG;
        std::memcpy(slot.path, name, directory);
        std::strcpy(slot.path + directory, unique);
        if (!vn_wide_name(slot.path, temporary, wide_size))
            return vn_release_slot(slot), ENAMETOOLONG;
        descriptor =
            _wopen(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100)) {
            const int error = errno;
            return vn_release_slot(slot), error;
        }
    }
    vn_slot_holds_file(slot);
    int error = write_all(descriptor, bytes, size);
    // A file that replaces another is on the disk before its name is.
    if (error == 0 && exists && _commit(descriptor) != 0) error = errno;
    if (_close(descriptor) != 0 && error == 0) error = errno;
    if (error == 0 && vn_slots_closed(files)) error = ECANCELED;
    if (error == 0 && MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING) == 0)
        error = last_error();
    if (error != 0) _wremove(temporary);
    vn_release_slot(slot);
    return error;
}

void vn_remove_slot_file(const vn_temporary_slot &slot) {
    wchar_t wide[wide_size];
    if (vn_wide_name(slot.path, wide, wide_size)) _wremove(wide);
}
