// The command line on Windows: its wide form, so that names outside the
// code page arrive whole, as UTF-8; and its wildcards, which cmd leaves to
// the program, expanded as a Unix shell expands them.
#include "vornish_internal.h"

#include <cstdlib>
#include <cstring>

#include <windows.h>

#include <shellapi.h>

namespace {

char *to_utf8(const wchar_t *wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char *utf8 = size > 0 ? static_cast<char *>(std::malloc(std::size_t(size))) : nullptr;
    if (utf8 == nullptr) vn_fail("out of memory");
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, nullptr, nullptr);
    return utf8;
}

// The growing list of arguments.
struct arguments {
    char **items = nullptr;
    int count = 0;
    int capacity = 0;
};

void add(arguments &list, char *argument) {
    if (list.count + 1 >= list.capacity) {
        list.capacity = list.capacity > 0 ? list.capacity * 2 : 16;
        void *grown = std::realloc(list.items, sizeof(char *) * std::size_t(list.capacity));
        if (grown == nullptr) vn_fail("out of memory");
        list.items = static_cast<char **>(grown);
    }
    list.items[list.count++] = argument;
    list.items[list.count] = nullptr;
}

bool has_wildcard(const wchar_t *argument) {
    return wcschr(argument, L'*') != nullptr || wcschr(argument, L'?') != nullptr;
}

// The UTF-16 units of the character at text: 2 for a surrogate pair.
int character_units(const wchar_t *text) {
    return text[0] >= 0xD800 && text[0] < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000 ? 2 : 1;
}

// Whether name matches pattern as a Unix shell matches a file name: * any
// run of characters, ? one, any other character itself, in any case as
// Windows' file systems compare names.  (FindFirstFile's own matching is
// MS-DOS's: *.spc also finds x.spcbak by its short name X~1.SPC, and a?.spc
// finds a.spc.)
bool matches(const wchar_t *pattern, const wchar_t *name) {
    const wchar_t *after_star = nullptr, *star_name = nullptr;
    for (;;) {
        if (*pattern == L'*') {
            after_star = ++pattern;
            star_name = name;
            continue;
        }
        if (*name == L'\0') return *pattern == L'\0';
        if (*pattern == L'?') {
            ++pattern;
            name += character_units(name);
            continue;
        }
        if (*pattern != L'\0' && CompareStringOrdinal(pattern, 1, name, 1, TRUE) == CSTR_EQUAL) {
            ++pattern, ++name;
            continue;
        }
        // The last star takes one character more, if there is one.
        if (after_star == nullptr || *star_name == L'\0') return false;
        star_name += character_units(star_name);
        name = star_name;
        pattern = after_star;
    }
}

// Adds what the pattern names, sorted, or the pattern itself where it names
// nothing.  Only the last component takes wildcards, as FindFirstFile
// allows; names starting with a dot match only a pattern that does.
void expand(arguments &list, const wchar_t *pattern) {
    const wchar_t *last = pattern;
    for (const wchar_t *c = pattern; *c != L'\0'; ++c)
        if (*c == L'/' || *c == L'\\' || *c == L':') last = c + 1;
    const int first = list.count;
    bool wildcard_in_folder = false;
    for (const wchar_t *c = pattern; c < last; ++c)
        if (*c == L'*' || *c == L'?') wildcard_in_folder = true;
    if (!has_wildcard(pattern) || wildcard_in_folder) {
        add(list, to_utf8(pattern));
        return;
    }
    // Every name of the folder, each matched here.
    const std::size_t prefix = std::size_t(last - pattern);
    auto *every = static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * (prefix + 2)));
    if (every == nullptr) vn_fail("out of memory");
    std::memcpy(every, pattern, sizeof(wchar_t) * prefix);
    every[prefix] = L'*';
    every[prefix + 1] = L'\0';
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(every, &entry);
    std::free(every);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t *name = entry.cFileName;
            if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
            if (name[0] == L'.' && *last != L'.') continue;
            if (!matches(last, name)) continue;
            const std::size_t length = wcslen(name);
            auto *path =
                static_cast<wchar_t *>(std::malloc(sizeof(wchar_t) * (prefix + length + 1)));
            if (path == nullptr) vn_fail("out of memory");
            std::memcpy(path, pattern, sizeof(wchar_t) * prefix);
            std::memcpy(path + prefix, name, sizeof(wchar_t) * (length + 1));
            add(list, to_utf8(path));
            std::free(path);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    if (list.count == first) {
        add(list, to_utf8(pattern));
        return;
    }
    std::qsort(list.items + first, std::size_t(list.count - first), sizeof(char *),
               [](const void *a, const void *b) {
                   return std::strcmp(*static_cast<char *const *>(a),
                                      *static_cast<char *const *>(b));
               });
}

} // namespace

void vn_windows_arguments(int *argc, char ***argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count < 1) return;
    arguments list;
    add(list, to_utf8(wide[0]));
    for (int k = 1; k < count; ++k)
        expand(list, wide[k]);
    LocalFree(wide);
    *argc = list.count;
    *argv = list.items;
}
