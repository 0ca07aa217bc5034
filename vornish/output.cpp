// The output: standard output or the file vn_open_write opened, with this
// layer's own buffer, into which rows are packed straight and which goes
// out in whole writes.  So no byte is copied twice, and no more pages are
// touched than that takes.
#include "file_writer.h"
#include "vornish_internal.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

struct vn_output {
    int descriptor;   // -1 for memory
    const char *name; // null for standard output
    std::size_t used; // of the buffer
    // A stream's buffer is storage; memory's is a block of its own, of
    // capacity bytes, that grows as the image does.
    unsigned char *buffer;
    std::size_t capacity;
    unsigned char storage[vn_output_buffer_size];
};

namespace {
vn_output the_output;
bool output_open = false;
// A named output's file, and its one writer's slot.
vn_file_writer the_file;
vn_temporary_files *the_files = nullptr;

// Opens the file name stands for, by the rules of file_writer.h: as a
// redirection would (a device, a FIFO, standard output's own file written
// through), never over the input.
int open_output_file(const char *name) {
    vn_file_id input{};
    const bool known = vn_input_identity(&input);
    const vn_file_rules rules{&input, known ? std::size_t(1) : 0, true};
    if (the_files == nullptr) {
        the_files = vn_start_temporary_files(1);
        vn_catch_cleanup_signals();
    }
    const int error = vn_begin_file(name, rules, the_files, 0, the_file);
    if (error == vn_refused_kept)
        vn_report_and_exit(vn_status_failure, "cannot write '%s': it is the input", name);
    if (error != 0) vn_fail_write(name, error);
    return the_file.descriptor;
}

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
    if (output->descriptor < 0) return;
    const std::size_t size = output->used;
    output->used = 0;
    if (const int error = vn_write_all(output->descriptor, output->buffer, size))
        vn_fail_write(output->name, error);
}
} // namespace

vn_output *vn_open_write(const char *name) {
    if (output_open) vn_fail("cannot open a second output");
    const bool named = std::strcmp(name, "-") != 0;
    if (!named) vn_refuse_the_input_as_standard_output();
    const int descriptor = named ? open_output_file(name) : 1;
    // As compressors do, no image goes to a terminal.
    if (vn_is_terminal(descriptor))
        vn_report_and_exit(vn_status_usage,
                           "not writing an image to a terminal; use -o FILE or a pipe");
    the_output.descriptor = descriptor;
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
    output->descriptor = -1;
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

namespace {

// Room made, where the buffer has too little: out of the line of the
// writers, which ask for room every row.
[[gnu::noinline]] void make_room(vn_output *output, std::size_t size) {
    if (output->descriptor < 0)
        grow_memory(output, size);
    else
        flush_buffer(output);
}

} // namespace

unsigned char *vn_output_room(vn_output *output, std::size_t size) {
    if (output->capacity - output->used < size) make_room(output, size);
    return output->buffer + output->used;
}

void vn_output_advance(vn_output *output, std::size_t size) {
    output->used += size;
}

void vn_write_bytes(vn_output *output, const void *bytes, std::size_t size) {
    if (size < vn_output_buffer_size || output->descriptor < 0) {
        std::memcpy(vn_output_room(output, size), bytes, size);
        output->used += size;
        return;
    }
    flush_buffer(output);
    if (const int error = vn_write_all(output->descriptor, bytes, size))
        vn_fail_write(output->name, error);
}

void vn_close(vn_output *output) {
    flush_buffer(output);
    output_open = false;
    if (output->name == nullptr) {
        // Closed, so that a failure the system tells only then is reported.
#ifdef _WIN32
        const int closed = _close(output->descriptor);
#else
        const int closed = close(output->descriptor);
#endif
        if (closed != 0) vn_fail_write(nullptr, errno);
        return;
    }
    if (const int error = vn_end_file(the_file)) vn_fail_write(output->name, error);
}
