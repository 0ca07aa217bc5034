// The input, read through a look-ahead: the stream has no buffer of its
// own, and vn_peek reads straight into the look-ahead in a few large
// reads, so no byte is copied twice.
#include "output_file.h"
#include "vornish_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

struct vn_input {
    std::FILE *stream;
    const char *name; // null for standard input
    // Bytes that vn_peek has read and nothing has consumed yet:
    // lookahead[next .. end).
    std::size_t next;
    std::size_t end;
};

namespace {

// One input at a time; its look-ahead is lent as scratch memory once it is
// closed.
unsigned char lookahead[vn_peek_limit];
vn_input the_input;
bool input_open = false;
// The look-ahead is lent only once an input has been read through it:
// a program that reads none (a run over many pictures, encoding on
// several threads) gets memory of its own for each encoder.
bool input_was_read = false;

// The last input's file, while it was a regular one, so that no output
// replaces it.
bool identity_known = false;
std::uint64_t identity_device = 0, identity_file = 0;

void remember_identity(std::FILE *stream) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION information;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    identity_known = GetFileType(handle) == FILE_TYPE_DISK &&
                     GetFileInformationByHandle(handle, &information) != 0;
    identity_device = information.dwVolumeSerialNumber;
    identity_file = std::uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
#else
    struct stat status;
    identity_known = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
    identity_device = std::uint64_t(status.st_dev);
    identity_file = std::uint64_t(status.st_ino);
#endif
}

bool is_seekable(std::FILE *stream) {
#ifdef _WIN32
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
#else
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

} // namespace

bool vn_is_the_input(std::uint64_t device, std::uint64_t file) {
    return identity_known && device == identity_device && file == identity_file;
}

bool vn_input_identity(vn_file_id *id) {
    *id = {identity_device, identity_file};
    return identity_known;
}

unsigned char *vn_lendable_lookahead() {
    return input_open || !input_was_read ? nullptr : lookahead;
}

vn_input *vn_open_read(const char *name) {
    if (input_open) vn_fail("cannot open a second input");
    if (vn_scratch_lent()) vn_fail("cannot read input while an output is encoded");
    std::FILE *stream = stdin;
    const bool named = std::strcmp(name, "-") != 0;
    if (named) {
#ifdef _WIN32
        // Windows opens no folder (EACCES); it is told as Linux tells it.
        struct _stat64 status;
        wchar_t wide[vn_path_size];
        if (vn_wide_name(name, wide, vn_path_size) && _wstat64(wide, &status) == 0 &&
            (status.st_mode & _S_IFMT) == _S_IFDIR)
            vn_report_and_exit(vn_status_failure, "cannot read '%s': %s", name,
                               std::strerror(EISDIR));
#endif
        stream = vn_fopen(name, "rb");
        if (stream == nullptr)
            vn_report_and_exit(vn_status_failure, "cannot open '%s': %s", name,
                               std::strerror(errno));
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    remember_identity(stream);
    the_input = {stream, named ? name : nullptr, 0, 0};
    input_open = true;
    input_was_read = true;
    return &the_input;
}

const char *vn_input_name(const vn_input *input) {
    return input->name;
}

const unsigned char *vn_peek(vn_input *input, std::size_t size, std::size_t *available) {
    if (size > vn_peek_limit)
        vn_report_and_exit(vn_status_failure, "cannot look ahead %lu bytes",
                           static_cast<unsigned long>(size));
    if (input->next > 0) {
        std::memmove(lookahead, lookahead + input->next, input->end - input->next);
        input->end -= input->next;
        input->next = 0;
    }
    while (input->end < size) {
        errno = 0;
        const std::size_t got =
            std::fread(lookahead + input->end, 1, size - input->end, input->stream);
        input->end += got;
        if (got == 0) {
            if (std::ferror(input->stream)) vn_fail_input(input, std::strerror(errno));
            break;
        }
    }
    *available = input->end < size ? input->end : size;
    return lookahead;
}

unsigned char *vn_read_all(vn_input *input, std::size_t *size) {
    std::size_t held = input->end - input->next, capacity = held + vn_peek_limit;
    auto *bytes = static_cast<unsigned char *>(std::malloc(capacity));
    if (bytes == nullptr) vn_fail("out of memory");
    std::memcpy(bytes, lookahead + input->next, held);
    input->next = input->end = 0;
    for (;;) {
        if (held == capacity) {
            if (capacity >= vn_whole_limit) vn_fail_input(input, "larger than 1 GiB");
            capacity *= 2;
            auto *more = static_cast<unsigned char *>(std::realloc(bytes, capacity));
            if (more == nullptr) vn_fail("out of memory");
            bytes = more;
        }
        errno = 0;
        const std::size_t got = std::fread(bytes + held, 1, capacity - held, input->stream);
        held += got;
        if (got == 0) {
            if (std::ferror(input->stream)) vn_fail_input(input, std::strerror(errno));
            break;
        }
    }
    *size = held;
    return bytes;
}

void vn_skip(vn_input *input, std::size_t size) {
    if (size > input->end - input->next) vn_fail("cannot skip bytes that were not looked at");
    input->next += size;
}

void vn_fail_input(const vn_input *input, const char *why) {
    if (input->name == nullptr)
        vn_report_and_exit(vn_status_failure, "cannot read standard input: %s", why);
    vn_report_and_exit(vn_status_failure, "cannot read '%s': %s", input->name, why);
}

void vn_close(vn_input *input) {
    // Bytes looked at but not consumed go back to a seekable input; closing
    // it then sets the file offset just past what was consumed, so the
    // next reader of a shared standard input starts there.
    const std::size_t unused = input->end - input->next;
    if (unused > 0 && is_seekable(input->stream))
        std::fseek(input->stream, -long(unused), SEEK_CUR);
    std::fflush(input->stream);
    std::fclose(input->stream);
    the_input = {};
    input_open = false;
}
