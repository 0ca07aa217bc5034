// vornish: command line, streams, reports and PPM output for the image
// converters.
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
#include "vornish_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(vn_have_avx2)
#include <cpuid.h>
#include <immintrin.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define vn_getc _getc_nolock
#else
#include <sys/mman.h>
#include <unistd.h>
#define vn_getc getc_unlocked
#endif

namespace {

constexpr int status_failure = 1;
constexpr int status_usage = 2;
constexpr std::uint32_t largest_maxval = 65535;
constexpr std::uint32_t largest_byte_maxval = 255;

// The streams have no buffers of their own: the input is read into the
// lookahead (vn_peek) in a few large reads, and the output that
// vn_open_write opened has this layer's own buffer, into which rows are
// packed straight and which goes out in whole writes.  So no byte is
// copied twice, and no more pages are touched than that takes (each one
// costs a fault at start-up).
constexpr std::size_t output_buffer_size = 32 * 1024;
unsigned char output_buffer[output_buffer_size];
std::size_t output_used = 0;
std::FILE *buffered_output = nullptr;

// Pixels are packed into bytes this many at a time before they are written.
constexpr int pack_chunk_pixels = 512;
constexpr int samples_per_pixel = 3;

const char *program_name = "spuconv";
const char *input_file_name = nullptr; // null while the input is standard input

// Bytes of the input that vn_peek has read and no read has consumed yet:
// lookahead[lookahead_next .. lookahead_end).
unsigned char lookahead[vn_peek_limit];
std::FILE *lookahead_stream = nullptr;
std::size_t lookahead_next = 0;
std::size_t lookahead_end = 0;
// Bytes of the look-ahead lent out as scratch memory (vn_scratch), from its
// start, in blocks not yet freed: while any are, no input may be read.
std::size_t scratch_used = 0;
int scratch_blocks = 0;

// The output, once vn_open_write has opened a file; while the image goes to
// a temporary file, temporary_path names it and target_path what it becomes.
std::FILE *output_stream = nullptr;
const char *output_name = nullptr;
constexpr std::size_t path_size = 4096;
char target_path[path_size];
char temporary_path[path_size];
volatile std::sig_atomic_t temporary_exists = 0;
const int cleanup_signals[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

void remove_temporary_file() {
    if (!temporary_exists) return;
    temporary_exists = 0;
#ifdef _WIN32
    // Windows removes no file that is still open.
    if (output_stream != nullptr) std::fclose(output_stream);
    output_stream = nullptr;
#endif
    std::remove(temporary_path);
}

extern "C" void remove_temporary_file_and_die(int signal_number) {
    if (temporary_exists) {
#ifdef _WIN32
        std::remove(temporary_path);
#else
        unlink(temporary_path);
#endif
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void print_report(const char *format, std::va_list arguments) {
    std::fprintf(stderr, "%s: ", program_name);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

[[noreturn]] void fail(int status, const char *format, ...) {
    remove_temporary_file();
    if (vn_on_failure != nullptr) vn_on_failure(status);
    std::va_list arguments;
    va_start(arguments, format);
    print_report(format, arguments);
    va_end(arguments);
    std::_Exit(status);
}

// A usage error: what is wrong, then the usage line.
[[noreturn]] void fail_usage(const char *format, ...) {
    if (vn_on_failure != nullptr) vn_on_failure(status_usage);
    std::va_list arguments;
    va_start(arguments, format);
    print_report(format, arguments);
    va_end(arguments);
    vn_usage(vn_synopsis);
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

[[noreturn]] void print_help() {
    std::printf("usage: %s %s\nA file named - is standard input.\n\noptions:\n", program_name,
                vn_synopsis);
    for (const vn_option *option = vn_options; option->name != nullptr; ++option) {
        char form[64];
        if (option->letter != '\0')
            std::snprintf(form, sizeof form, "-%c, --%s=%s", option->letter, option->name,
                          option->value_name);
        else
            std::snprintf(form, sizeof form, "    --%s=%s", option->name, option->value_name);
        std::printf("  %-22s %s\n", form, option->help);
    }
    print_and_exit("  %-22s %s\n  %-22s %s\n  %-22s %s\n", "    --help", "show this help and exit",
                   "    --version", "show the version and exit", "    --",
                   "end of options: what follows is a file name");
}

// Whether value is one of choices, "a|b|c".
bool is_choice(const char *value, const char *choices) {
    const std::size_t length = std::strlen(value);
    for (const char *choice = choices;; ++choice) {
        const char *end = std::strchr(choice, '|');
        const std::size_t choice_length =
            end != nullptr ? std::size_t(end - choice) : std::strlen(choice);
        if (choice_length == length && std::strncmp(choice, value, length) == 0) return true;
        if (end == nullptr) return false;
        choice = end;
    }
}

void set_option(const vn_option &option, const char *shown_as, const char *value) {
    if (value == nullptr) fail_usage("option '%s' needs a value", shown_as);
    if (option.choices != nullptr && !is_choice(value, option.choices))
        fail_usage("option '%s' takes %s, not '%s'", shown_as, option.choices, value);
    *option.value = value;
}

const vn_option *long_option(const char *name, std::size_t length) {
    for (const vn_option *option = vn_options; option->name != nullptr; ++option)
        if (std::strlen(option->name) == length && std::strncmp(option->name, name, length) == 0)
            return option;
    return nullptr;
}

const vn_option *short_option(char letter) {
    for (const vn_option *option = vn_options; option->name != nullptr; ++option)
        if (option->letter == letter) return option;
    return nullptr;
}

void replace_with_temporary();

bool is_seekable(std::FILE *stream) {
#ifdef _WIN32
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) == FILE_TYPE_DISK;
#else
    struct stat status;
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

} // namespace

void (*vn_on_failure)(int status) = nullptr;

#if defined(vn_have_avx2)
bool vn_use_avx2 = [] {
    __builtin_cpu_init();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool movbe = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_MOVBE) != 0;
    return movbe && __builtin_cpu_supports("avx2") != 0;
}();
#else
bool vn_use_avx2 = false;
#endif

[[noreturn]] void vn_fail_output(std::FILE *stream, int error) {
    const char *why = error != 0 ? std::strerror(error) : "write error";
    if (stream == stdout) fail(status_failure, "cannot write standard output: %s", why);
    fail(status_failure, "cannot write '%s': %s", output_name, why);
}

namespace {

void flush_output_buffer() {
    const std::size_t size = output_used;
    output_used = 0;
    errno = 0;
    if (size > 0 && std::fwrite(output_buffer, 1, size, buffered_output) != size)
        vn_fail_output(buffered_output, errno);
}

// Where the next size bytes of the output go, in its buffer (which holds
// at least that many).
unsigned char *output_room(std::size_t size) {
    if (output_buffer_size - output_used < size) flush_output_buffer();
    return output_buffer + output_used;
}

#if defined(vn_have_avx2)
// Thirty-two pixels' 96 samples at a time, as the SSE2 loop below packs
// them; packing works within each 16-byte half of a register, so the
// packed 4-byte groups are put back in order.  Returns how many pixels
// were packed.
[[gnu::target("avx2")]] int pack_byte_samples_avx2(const vn_pixel *pixels, int count,
                                                   unsigned char *bytes) {
    constexpr int step = 32;
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + step <= count; i += step) {
        const auto *in = reinterpret_cast<const __m256i *>(pixels + i);
        auto *out = reinterpret_cast<__m256i *>(bytes + std::size_t(i) * samples_per_pixel);
        for (int k = 0; k < 3; ++k) {
            const __m256i low = _mm256_packs_epi32(_mm256_loadu_si256(in + 4 * k),
                                                   _mm256_loadu_si256(in + 4 * k + 1));
            const __m256i high = _mm256_packs_epi32(_mm256_loadu_si256(in + 4 * k + 2),
                                                    _mm256_loadu_si256(in + 4 * k + 3));
            _mm256_storeu_si256(
                out + k, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), in_order));
        }
    }
    return i;
}
#endif

} // namespace

std::size_t vn_pack_byte_samples(const vn_pixel *pixels, int count, unsigned char *bytes) {
    int i = 0;
#if defined(vn_have_avx2)
    if (vn_use_avx2) i = pack_byte_samples_avx2(pixels, count, bytes);
    if (i == count) return std::size_t(count) * samples_per_pixel;
#endif
#if defined(__SSE2__)
    // Sixteen pixels' 48 samples, 32 bits each, saturated to 16 bits and
    // then to 8: every sample is below 256, so saturation keeps it.
    constexpr int wide_step = 16;
    for (; i + wide_step <= count; i += wide_step) {
        const auto *in = reinterpret_cast<const __m128i *>(pixels + i);
        auto *out = reinterpret_cast<__m128i *>(bytes + std::size_t(i) * samples_per_pixel);
        __m128i halves[6];
        for (int k = 0; k < 6; ++k)
            halves[k] =
                _mm_packs_epi32(_mm_loadu_si128(in + 2 * k), _mm_loadu_si128(in + 2 * k + 1));
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(out + k, _mm_packus_epi16(halves[2 * k], halves[2 * k + 1]));
    }
    // Four pixels' twelve samples at once: 16 bytes stored, 12 of them used.
    for (; i + 4 <= count; i += 4) {
        const auto *in = reinterpret_cast<const __m128i *>(pixels + i);
        const __m128i first = _mm_loadu_si128(in);
        const __m128i second = _mm_loadu_si128(in + 1);
        const __m128i third = _mm_loadu_si128(in + 2);
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(bytes + std::size_t(i) * samples_per_pixel),
            _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_packs_epi32(third, third)));
    }
