// Reports: one line on standard error, "NAME: what: why", where NAME is
// the last component of argv[0].  A control character in it (a file name's
// newline or escape sequence) is shown escaped, as \n or \x1b, so that every
// report is one line and prints nothing the terminal would act on.
#include "vornish_internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
const char *program_name = "spuconv";
}

void vn_set_program_name(const char *name) {
    program_name = name;
}

const char *vn_program_name() {
    return program_name;
}

void vn_report(const char *format, std::va_list arguments) {
    // Names are at most a path's length; a longer report is cut.
    char line[3 * 4096];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    std::fprintf(stderr, "%s: ", program_name);
    const std::size_t end = length < 0                          ? 0
                            : std::size_t(length) < sizeof line ? std::size_t(length)
                                                                : sizeof line - 1;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c != 0x7F) {
            std::fputc(c, stderr);
            continue;
        }
        switch (c) {
        case '\n':
            std::fputs("\\n", stderr);
            break;
        case '\r':
            std::fputs("\\r", stderr);
            break;
        case '\t':
            std::fputs("\\t", stderr);
            break;
        default:
            std::fprintf(stderr, "\\x%02x", c);
            break;
        }
    }
    std::fputc('\n', stderr);
}

void vn_warn(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vn_report(format, arguments);
    va_end(arguments);
}

void vn_report_and_exit(int status, const char *format, ...) {
    vn_discard_output_file();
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
