// Reports: one line on standard error, "NAME: what: why", where NAME is
// the last component of argv[0].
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

void vn_report_and_exit(int status, const char *format, ...) {
    vn_discard_output_file();
    std::fprintf(stderr, "%s: ", program_name);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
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
