// The table of kinds (kinds.h), and the interface's questions about them.
#include "kinds.h"

#include <cstring>

// Keeps one constant row per picture kind and answers lookups by scanning the rows: by kind
// number, by exact name or by a file name's extension. The internal lookups return a pointer into
// this table, or null; the C functions turn that null into a null string or S512_AUTO. Rows are
// matched on their kind field, not by index.
const kind_row picture_kinds[S512_KINDS] = {
    {S512_SPU, "spu", "image/x-spectrum512", true, true, true, nullptr},
    {S512_SPC, "spc", "image/x-spectrum512-compressed", true, false, true, &compressed_codes},
    {S512_SPS, "sps", "image/x-spectrum512-smooshed", false, false, false, &smooshed_codes},
};

const kind_row *kind_row_of(int kind) {
    for (const kind_row &row : picture_kinds)
        if (int(row.kind) == kind) return &row;
    return nullptr;
}

namespace {

// Folds only ASCII A to Z, whatever the locale. Stops at no terminator, so both strings must have
// count characters.
bool same_letters(const char *a, const char *b, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) return false;
    }
    return true;
}

} // namespace

const kind_row *kind_row_named_by(const char *file_name) {
    if (file_name == nullptr) return nullptr;
    const std::size_t length = std::strlen(file_name);
    for (const kind_row &row : picture_kinds) {
        // For "a.SPC" the length is 5 and the extension 3, so the dot is looked for at index 1;
        // ".spc" is too short.
        const std::size_t extension = std::strlen(row.name);
        // A name, not an extension alone: something before the dot.
        if (length > extension + 1 && file_name[length - extension - 1] == '.' &&
            same_letters(file_name + length - extension, row.name, extension))
            return &row;
    }
    return nullptr;
}

bool kind_holds(const kind_row &row, const std::uint16_t entries[16]) {
    constexpr std::uint16_t st_bits = 0x0777;
    if (!row.stores_entry_0 && entries[0] != 0) return false;
    if (!row.stores_entry_15 && entries[15] != 0) return false;
    // A word such as 0x0888 fails here, as does one with any of its top four bits set.
    for (int e = 0; e < 16 && !row.stores_ste_bits; ++e)
        if ((entries[e] & ~st_bits) != 0) return false;
    return true;
}

namespace {

// An enum's field as the integer a C caller may have put there.
int number_of(s512_kind kind) {
    // Copying the bytes avoids reading an out-of-range value as the enum, which C++ may leave
    // undefined.
    int number;
    std::memcpy(&number, &kind, sizeof number);
    return number;
}

} // namespace

extern "C" const char *s512_kind_name(s512_kind kind) {
    const kind_row *row = kind_row_of(number_of(kind));
    return row != nullptr ? row->name : nullptr;
}

extern "C" const char *s512_kind_mime_type(s512_kind kind) {
    const kind_row *row = kind_row_of(number_of(kind));
    return row != nullptr ? row->mime_type : nullptr;
}

// Case counts here, unlike in a file's extension: "SPC" gives S512_AUTO.
extern "C" s512_kind s512_kind_named(const char *name) {
    if (name == nullptr) return S512_AUTO;
    for (const kind_row &row : picture_kinds)
        if (std::strcmp(name, row.name) == 0) return row.kind;
    return S512_AUTO;
}

extern "C" s512_kind s512_kind_of_file(const char *file_name) {
    const kind_row *row = kind_row_named_by(file_name);
    return row != nullptr ? row->kind : S512_AUTO;
}