#endif
    for (; i < count; ++i) {
        bytes[std::size_t(i) * 3] = static_cast<unsigned char>(pixels[i].red);
        bytes[std::size_t(i) * 3 + 1] = static_cast<unsigned char>(pixels[i].green);
        bytes[std::size_t(i) * 3 + 2] = static_cast<unsigned char>(pixels[i].blue);
    }
    return std::size_t(count) * samples_per_pixel;
}

void vn_init(int *argc, char **argv) {
    if (*argc > 0 && argv[0] != nullptr) program_name = base_name(argv[0]);
    std::setvbuf(stdin, nullptr, _IONBF, 0);

    int kept = 1;
    int i = 1;
    for (; i < *argc; ++i) {
        char *argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (argument[0] != '-' || argument[1] == '\0') {
            argv[kept++] = argument;
            continue;
        }
        if (std::strcmp(argument, "--help") == 0) print_help();
        if (std::strcmp(argument, "--version") == 0)
            print_and_exit("%s %s\n", program_name, vn_version);
        if (argument[1] == '-') {
            const char *name = argument + 2;
            char *equals = std::strchr(argument + 2, '=');
            const vn_option *option = long_option(
                name, equals != nullptr ? std::size_t(equals - name) : std::strlen(name));
            if (option == nullptr) fail_usage("unknown option '%s'", argument);
            if (equals != nullptr) {
                *equals = '\0'; // the report names the option alone
                set_option(*option, argument, equals + 1);
            } else {
                set_option(*option, argument, i + 1 < *argc ? argv[++i] : nullptr);
            }
            continue;
        }
        const vn_option *option = short_option(argument[1]);
        if (option == nullptr) fail_usage("unknown option '%s'", argument);
        const char shown_as[] = {'-', argument[1], '\0'};
        if (argument[2] != '\0')
            set_option(*option, shown_as, argument + 2);
        else
            set_option(*option, shown_as, i + 1 < *argc ? argv[++i] : nullptr);
    }
    for (; i < *argc; ++i)
        argv[kept++] = argv[i];
    argv[kept] = nullptr;
    *argc = kept;
}

