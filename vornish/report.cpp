// Reports: one line on standard error, "NAME: what: why", where NAME is
// the last component of argv[0].  A control character in it (a file name's
// newline or escape sequence, C1 controls in UTF-8 too) and every byte
// that is not part of valid UTF-8 (a C1 control in an 8-bit locale) is
// shown escaped, as \n or \x1b, so that every report is one line and
// prints nothing the terminal would act on.
#include "vornish_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
const char *program_name = "spuconv";

// The length of the UTF-8 sequence of a character other than a C1
// control at bytes, or 0 where the bytes are no such sequence (overlong
// forms, surrogates and values past U+10FFFF are none).
std::size_t utf8_length(const char *text, std::size_t available) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    std::uint32_t value = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1Fu, least = 0xA0; // U+0080..U+009F are C1
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0Fu, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07u, least = 0x10000;
    if (length == 0 || length > available) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[k] & 0xC0) != 0x80) return 0;
        value = value << 6 | (bytes[k] & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// A report as shown: the program's name (a file name, 255 bytes at most
// on every system) and ": ", each byte of its line escaped as four at most,
// and the newline.
constexpr std::size_t name_most = 255, line_most = 3 * 4096;
constexpr std::size_t report_size = name_most + 2 + 4 * line_most + 1;

// Writes a report's line (UTF-8) to standard error: to a Windows console as
// the characters they are, which it would show in its code page as bytes.
void write_report(const char *text, std::size_t length) {
#ifdef _WIN32
    if (void *console = vn_console(_fileno(stderr), nullptr)) {
        wchar_t wide[report_size];
        const int count = MultiByteToWideChar(CP_UTF8, 0, text, int(length), wide, report_size);
        DWORD written = 0;
        std::fflush(stderr);
        if (count > 0 && WriteConsoleW(console, wide, DWORD(count), &written, nullptr)) return;
    }
#endif
    std::fwrite(text, 1, length, stderr);
}
} // namespace

void vn_set_program_name(const char *name) {
    program_name = name;
}

const char *vn_program_name() {
    return program_name;
}

void vn_report(const char *format, std::va_list arguments) {
    // Names are at most a path's length; a longer report is cut.
    char line[line_most];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    char shown[report_size];
    std::size_t at = std::min(std::strlen(program_name), name_most);
    std::memcpy(shown, program_name, at);
    shown[at++] = ':';
    shown[at++] = ' ';
    const auto show = [&](const char *text) {
        const std::size_t n = std::strlen(text);
        std::memcpy(shown + at, text, n);
        at += n;
    };
    const std::size_t end = length < 0                          ? 0
                            : std::size_t(length) < sizeof line ? std::size_t(length)
                                                                : sizeof line - 1;
    for (std::size_t i = 0; i < end;) {
        const auto c = static_cast<unsigned char>(line[i]);
        char escaped[8];
        if (c >= 0x80) {
            // Valid UTF-8 but for the C1 controls (which an 8-bit terminal
            // acts on as it acts on ESC) passes; every other byte is shown.
            const std::size_t sequence = utf8_length(line + i, end - i);
            if (sequence > 0) {
                std::memcpy(shown + at, line + i, sequence);
                at += sequence;
            } else {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                show(escaped);
            }
            i += sequence > 0 ? sequence : 1;
            continue;
        }
        ++i;
        if (c >= 0x20 && c != 0x7F) {
            shown[at++] = char(c);
            continue;
        }
        switch (c) {
        case '\n':
            show("\\n");
            break;
        case '\r':
            show("\\r");
            break;
        case '\t':
            show("\\t");
            break;
        default:
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            show(escaped);
            break;
        }
    }
    shown[at++] = '\n';
    write_report(shown, at);
}

void vn_warn(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vn_report(format, arguments);
    va_end(arguments);
}

void vn_report_and_exit(int status, const char *format, ...) {
    // One report ends the process: a second, on another thread meanwhile
    // (each out of memory), waits for the first to end it.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;)
            vn_pause_briefly();
    vn_discard_temporary_files();
    std::va_list arguments;
    va_start(arguments, format);
    vn_report(format, arguments);
    va_end(arguments);
    std::_Exit(status);
}

void vn_fail_write(const char *name, int error) {
    const char *why = error != 0 ? std::strerror(error) : "write error";
    if (name == nullptr)
        vn_report_and_exit(vn_status_failure, "cannot write standard output: %s", why);
    vn_report_and_exit(vn_status_failure, "cannot write '%s': %s", name, why);
}

void vn_usage(const char *synopsis) {
    vn_report_and_exit(vn_status_usage, "usage: %s %s", program_name, synopsis);
}

void vn_fail(const char *why) {
    vn_report_and_exit(vn_status_failure, "%s", why);
}
