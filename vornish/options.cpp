// Options: the command line's share that every program of the layer has.
#include "vornish_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <string.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#ifndef O_PATH
#define O_PATH O_RDONLY
#endif
#endif

namespace {

#ifndef _WIN32
// Holds the numbers of standard input, output and error that the process
// was started without: each stays closed to reading and writing, but no
// file opened later takes its number, where a report or an image meant for
// it would land.  The holder is a descriptor of the root folder only for
// its path, which reads and writes refuse as a closed one (where there is
// no such kind, one opened to read, which writes refuse); the lowest number
// free is the closed one's, each in turn.
void hold_closed_standard_descriptors() {
    for (int standard = 0; standard <= 2; ++standard)
        if (fcntl(standard, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/", O_PATH | O_DIRECTORY);
            if (held >= 0 && held != standard) close(held);
        }
}
#endif

// A usage error: what is wrong, then the usage line.
[[noreturn, gnu::format(printf, 1, 2)]] void fail_usage(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vn_report(format, arguments);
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
    return *name != '\0' ? name : vn_program_name();
}

// Prints to standard output, checks that it all went out, and exits 0.
[[noreturn, gnu::format(printf, 1, 2)]] void print_and_exit(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) vn_fail_write(nullptr, errno);
    if (std::fclose(stdout) != 0) vn_fail_write(nullptr, errno);
    std::exit(0);
}

[[noreturn]] void print_help() {
    std::printf("usage: %s %s\nA file named - is standard input.\n\noptions:\n", vn_program_name(),
                vn_synopsis);
    for (const vn_option *option = vn_options; option->name != nullptr; ++option) {
        char form[64];
        const char *equals = option->value_name != nullptr ? "=" : "";
        const char *value_name = option->value_name != nullptr ? option->value_name : "";
        if (option->letter != '\0')
            std::snprintf(form, sizeof form, "-%c, --%s%s%s", option->letter, option->name, equals,
                          value_name);
        else
            std::snprintf(form, sizeof form, "    --%s%s%s", option->name, equals, value_name);
        std::printf("  %-22s %s\n", form, option->help);
    }
    print_and_exit("  %-22s %s\n  %-22s %s\n  %-22s %s\n", "-h, --help", "show this help and exit",
                   "-V, --version", "show the version and exit", "    --",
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

void set_option(const vn_option &option, const char *shown_as, char *value) {
    if (value == nullptr) fail_usage("option '%s' needs a value", shown_as);
    if (option.any_case)
        for (char *c = value; *c != '\0'; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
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

} // namespace

void vn_fail_usage(const char *why) {
    fail_usage("%s", why);
}

#ifdef _WIN32
void *vn_console(int descriptor, unsigned long *mode) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD console_mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &console_mode) == 0)
        return nullptr;
    if (mode != nullptr) *mode = console_mode;
    return handle;
}
#endif

bool vn_is_terminal(int descriptor) {
#ifdef _WIN32
    // A console: _isatty is true of every character device, NUL among them.
    return vn_console(descriptor, nullptr) != nullptr;
#else
    return isatty(descriptor) != 0;
#endif
}

bool vn_shows_escapes(int descriptor) {
#ifdef _WIN32
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
    // A console (as vn_is_terminal asks) that takes them: Windows 10 on;
    // where it refuses, the console has none.
    unsigned long mode = 0;
    void *console = vn_console(descriptor, &mode);
    return console != nullptr &&
           SetConsoleMode(console,
                          mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return vn_is_terminal(descriptor);
#endif
}

void vn_init(int *argc, char ***arguments) {
#ifdef _WIN32
    vn_windows_arguments(argc, arguments);
#else
    hold_closed_standard_descriptors();
    // Past a file-size limit (ulimit -f) a write fails with EFBIG and is
    // reported, its temporary file removed, rather than the signal ending
    // the process with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    char **argv = *arguments;
    if (*argc > 0 && argv[0] != nullptr) vn_set_program_name(base_name(argv[0]));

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
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) print_help();
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-V") == 0)
            print_and_exit("%s %s\n", vn_program_name(), vn_version);
        if (argument[1] == '-') {
            const char *name = argument + 2;
            char *equals = std::strchr(argument + 2, '=');
            const vn_option *option = long_option(
                name, equals != nullptr ? std::size_t(equals - name) : std::strlen(name));
            if (option == nullptr) fail_usage("unknown option '%s'", argument);
            if (option->value_name == nullptr) {
                if (equals != nullptr) {
                    *equals = '\0';
                    fail_usage("option '%s' takes no value", argument);
                }
                *option->value = "yes";
                continue;
            }
            if (equals != nullptr) {
                *equals = '\0'; // the report names the option alone
                set_option(*option, argument, equals + 1);
            } else {
                set_option(*option, argument, i + 1 < *argc ? argv[++i] : nullptr);
            }
            continue;
        }
        // Flags, as -rq, then perhaps one option with its value, as -rj4.
        for (char *letter = argument + 1; *letter != '\0'; ++letter) {
            const vn_option *option = short_option(*letter);
            const char shown_as[] = {'-', *letter, '\0'};
            if (option == nullptr) fail_usage("unknown option '%s'", shown_as);
            if (option->value_name == nullptr) {
                *option->value = "yes";
                continue;
            }
            if (letter[1] != '\0')
                set_option(*option, shown_as, letter + 1);
            else
                set_option(*option, shown_as, i + 1 < *argc ? argv[++i] : nullptr);
            break;
        }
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