bool vn_has_extension(const char *name, const char *extension) {
    if (name == nullptr) return false;
    const std::size_t length = std::strlen(name), extension_length = std::strlen(extension);
    if (length <= extension_length) return false;
    const char *end = name + length - extension_length;
    for (std::size_t i = 0; i < extension_length; ++i) {
        const char c = end[i] >= 'A' && end[i] <= 'Z' ? char(end[i] - 'A' + 'a') : end[i];
        if (c != extension[i]) return false;
    }
    return true;
}

void vn_usage(const char *synopsis) {
    fail(status_usage, "usage: %s %s", program_name, synopsis);
}

std::FILE *vn_open_read(const char *name) {
    if (std::strcmp(name, "-") == 0) return stdin;
    std::FILE *stream = std::fopen(name, "rb");
    if (stream == nullptr) fail(status_failure, "cannot open '%s': %s", name, std::strerror(errno));
    std::setvbuf(stream, nullptr, _IONBF, 0);
    input_file_name = name;
    return stream;
}

void vn_close(std::FILE *stream) {
    if (stream == stdout || stream == output_stream) {
        if (stream == buffered_output) {
            flush_output_buffer();
            buffered_output = nullptr;
        }
        errno = 0;
        if (std::fflush(stream) != 0 || std::ferror(stream)) vn_fail_output(stream, errno);
        errno = 0;
        const int closed = std::fclose(stream);
        if (stream == output_stream) output_stream = nullptr;
        if (closed != 0) vn_fail_output(stream, errno);
        if (temporary_exists) replace_with_temporary();
        return;
    }
    if (stream == lookahead_stream) {
        // Bytes looked at but not used go back to a seekable input.
        const std::size_t unused = lookahead_end - lookahead_next;
        if (unused > 0 && is_seekable(stream)) std::fseek(stream, -long(unused), SEEK_CUR);
        lookahead_stream = nullptr;
        lookahead_next = lookahead_end = 0;
    }
    // On a seekable input this sets the file offset just past what was
    // used, so the next reader of a shared standard input starts there.
    std::fflush(stream);
    std::fclose(stream);
}

