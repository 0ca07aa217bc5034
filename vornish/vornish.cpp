// vornish: streams, reports and PPM output for the image converters.
//
// PPM, raw form (P6), as this layer writes it:
//
//   "P6\n" WIDTH " " HEIGHT "\n" MAXVAL "\n"      e.g. "P6\n320 200\n7\n"
//   then HEIGHT rows, top to bottom, each of WIDTH pixels, left to right,
//   each pixel red, green, blue: one byte per sample when MAXVAL < 256,
//   else two bytes, most significant first.
//
// Reports go to standard error as one line, "NAME: what: why", where NAME is
// the last component of argv[0].
#include "vornish.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define vn_getc _getc_nolock
#else
#define vn_getc getc_unlocked
#endif

namespace {

constexpr int status_failure = 1;
constexpr int status_usage = 2;
constexpr std::uint32_t largest_maxval = 65535;
constexpr std::uint32_t largest_byte_maxval = 255;

// Static stream buffers: a few large reads and writes a picture, and no
// more pages touched than that takes (each one costs a fault at start-up).
constexpr std::size_t output_buffer_size = 32 * 1024;
constexpr std::size_t input_buffer_size = 16 * 1024;
char output_buffer[output_buffer_size];
char stdin_buffer[input_buffer_size];
char file_buffer[input_buffer_size];

// Pixels are packed into bytes this many at a time before they are written.
constexpr int pack_chunk_pixels = 512;
constexpr int samples_per_pixel = 3;

const char *program_name = "spuconv";
const char *input_file_name = nullptr; // null while the input is standard input

[[noreturn]] void fail(int status, const char *format, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::_Exit(status);
}

[[noreturn]] void fail_on_input(std::FILE *stream, const char *why) {
    if (stream == stdin || input_file_name == nullptr)
        fail(status_failure, "cannot read standard input: %s", why);
    fail(status_failure, "cannot read '%s': %s", input_file_name, why);
}

[[noreturn]] void fail_on_output(std::FILE *stream, int error) {
    const char *why = error != 0 ? std::strerror(error) : "write error";
    if (stream == stdout) fail(status_failure, "cannot write standard output: %s", why);
    fail(status_failure, "cannot write output: %s", why);
}

void write_all(std::FILE *stream, const void *bytes, std::size_t size) {
    errno = 0;
    if (std::fwrite(bytes, 1, size, stream) != size) fail_on_output(stream, errno);
}

// The last component of a path, with a Windows ".exe" dropped, so reports
// read the same on every system.
const char *base_name(char *path) {
    char *name = path;
    for (char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
#ifdef _WIN32
    std::size_t length = std::strlen(name);
    if (length > 4 && _stricmp(name + length - 4, ".exe") == 0) name[length - 4] = '\0';
#endif
    return *name != '\0' ? name : program_name;
}

// Prints to standard output, which vn_close checks, and exits 0.
[[noreturn]] void print_and_exit(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    vn_close(stdout);
    std::exit(0);
}

} // namespace

void vn_init(int *argc, char **argv) {
    if (*argc > 0 && argv[0] != nullptr) program_name = base_name(argv[0]);
    std::setvbuf(stdout, output_buffer, _IOFBF, output_buffer_size);
    std::setvbuf(stdin, stdin_buffer, _IOFBF, input_buffer_size);

    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            for (int j = i; j < *argc; ++j)
                argv[j] = argv[j + 1];
            --*argc;
            break;
        }
        if (std::strcmp(argv[i], "--help") == 0)
            print_and_exit("usage: %s %s\n"
                           "A file named - is standard input.\n"
                           "\n"
                           "options:\n"
                           "  --help     show this help and exit\n"
                           "  --version  show the version and exit\n"
                           "  --         end of options: what follows is a file name\n",
                           program_name, vn_synopsis);
        if (std::strcmp(argv[i], "--version") == 0)
            print_and_exit("%s %s\n", program_name, vn_version);
    }
}

void vn_usage(const char *synopsis) {
    fail(status_usage, "usage: %s %s", program_name, synopsis);
}

std::FILE *vn_open_read(const char *name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    std::FILE *stream = std::fopen(name, "rb");
    if (stream == nullptr) fail(status_failure, "cannot open '%s': %s", name, std::strerror(errno));
    std::setvbuf(stream, file_buffer, _IOFBF, input_buffer_size);
    input_file_name = name;
    return stream;
}

void vn_close(std::FILE *stream) {
    if (stream != stdout) {
        // On a seekable input this sets the file offset just past what was
        // used, so the next reader of a shared standard input starts there.
        std::fflush(stream);
        std::fclose(stream);
        return;
    }
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) fail_on_output(stream, errno);
    errno = 0;
    if (std::fclose(stdout) != 0) fail_on_output(stdout, errno);
}

void vn_read_be16(std::FILE *stream, std::int16_t *word) {
    const int high = vn_getc(stream);
    const int low = high == EOF ? EOF : vn_getc(stream);
    if (low == EOF) {
        if (std::ferror(stream)) fail_on_input(stream, std::strerror(errno));
        fail_on_input(stream, "unexpected end of file");
    }
    *word = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}

void vn_write_pixmap_header(std::FILE *stream, int columns, int rows, std::uint32_t maxval,
                            int plain) {
    if (plain) fail(status_failure, "plain PPM output is not supported");
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > largest_maxval)
        fail(status_failure, "cannot write a %d x %d image with maxval %u", columns, rows,
             static_cast<unsigned>(maxval));
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%d %d\n%u\n", columns, rows,
                               static_cast<unsigned>(maxval));
    write_all(stream, header, static_cast<std::size_t>(length));
}

vn_pixel *vn_alloc_row(int columns, std::size_t pixel_size) {
    if (columns < 0 ||
        (pixel_size != 0 && static_cast<std::size_t>(columns) > SIZE_MAX / pixel_size))
        fail(status_failure, "out of memory");
    std::size_t size = static_cast<std::size_t>(columns) * pixel_size;
    void *row = std::malloc(size != 0 ? size : 1);
    if (row == nullptr) fail(status_failure, "out of memory");
    return static_cast<vn_pixel *>(row);
}

void vn_write_pixmap_row(std::FILE *stream, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain) {
    if (plain) fail(status_failure, "plain PPM output is not supported");
    const bool wide = maxval > largest_byte_maxval;
    unsigned char bytes[pack_chunk_pixels * samples_per_pixel * 2];
    for (int start = 0; start < columns; start += pack_chunk_pixels) {
        const int count = columns - start < pack_chunk_pixels ? columns - start : pack_chunk_pixels;
        const vn_pixel *pixels = row + start;
        std::size_t size = 0;
        if (wide) {
            for (int i = 0; i < count; ++i) {
                const std::uint32_t samples[] = {pixels[i].red, pixels[i].green, pixels[i].blue};
                for (std::uint32_t sample : samples) {
                    bytes[size++] = static_cast<unsigned char>(sample >> 8);
                    bytes[size++] = static_cast<unsigned char>(sample);
                }
            }
        } else {
            for (int i = 0; i < count; ++i) {
                bytes[size++] = static_cast<unsigned char>(pixels[i].red);
                bytes[size++] = static_cast<unsigned char>(pixels[i].green);
                bytes[size++] = static_cast<unsigned char>(pixels[i].blue);
            }
        }
        write_all(stream, bytes, size);
    }
}
