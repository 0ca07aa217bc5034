// Output files that appear only when complete, on Windows: the image goes
// to a temporary file beside the file it replaces, moved over it at the end.
#include "output_file.h"
#include "vornish_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {
// Windows removes no file that is still open: the temporary file's stream
// until it is closed.
std::FILE *temporary_stream = nullptr;
// Whether the temporary file replaces one.
bool replacing = false;
// The name as Windows' calls take it, or the report that it cannot be.
void widen(const char *name, wchar_t (&wide)[vn_path_size], const char *reported) {
    if (!vn_wide_name(name, wide, vn_path_size)) vn_fail_write(reported, ENAMETOOLONG);
}

} // namespace

void vn_refuse_the_input_as_standard_output() {
    const auto output = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    BY_HANDLE_FILE_INFORMATION information;
    if (output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(output, &information) != 0 &&
        vn_is_the_input(information.dwVolumeSerialNumber, std::uint64_t(information.nFileIndexHigh)
                                                                  << 32 |
                                                              information.nFileIndexLow))
        vn_report_and_exit(vn_status_failure, "cannot write standard output: it is the input");
}

std::FILE *vn_open_output_file(const char *name) {
    vn_join_path(vn_target_path, "", 0, name, name);
    wchar_t wide[vn_path_size];
    widen(name, wide, name);
    struct _stat64 status;
    const bool exists = _wstat64(wide, &status) == 0;
    if (exists && (status.st_mode & _S_IFMT) == _S_IFDIR) vn_fail_write(name, EISDIR);
    if (exists && (status.st_mode & _S_IFMT) != _S_IFREG) return vn_open_directly(name);
    // Devices such as NUL have no status to give; what a handle on them is
    // tells them from files.
    const HANDLE existing =
        CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK) return vn_open_directly(name);
    }
    if (existing != INVALID_HANDLE_VALUE) {
        // The same file as the input, by its volume and index.
        const HANDLE file =
            CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION information;
        const bool known =
            file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information) != 0;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        if (known && vn_is_the_input(information.dwVolumeSerialNumber,
                                     std::uint64_t(information.nFileIndexHigh) << 32 |
                                         information.nFileIndexLow))
            vn_report_and_exit(vn_status_failure, "cannot write '%s': it is the input", name);
    }
    // A read-only file is not replaced, as a redirection would not write it.
    if (exists && (status.st_mode & _S_IWRITE) == 0) vn_fail_write(name, EACCES);
    const std::size_t directory = vn_directory_length(vn_target_path);
    vn_catch_cleanup_signals();
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, ".spuconv-%lu-%d",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        vn_join_path(vn_temporary_path, vn_target_path, directory, unique, name);
        wchar_t temporary[vn_path_size];
        widen(vn_temporary_path, temporary, name);
        descriptor =
            _wopen(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100)) vn_fail_write(name, errno);
    }
    vn_temporary_exists = 1;
    replacing = exists;
    temporary_stream = _fdopen(descriptor, "wb");
    if (temporary_stream == nullptr) vn_fail_write(name, errno);
    return temporary_stream;
}

void vn_output_file_closing(std::FILE *stream, const char *name) {
    // A file that replaces another is on the disk before its name is.
    if (vn_temporary_exists && replacing && _commit(_fileno(stream)) != 0)
        vn_fail_write(name, errno);
    temporary_stream = nullptr;
}

void vn_finish_output_file(const char *name) {
    if (!vn_temporary_exists) return;
    wchar_t temporary[vn_path_size], target[vn_path_size];
    widen(vn_temporary_path, temporary, name);
    widen(vn_target_path, target, name);
    if (MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING) == 0)
        vn_fail_write(name, GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO);
    vn_temporary_exists = 0;
}

void vn_discard_output_file() {
    if (!vn_temporary_exists) return;
    vn_temporary_exists = 0;
    if (temporary_stream != nullptr) std::fclose(temporary_stream);
    temporary_stream = nullptr;
    wchar_t temporary[vn_path_size];
    if (vn_wide_name(vn_temporary_path, temporary, vn_path_size)) _wremove(temporary);
}