const unsigned char *vn_peek(std::FILE *stream, std::size_t size, std::size_t *available) {
    if (size > vn_peek_limit) fail(status_failure, "cannot look ahead %zu bytes", size);
    if (scratch_used > 0) fail(status_failure, "cannot read input while an output is encoded");
    if (stream != lookahead_stream) {
        lookahead_stream = stream;
        lookahead_next = lookahead_end = 0;
    }
    if (lookahead_next > 0) {
        std::memmove(lookahead, lookahead + lookahead_next, lookahead_end - lookahead_next);
        lookahead_end -= lookahead_next;
        lookahead_next = 0;
    }
    while (lookahead_end < size) {
        errno = 0;
        const std::size_t got =
            std::fread(lookahead + lookahead_end, 1, size - lookahead_end, stream);
        lookahead_end += got;
        if (got == 0) {
            if (std::ferror(stream)) vn_fail_input(stream, std::strerror(errno));
            break;
        }
    }
    *available = lookahead_end < size ? lookahead_end : size;
    return lookahead;
}

void *vn_scratch(std::size_t size) {
    constexpr std::size_t alignment = 64;
    const std::size_t start = (scratch_used + alignment - 1) / alignment * alignment;
    if (lookahead_stream != nullptr || start > vn_peek_limit || size > vn_peek_limit - start)
        return std::malloc(size);
    scratch_used = start + size;
    ++scratch_blocks;
    return lookahead + start;
}

void vn_free_scratch(void *memory) {
    // As addresses: pointers into different objects do not compare.
    const auto at = reinterpret_cast<std::uintptr_t>(memory);
    const auto start = reinterpret_cast<std::uintptr_t>(lookahead);
    if (at < start || at - start >= vn_peek_limit) {
        std::free(memory);
        return;
    }
    if (--scratch_blocks == 0) scratch_used = 0;
}

void vn_skip(std::FILE *stream, std::size_t size) {
    if (stream != lookahead_stream || size > lookahead_end - lookahead_next)
        fail(status_failure, "cannot skip bytes that were not looked at");
    lookahead_next += size;
}

namespace {
int next_byte(std::FILE *stream) {
    if (lookahead_next < lookahead_end && stream == lookahead_stream)
        return lookahead[lookahead_next++];
    return vn_getc(stream);
}

// A word that is not all in what vn_peek looked at: byte by byte, from the
// lookahead and then the stream.
[[gnu::noinline]] void read_be16_slowly(std::FILE *stream, std::int16_t *word) {
    const int high = next_byte(stream);
    const int low = high == EOF ? EOF : next_byte(stream);
    if (low == EOF) {
        if (std::ferror(stream)) vn_fail_input(stream, std::strerror(errno));
        vn_fail_input(stream, "unexpected end of file");
    }
    *word = static_cast<std::int16_t>(static_cast<std::uint16_t>(high << 8 | low));
}
} // namespace

