// Files that appear only when complete, on Windows (the rules:
// file_writer.h): names are UTF-8 here and wide in every call to the
// system.  A new file or a replaced one goes to a temporary file beside
// it, moved over it at the end; Windows has no file without a name.
#include "file_writer.h"

#include "output_file.h"
#include "vornish_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// The temporary file beside the target, recorded in the writer's slot.
int open_temporary(vn_file_writer &file, const char *name, int writer) {
    vn_temporary_slot &slot = vn_claim_slot(file.files, writer);
    if (vn_slots_closed(file.files)) {
        vn_release_slot(slot);
        return ECANCELED;
    }
    const std::size_t directory = vn_directory_length(name);
    for (int attempt = 0;; ++attempt) {
        char unique[64];
        std::snprintf(unique, sizeof unique, ".spuconv-%lu-%d-%d",
                      static_cast<unsigned long>(GetCurrentProcessId()), writer, attempt);
        if (directory + std::strlen(unique) >= vn_path_size) {
            vn_release_slot(slot);
            return ENAMETOOLONG;
        }
        std::memcpy(slot.path, name, directory);
        std::strcpy(slot.path + directory, unique);
        if (!vn_wide_name(slot.path, file.temporary_name, vn_path_size)) {
            vn_release_slot(slot);
            return ENAMETOOLONG;
        }
        const int descriptor = _wopen(
            file.temporary_name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) {
            slot.descriptor = descriptor;
            vn_slot_holds_file(slot);
            file.descriptor = descriptor;
            file.slot = &slot;
            file.way = vn_file_writer::temporary;
            return 0;
        }
        if (errno != EEXIST || attempt > 100) {
            const int error = errno;
            vn_release_slot(slot);
            return error;
        }
    }
}

} // namespace

int vn_write_all(int descriptor, const void *bytes, std::size_t size) {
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

int vn_begin_file(const char *name, const vn_file_rules &rules, vn_temporary_files *files,
                  int writer, vn_file_writer &file) {
    file.descriptor = -1;
    file.files = files;
    file.slot = nullptr;
    if (!vn_wide_name(name, file.target, vn_path_size)) return ENAMETOOLONG;
    const DWORD attributes = GetFileAttributesW(file.target);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    // Devices such as NUL have no attributes to give; what a handle on
    // them is tells them from files.
    bool disk = true;
    vn_file_id id{};
    const bool known = vn_identity_of(file.target, &id, &disk);
    if (known && disk && std::binary_search(rules.kept, rules.kept + rules.kept_count, id))
        return vn_refused_kept;
    if (known && !disk) {
        // A device is written directly, as a redirection would.
        if (!rules.as_redirection) return vn_not_regular;
        const int descriptor = _wopen(file.target, _O_WRONLY | _O_BINARY);
        if (descriptor < 0) return errno;
        file.descriptor = descriptor;
        file.way = vn_file_writer::through;
        return 0;
    }
    // A read-only file is not replaced, as a redirection would not write it.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return EACCES;
    file.replacing = exists;
    return open_temporary(file, name, writer);
}

int vn_end_file(vn_file_writer &file) {
    int error = 0;
    // A file that replaces another is on the disk before its name is.
    if (file.way == vn_file_writer::temporary && file.replacing && _commit(file.descriptor) != 0)
        error = errno;
    if (_close(file.descriptor) != 0 && error == 0) error = errno;
    file.descriptor = -1;
    if (file.way != vn_file_writer::temporary) return error;
    vn_temporary_slot &slot = *file.slot;
    slot.descriptor = -1;
    // Once the files are removed, nothing more is moved into place.
    if (error == 0 && vn_slots_closed(file.files)) error = ECANCELED;
    if (error == 0 && MoveFileExW(file.temporary_name, file.target, MOVEFILE_REPLACE_EXISTING) == 0)
        error = vn_last_error();
    if (error != 0) _wremove(file.temporary_name);
    vn_release_slot(slot);
    file.slot = nullptr;
    return error;
}

void vn_abandon_file(vn_file_writer &file) {
    if (file.descriptor >= 0) _close(file.descriptor);
    file.descriptor = -1;
    if (file.slot == nullptr) return;
    file.slot->descriptor = -1;
    _wremove(file.temporary_name);
    vn_release_slot(*file.slot);
    file.slot = nullptr;
}

namespace {

// Whether the file behind a handle is the input's.  The input's volume and
// index are GetFileInformationByHandle's; a redirection may give a handle
// that cannot be asked that (Wine's, of a file a Linux shell opened to
// append, as >> does), and then the file's id tells them: its index the
// same, its volume's serial the same in its low 32 bits, or 0 where the
// system cannot tell the volume (Wine's again), when the index alone is
// compared.
bool is_the_input(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) != 0)
        return vn_is_the_input(information.dwVolumeSerialNumber,
                               std::uint64_t(information.nFileIndexHigh) << 32 |
                                   information.nFileIndexLow);
    FILE_ID_INFO id;
    vn_file_id input;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) == 0 ||
        !vn_input_identity(&input))
        return false;
    std::uint64_t index, above;
    static_assert(sizeof id.FileId.Identifier == sizeof index + sizeof above);
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    std::memcpy(&above, id.FileId.Identifier + sizeof index, sizeof above);
    const std::uint32_t volume = std::uint32_t(id.VolumeSerialNumber);
    return above == 0 && index == input.file && (volume == 0 || volume == input.device);
}

} // namespace

void vn_refuse_the_input_as_standard_output() {
    const auto output = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    if (output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_DISK &&
        is_the_input(output))
        vn_report_and_exit(vn_status_failure, "cannot write standard output: it is the input");
}
