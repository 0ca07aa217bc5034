// The output: standard output or the file vn_open_write opened, with this
// layer's own buffer, into which rows are packed straight and which goes
// out in whole writes.  So no byte is copied twice, and no more pages are
// touched than that takes.
#include "vornish_internal.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define fileno _fileno
#endif

struct vn_output {
    std::FILE *stream; // null for memory
    const char *name;  // null for standard output
    std::size_t used;  // of the buffer
    // A stream's buffer is storage; memory's is a block of its own, of
    // capacity bytes, that grows as the image does.
    unsigned char *buffer;
    std::size_t capacity;
    unsigned char storage[vn_output_buffer_size];
};

namespace {
vn_output the_output;
bool output_open = false;

// Memory's block made room for size more bytes.
void grow_memory(vn_output *output, std::size_t size) {
    std::size_t capacity = output->capacity;
    while (capacity - output->used < size)
        capacity = capacity * 2;
    void *grown = std::realloc(output->buffer, capacity);
    if (grown == nullptr) vn_fail("out of memory");
    output->buffer = static_cast<unsigned char *>(grown);
    output->capacity = capacity;
}

void flush_buffer(vn_output *output) {
    if (output->stream == nullptr) return;
    const std::size_t size = output->used;
    output->used = 0;
    errno = 0;
    if (size > 0 && std::fwrite(output->buffer, 1, size, output->stream) != size)
        vn_fail_write(output->name, errno);
}
} // namespace

vn_output *vn_open_write(const char *name) {
    if (output_open) vn_fail("cannot open a second output");
    const bool named = std::strcmp(name, "-") != 0;
#ifdef SIGXFSZ
    // Past a file-size limit a write fails with EFBIG and is reported,
    // rather than the signal ending the process with the output cut short.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (!named) vn_refuse_the_input_as_standard_output();
    std::FILE *stream = named ? vn_open_output_file(name) : stdout;
    // As compressors do, no image goes to a terminal.
    if (vn_is_terminal(fileno(stream)))
        vn_report_and_exit(vn_status_usage,
                           "not writing an image to a terminal; use -o FILE or a pipe");
    std::setvbuf(stream, nullptr, _IONBF, 0);
    the_output.stream = stream;
    the_output.name = named ? name : nullptr;
    the_output.used = 0;
    the_output.buffer = the_output.storage;
    the_output.capacity = vn_output_buffer_size;
    output_open = true;
    return &the_output;
}

vn_output *vn_open_memory() {
    auto *output = static_cast<vn_output *>(std::malloc(offsetof(vn_output, storage)));
    void *block = std::malloc(vn_output_buffer_size);
    if (output == nullptr || block == nullptr) vn_fail("out of memory");
    output->stream = nullptr;
    output->name = nullptr;
    output->used = 0;
    output->buffer = static_cast<unsigned char *>(block);
    output->capacity = vn_output_buffer_size;
    return output;
}

const unsigned char *vn_memory_bytes(vn_output *output, std::size_t *size) {
    *size = output->used;
    return output->buffer;
}

void vn_empty_memory(vn_output *output) {
    output->used = 0;
}

void vn_free_memory(vn_output *output) {
    std::free(output->buffer);
    std::free(output);
}

unsigned char *vn_output_room(vn_output *output, std::size_t size) {
    if (output->capacity - output->used < size) {
        if (output->stream == nullptr)
            grow_memory(output, size);
        else
            flush_buffer(output);
    }
    return output->buffer + output->used;
}

void vn_output_advance(vn_output *output, std::size_t size) {
    output->used += size;
}

void vn_write_bytes(vn_output *output, const void *bytes, std::size_t size) {
    if (size < vn_output_buffer_size || output->stream == nullptr) {
        std::memcpy(vn_output_room(output, size), bytes, size);
        output->used += size;
        return;
    }
    flush_buffer(output);
    errno = 0;
    if (std::fwrite(bytes, 1, size, output->stream) != size) vn_fail_write(output->name, errno);
}

void vn_close(vn_output *output) {
    flush_buffer(output);
    errno = 0;
    if (std::fflush(output->stream) != 0 || std::ferror(output->stream))
        vn_fail_write(output->name, errno);
    if (output->name != nullptr) vn_output_file_closing(output->stream, output->name);
    errno = 0;
    const int closed = std::fclose(output->stream);
    if (closed != 0) vn_fail_write(output->name, errno);
    if (output->name != nullptr) vn_finish_output_file(output->name);
    output_open = false;
}