void vn_read_be16(std::FILE *stream, std::int16_t *word) {
    // A reader that looked ahead at its whole picture takes every word from
    // there, with no call into the C library.
    // (The looked-at bytes are the current input's: vn_close gives back or
    // drops them before another stream is read.)
    const std::size_t after = lookahead_next + 2;
    if (after <= lookahead_end) [[likely]] {
        const unsigned char *bytes = lookahead + lookahead_next;
        lookahead_next = after;
        *word = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]));
        return;
    }
    read_be16_slowly(stream, word);
}

void vn_fail_input(std::FILE *stream, const char *why) {
    if (stream == stdin || input_file_name == nullptr)
        fail(status_failure, "cannot read standard input: %s", why);
    fail(status_failure, "cannot read '%s': %s", input_file_name, why);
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
    vn_write_bytes(stream, header, static_cast<std::size_t>(length));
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

void vn_prefault(void *memory, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    // The whole pages that hold the memory; a kernel older than 5.14 refuses
    // the advice, and the pages are then mapped as they are first written.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(memory) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + size + page - 1) / page * page;
    if (size > 0) madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)size;
#endif
}

namespace {
constexpr std::size_t pack_slack = 4;

// A row packed a chunk at a time and written through vn_write_bytes: wide
// samples, or a stream that is not the buffered output.
[[gnu::noinline]] void write_row_in_chunks(std::FILE *stream, const vn_pixel *row, int columns,
                                           bool wide) {
    unsigned char bytes[pack_chunk_pixels * samples_per_pixel * 2 + pack_slack];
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
            size = vn_pack_byte_samples(pixels, count, bytes);
        }
        vn_write_bytes(stream, bytes, size);
    }
}
} // namespace

void vn_write_pixmap_row(std::FILE *stream, const vn_pixel *row, int columns, std::uint32_t maxval,
                         int plain) {
    if (plain) fail(status_failure, "plain PPM output is not supported");
    const bool wide = maxval > largest_byte_maxval;
    const std::size_t row_bytes = std::size_t(columns > 0 ? columns : 0) * samples_per_pixel;
    if (stream == buffered_output && !wide && row_bytes + pack_slack <= output_buffer_size) {
        output_used += vn_pack_byte_samples(row, columns, output_room(row_bytes + pack_slack));
        return;
    }
    write_row_in_chunks(stream, row, columns, wide);
}

void vn_write_bytes(std::FILE *stream, const void *bytes, std::size_t size) {
    if (stream == buffered_output && size < output_buffer_size) {
        std::memcpy(output_room(size), bytes, size);
        output_used += size;
        return;
    }
    if (stream == buffered_output) flush_output_buffer();
    errno = 0;
    if (std::fwrite(bytes, 1, size, stream) != size) vn_fail_output(stream, errno);
}

void vn_fail(const char *why) {
    fail(status_failure, "%s", why);
}

// ---------------------------------------------------------------------------
// Output files that appear only when complete.

namespace {

void catch_cleanup_signals() {
    for (int signal_number : cleanup_signals) {
        // A signal the caller ignores (nohup) stays ignored.
        if (std::signal(signal_number, remove_temporary_file_and_die) == SIG_IGN)
            std::signal(signal_number, SIG_IGN);
    }
#ifdef SIGXFSZ
    // Past a file-size limit, a write fails with EFBIG and is reported,
    // rather than the signal ending the process with the file half-written.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

// How much of a path comes before its last component, ready to put a name
// after: "dir/" of "dir/file", nothing of a bare "file".
std::size_t directory_length(const char *path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
#ifdef _WIN32
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') length = i + 1;
#else
        if (path[i] == '/') length = i + 1;
#endif
    return length;
}

// Puts the first prefix_length bytes of prefix (which may be path itself)
// and then name into path, or reports a name too long.
void join_path(char *path, const char *prefix, std::size_t prefix_length, const char *name) {
    const std::size_t name_length = std::strlen(name);
    if (prefix_length + name_length >= path_size) vn_fail_output(nullptr, ENAMETOOLONG);
    std::memmove(path, prefix, prefix_length);
    std::memcpy(path + prefix_length, name, name_length + 1);
}

std::FILE *open_directly(const char *name) {
    std::FILE *stream = std::fopen(name, "wb");
    if (stream == nullptr) vn_fail_output(nullptr, errno);
    return stream;
}

#ifndef _WIN32
// The file that name stands for: through symbolic links, as a shell
// redirection writes through them, to the file named last (which need not
// exist yet): into target_path.
void follow_links(const char *name) {
    join_path(target_path, "", 0, name);
    constexpr int most_links = 40;
    for (int links = 0; links < most_links; ++links) {
        struct stat status;
        if (lstat(target_path, &status) != 0 || !S_ISLNK(status.st_mode)) return;
        char link[path_size];
        const ssize_t length = readlink(target_path, link, sizeof link);
        if (length < 0) vn_fail_output(nullptr, errno);
        if (std::size_t(length) >= sizeof link) vn_fail_output(nullptr, ENAMETOOLONG);
        link[length] = '\0';
        join_path(target_path, target_path, link[0] == '/' ? 0 : directory_length(target_path),
                  link);
    }
    vn_fail_output(nullptr, ELOOP);
}
#endif

std::FILE *open_output(const char *name) {
    if (std::strcmp(name, "-") == 0) return stdout;
    output_name = name;
#ifdef _WIN32
    join_path(target_path, "", 0, name);
    struct _stat64 status;
    const bool exists = _stat64(name, &status) == 0;
    if (exists && (status.st_mode & _S_IFMT) == _S_IFDIR) vn_fail_output(nullptr, EISDIR);
    if (exists && (status.st_mode & _S_IFMT) != _S_IFREG)
        return output_stream = open_directly(name);
    // Devices such as NUL have no status to give; what a handle on them is
    // tells them from files.
    const HANDLE existing =
        CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        if (type != FILE_TYPE_DISK) return output_stream = open_directly(name);
    }
    const std::size_t directory = directory_length(target_path);
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, ".spuconv-%lu-%d",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        join_path(temporary_path, target_path, directory, unique);
        descriptor =
            _open(temporary_path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100)) vn_fail_output(nullptr, errno);
    }
    temporary_exists = 1;
    catch_cleanup_signals();
    output_stream = _fdopen(descriptor, "wb");
#else
    follow_links(name);
    struct stat status;
    const bool exists = stat(target_path, &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) vn_fail_output(nullptr, EISDIR);
    if (exists && !S_ISREG(status.st_mode)) return output_stream = open_directly(name);

    // A new file gets what a shell redirection would give it, a replaced
    // one keeps its own permissions (and owner, where that is allowed).
    mode_t mode = status.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    join_path(temporary_path, target_path, directory_length(target_path), ".spuconv-XXXXXX");
    catch_cleanup_signals();
    const int descriptor = mkstemp(temporary_path);
    if (descriptor < 0) vn_fail_output(nullptr, errno);
    temporary_exists = 1;
    if (exists && fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not the owner's to give: the file becomes the caller's, as it
        // would after a copy.
    }
    if (fchmod(descriptor, mode) != 0) vn_fail_output(nullptr, errno);
    output_stream = fdopen(descriptor, "wb");
#endif
    if (output_stream == nullptr) vn_fail_output(nullptr, errno);
    return output_stream;
}
} // namespace

std::FILE *vn_open_write(const char *name) {
    std::FILE *stream = open_output(name);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    buffered_output = stream;
    output_used = 0;
    return stream;
}

namespace {
void replace_with_temporary() {
#ifdef _WIN32
    const bool replaced = MoveFileExA(temporary_path, target_path, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!replaced) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        vn_fail_output(nullptr, errno);
    }
#else
    if (std::rename(temporary_path, target_path) != 0) vn_fail_output(nullptr, errno);
#endif
    temporary_exists = 0;
}
} // namespace
