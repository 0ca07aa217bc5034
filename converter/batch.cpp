// Many pictures in one run.  The steps:
//
//   1. the pictures: each operand, or with -r each picture file under an
//      operand folder (a name ending in .spu, .spc or .sps in any case),
//      found in name order, folders' symbolic links not followed and DIR
//      not walked where it lies under an operand folder; every
//      name found is a picture of its own, but for one file found twice
//      under one output name (an operand named twice), converted once;
//   2. their outputs' names, as the rule below gives them;
//   3. the conversions, on the threads asked for, each picture read whole,
//      decoded and encoded in memory, and written to a temporary file that
//      is renamed into place;
//   4. meanwhile, on this thread, the reports in the pictures' order, the
//      progress line, and the signals that stop the run.
//
// The outputs' names.  A picture's output is its name with the extension
// replaced by the format's (.png or .ppm), in DIR, under the folders that
// lead to it from its operand folder (a file operand's output goes in DIR
// itself).  Two or more pictures whose outputs would have one name,
// compared in any case as Windows and macOS file systems compare them
// (the letters of ASCII, and of the Latin, Greek and Cyrillic alphabets),
// each keep their own extension before the format's: TITLE.SPU.png and
// TITLE.SPC.png.  Those that still share one (same-named pictures of
// different folders) are taken in the byte order of their paths: the
// first keeps the name, the others get -2, -3, ... before the format's
// extension, each the first number whose name is free.  A folder the run
// makes in DIR counts as a name taken first: x.spu beside a folder x.png
// gives x.spu.png.  The names depend only on the set of pictures, never on
// the order of the operands or on the threads.
//
// Paths are joined with one separator: '/', or on Windows the first that
// the output folder or an operand was typed with ('\\' where none was).
#include "batch.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace {

// Memory that must be had: a run without it ends, as it cannot go on.
void *must_have(void *memory) {
    if (memory == nullptr) vn_fail("out of memory");
    return memory;
}

// A string made by a printf format, in memory of its own.  (Tried in
// growing memory: a C library that counts no length for a short buffer,
// as Windows' does, then gives -1.)
[[gnu::format(printf, 1, 2)]] char *printed(const char *format, ...) {
    for (std::size_t room = 256;; room *= 2) {
        auto *text = static_cast<char *>(must_have(std::malloc(room)));
        std::va_list arguments;
        va_start(arguments, format);
        const int length = std::vsnprintf(text, room, format, arguments);
        va_end(arguments);
        if (length >= 0 && std::size_t(length) < room) return text;
        std::free(text);
    }
}

// A growing array of values that are copied as bytes.
template <typename T> struct list {
    static_assert(std::is_trivially_copyable_v<T>);
    T *items = nullptr;
    std::size_t count = 0, room = 0;

    void add(const T &item) {
        if (count == room) {
            room = room == 0 ? 16 : 2 * room;
            items = static_cast<T *>(must_have(std::realloc(items, room * sizeof(T))));
        }
        items[count++] = item;
    }
    T &operator[](std::size_t k) { return items[k]; }
    const T &operator[](std::size_t k) const { return items[k]; }
    T *begin() { return items; }
    T *end() { return items + count; }
    const T *begin() const { return items; }
    const T *end() const { return items + count; }
};

// Sorts them by compare, which takes two of them.
template <auto compare, typename T> void sort(list<T> &items) {
    if (items.count < 2) return; // (an empty list has no memory at all)
    std::qsort(items.items, items.count, sizeof(T), [](const void *a, const void *b) {
        return compare(*static_cast<const T *>(a), *static_cast<const T *>(b));
    });
}

// The texts that last the run, its pictures' paths and names among them:
// held until the process ends.
list<char *> run_texts;

char *lasting(char *text) {
    run_texts.add(text);
    return text;
}

bool is_picture_name(const char *name) {
    return s512_kind_of_file(name) != S512_AUTO;
}

// The separator that joins the run's paths.
char separator_of(const batch_run &run) {
#ifdef _WIN32
    for (int k = -1; k < run.operand_count; ++k)
        for (const char *c = k < 0 ? run.output_directory : run.operands[k]; *c != '\0'; ++c)
            if (*c == '/' || *c == '\\') return *c;
    return '\\';
#else
    (void)run;
    return '/';
#endif
}

bool ends_in_separator(const char *path) {
    return *path != '\0' && vn_directory_length(path) == std::strlen(path);
}

struct picture {
    const char *input;  // its path, as the operand and the walk give it
    const char *folder; // the folders from its operand folder, each ending in the separator
    const char *name;   // its file name
    const char *output; // the output's path, in DIR
    bool exists;
    bool is_directory; // an operand folder without -r
    bool walked;       // found by -r as a regular file
    int listing_error; // a folder or entry under an operand that could not be read
    vn_file_id id;
};

// Step 1: the pictures under a folder, in name order.  An entry that may
// hold or be a picture and whose status cannot be read (its path too long,
// say) is one failure of the run, never skipped in silence.
struct entry_found {
    char *name;
    bool folder;
};

int by_name(const entry_found &a, const entry_found &b) {
    return std::strcmp(a.name, b.name);
}

// The files a folder's walk takes: pictures, by their names, and where the
// run makes pictures, images too.
bool is_wanted_name(const char *name, bool images) {
    return is_picture_name(name) || (images && is_image_name(name));
}

// DIR, where the walk comes on it, is not walked: its files are the run's
// outputs, or an earlier run's (skipped null: DIR does not exist yet).
void walk(const char *path, const char *folder, char separator, bool images,
          const vn_file_id *skipped, list<picture> &pictures) {
    list<entry_found> entries;
    const int error = vn_list_directory(
        path,
        [](void *context, const char *entry, bool maybe_folder) {
            static_cast<list<entry_found> *>(context)->add(
                {lasting(printed("%s", entry)), maybe_folder});
        },
        &entries);
    if (error != 0) {
        // A folder that cannot be read is one failure of the run.
        pictures.add({path, folder, "", "", false, false, false, error, {}});
        return;
    }
    sort<by_name>(entries);
    for (const entry_found &entry : entries) {
        const char *inner =
            lasting(ends_in_separator(path) ? printed("%s%s", path, entry.name)
                                            : printed("%s%c%s", path, separator, entry.name));
        vn_file_id id{};
        int status_error = 0;
        switch (vn_file_status(inner, &id, &status_error)) {
        case vn_directory:
            if (skipped != nullptr && id == *skipped) break;
            walk(inner, lasting(printed("%s%s%c", folder, entry.name, separator)), separator,
                 images, skipped, pictures);
            break;
        case vn_regular:
            if (is_wanted_name(entry.name, images))
                pictures.add({inner, folder, entry.name, "", true, false, true, 0, id});
            break;
        case vn_missing: // vanished since the listing, or unreadable
            if (status_error != ENOENT && (entry.folder || is_wanted_name(entry.name, images)))
                pictures.add({inner, folder, "", "", false, false, false, status_error, {}});
            break;
        default: // folders' links (no loops), devices, FIFOs
            break;
        }
    }
    std::free(entries.items);
}

// One file found twice under one output name is the same place: by its
// identity, then its folder and name, then where it was found (a stable
// order).
struct found_at {
    const picture *p;
    std::size_t at;
};

int by_place(const found_at &a, const found_at &b) {
    if (!(a.p->id == b.p->id)) return a.p->id < b.p->id ? -1 : 1;
    if (const int folder = std::strcmp(a.p->folder, b.p->folder)) return folder;
    return std::strcmp(a.p->name, b.p->name);
}

int by_place_then_order(const found_at &a, const found_at &b) {
    if (const int place = by_place(a, b)) return place;
    return a.at < b.at ? -1 : a.at > b.at ? 1 : 0;
}

// The pictures, and the operand folders under which -r found none.
list<picture> find_pictures(const batch_run &run, char separator,
                            list<const char *> &empty_folders) {
    list<picture> pictures;
    // A DIR that lies under an operand folder holds outputs: a run made
    // again would convert them again (an earlier run's pictures made into
    // DIR/DIR) or refuse to replace them.  Named as an operand, it is walked.
    vn_file_id output_id{};
    int output_error = 0;
    const vn_file_type output_type =
        vn_file_status(run.output_directory, &output_id, &output_error);
    const vn_file_id *skipped =
        output_type == vn_directory || output_type == vn_link_to_directory ? &output_id : nullptr;
    for (int k = 0; k < run.operand_count; ++k) {
        const char *operand = run.operands[k];
        vn_file_id id{};
        int status_error = 0;
        const vn_file_type type = vn_file_status(operand, &id, &status_error);
        const bool folder = type == vn_directory || type == vn_link_to_directory;
        if (folder && run.recursive) {
            const std::size_t before = pictures.count;
            walk(operand, "", separator, is_picture_format(run.format), skipped, pictures);
            if (pictures.count == before) empty_folders.add(operand);
            continue;
        }
        pictures.add({operand, "", operand + vn_directory_length(operand), "", type != vn_missing,
                      folder, false, 0, id});
    }
    // One file found twice under one output name (the same operand named
    // twice, or a folder walked twice) is converted once, where it first
    // comes; under other names (hard links, links to it) it gets each.
    list<found_at> by_file;
    for (std::size_t k = 0; k < pictures.count; ++k)
        if (pictures[k].exists && !pictures[k].is_directory) by_file.add({&pictures[k], k});
    sort<by_place_then_order>(by_file);
    auto *again = static_cast<bool *>(must_have(std::calloc(pictures.count + 1, sizeof(bool))));
    for (std::size_t i = 1; i < by_file.count; ++i)
        if (by_place(by_file[i - 1], by_file[i]) == 0) again[by_file[i].at] = true;
    list<picture> unique;
    for (std::size_t k = 0; k < pictures.count; ++k)
        if (!again[k]) unique.add(pictures[k]);
    std::free(again);
    std::free(by_file.items);
    std::free(pictures.items);
    return unique;
}

// Step 2: the outputs' names, by the rule at the top.

// A letter of the Latin, Greek and Cyrillic alphabets outside ASCII as its
// capital, as Windows' file systems compare names by a table of capitals
// (ß, ı and ſ, whose capitals are other letters or more than one, are
// themselves); any other character itself.  Taking two names for one where
// a file system would not costs only a plainer name; the reverse, an output.
// Each of these letters and its capital take two bytes of UTF-8.
std::uint32_t capital_of(std::uint32_t c) {
    const auto in = [c](std::uint32_t first, std::uint32_t last) {
        return c >= first && c <= last;
    };
    const bool odd = c % 2 == 1;
    if (c == 0xB5) return 0x39C; // micro sign: mu
    if (in(0xE0, 0xFE) && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    // Latin Extended-A: pairs of a capital and its small letter, the
    // capital first, but for two runs where the small letter is.
    if (in(0x139, 0x148) || in(0x179, 0x17E)) return odd ? c : c - 1;
    if (in(0x100, 0x12F) || in(0x132, 0x137) || in(0x14A, 0x177)) return odd ? c - 1 : c;
    // Greek, its final sigma a sigma.
    if (c == 0x3AC) return 0x386;
    if (in(0x3AD, 0x3AF)) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (in(0x3CD, 0x3CE)) return c - 0x3F;
    if (c == 0x3C2) return 0x3A3;
    if (in(0x3B1, 0x3CB)) return c - 0x20;
    // Cyrillic, and its pairs of letters beyond Russian's.
    if (in(0x430, 0x44F)) return c - 0x20;
    if (in(0x450, 0x45F)) return c - 0x50;
    if (in(0x460, 0x481) || in(0x48A, 0x4BF) || in(0x4D0, 0x52F)) return odd ? c - 1 : c;
    if (in(0x4C1, 0x4CE)) return odd ? c : c - 1;
    if (c == 0x4CF) return 0x4C0;
    return c;
}

// name as the outputs' names are compared: ASCII letters small, the other
// letters of capital_of capitals.
char *folded(const char *name) {
    char *key = printed("%s", name);
    for (auto *c = reinterpret_cast<unsigned char *>(key); *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<unsigned char>(*c - 'A' + 'a');
        // A character of two bytes: 110xxxxx 10xxxxxx.
        if ((c[0] & 0xE0) == 0xC0 && (c[1] & 0xC0) == 0x80) {
            const std::uint32_t capital =
                capital_of(std::uint32_t(c[0] & 0x1F) << 6 | (c[1] & 0x3F));
            c[0] = static_cast<unsigned char>(0xC0 | capital >> 6);
            c[1] = static_cast<unsigned char>(0x80 | (capital & 0x3F));
            ++c;
        }
    }
    return key;
}

// name without its extension, in memory of its own.
char *without_extension(const char *folder, const char *name) {
    const char *dot = std::strrchr(name, '.');
    const int kept = dot == nullptr || dot == name ? int(std::strlen(name)) : int(dot - name);
    return printed("%s%.*s", folder, kept, name);
}

int by_text(const char *const &a, const char *const &b) {
    return std::strcmp(a, b);
}

bool is_in(const list<const char *> &sorted, const char *key) {
    if (sorted.count == 0) return false;
    return std::bsearch(&key, sorted.items, sorted.count, sizeof key,
                        [](const void *a, const void *b) {
                            return by_text(*static_cast<const char *const *>(a),
                                           *static_cast<const char *const *>(b));
                        }) != nullptr;
}

// A picture's place among the outputs: its folded output name, then its
// input's path.
struct named {
    const char *key;
    const char *input;
    std::size_t at;
};

int by_key_then_input(const named &a, const named &b) {
    if (const int key = std::strcmp(a.key, b.key)) return key;
    if (const int input = std::strcmp(a.input, b.input)) return input;
    return a.at < b.at ? -1 : a.at > b.at ? 1 : 0;
}

void name_outputs(list<picture> &pictures, const char *directory, char separator,
                  output_format format) {
    const char *extension = format_name(format);
    const std::size_t count = pictures.count;
    // The folders the run makes in DIR, which no output may take.
    list<const char *> folders;
    for (const picture &p : pictures)
        for (const char *end = p.folder; *end != '\0'; ++end)
            if (*end == separator) {
                char *folder = printed("%.*s", int(end - p.folder), p.folder);
                folders.add(folded(folder));
                std::free(folder);
            }
    sort<by_text>(folders);
    auto **names = static_cast<char **>(must_have(std::calloc(count + 1, sizeof(char *))));
    for (std::size_t k = 0; k < count; ++k)
        names[k] = without_extension(pictures[k].folder, pictures[k].name);
    // The pictures in the order of their folded names, then of their paths.
    list<named> order;
    auto sort_names = [&] {
        for (named &n : order)
            std::free(const_cast<char *>(n.key));
        order.count = 0;
        for (std::size_t k = 0; k < count; ++k) {
            char *output = printed("%s.%s", names[k], extension);
            order.add({folded(output), pictures[k].input, k});
            std::free(output);
        }
        sort<by_key_then_input>(order);
    };
    sort_names();
    auto *keeps_extension = static_cast<bool *>(must_have(std::calloc(count + 1, sizeof(bool))));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order[i].at;
        if (is_in(folders, order[i].key)) keeps_extension[k] = true;
        if (i + 1 < count && std::strcmp(order[i].key, order[i + 1].key) == 0)
            keeps_extension[k] = keeps_extension[order[i + 1].at] = true;
    }
    for (std::size_t k = 0; k < count; ++k)
        if (keeps_extension[k]) {
            std::free(names[k]);
            names[k] = printed("%s%s", pictures[k].folder, pictures[k].name);
        }
    std::free(keeps_extension);
    sort_names();
    list<const char *> taken;
    for (const named &n : order)
        taken.add(n.key);
    for (const char *folder : folders)
        taken.add(folder);
    sort<by_text>(taken);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order[i].at;
        if (!is_in(folders, order[i].key) &&
            (i == 0 || std::strcmp(order[i].key, order[i - 1].key) != 0))
            continue;
        for (int number = 2;; ++number) {
            char *numbered = printed("%s-%d", names[k], number);
            char *output = printed("%s.%s", numbered, extension);
            const char *key = folded(output);
            std::free(output);
            if (!is_in(taken, key)) {
                taken.add(key);
                sort<by_text>(taken);
                std::free(names[k]);
                names[k] = numbered;
                break;
            }
            std::free(const_cast<char *>(key));
            std::free(numbered);
        }
    }
    const bool joined = *directory != '\0' && !ends_in_separator(directory);
    for (std::size_t k = 0; k < count; ++k)
        pictures[k].output = joined
                                 ? printed("%s%c%s.%s", directory, separator, names[k], extension)
                                 : printed("%s%s.%s", directory, names[k], extension);
    // The keys taken are the last names' keys, the folders' and the numbered.
    for (const char *key : taken)
        std::free(const_cast<char *>(key));
    for (std::size_t k = 0; k < count; ++k)
        std::free(names[k]);
    std::free(names);
    std::free(taken.items);
    std::free(folders.items);
    std::free(order.items);
}

// Step 3: the conversions.
struct outcome {
    std::atomic<bool> done{false};
    bool failed = false;
    bool cancelled = false; // its output not written, the run stopped meanwhile
    char *report = nullptr; // the failure, or with -v the picture's line
};

struct conversion {
    const batch_run *run;
    const list<picture> *pictures;
    list<vn_file_id> inputs; // sorted: no output may replace one
    outcome *outcomes;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> failures{0};
    std::atomic<std::size_t> cancelled{0}; // outputs not written once a signal stopped the run
    vn_temporary_files *files;
    instruction_set set;
};

int by_identity(const vn_file_id &a, const vn_file_id &b) {
    return a == b ? 0 : a < b ? -1 : 1;
}

// What each thread converts with, for one picture at a time.
struct converter_memory {
    unsigned char input[vn_peek_limit];
    alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
    unsigned char made[S512_ENCODED_SIZE_MAX]; // a picture made
};
static_assert(S512_READ_SIZE_MAX <= vn_peek_limit,
              "a whole picture at the library's limit is read");

// The words for a file call's failure: the system's, or the support
// layer's own.
const char *why_of(int error) {
    return error == vn_not_regular ? "not a regular file" : std::strerror(error);
}

// Converts one picture; returns the failure's report, or null (also where
// a stop cancelled its output, which o then says).
char *convert_one(conversion &c, const picture &p, converter_memory &memory, vn_pixel *row,
                  vn_output *image, int thread, s512_picture &read, char *&made_folder,
                  outcome &o) {
    const char *input = p.input;
    if (p.listing_error != 0)
        return printed("cannot read '%s': %s", input, std::strerror(p.listing_error));
    if (p.is_directory)
        return printed("cannot read '%s': %s (use -r to convert the pictures in it)", input,
                       std::strerror(EISDIR));
    std::size_t size = 0;
    bool opened = false;
    std::size_t bytes = 0;
    const unsigned char *data = nullptr;
    if (is_picture_format(c.run->format)) {
        // An image may be of any length: read whole.
        unsigned char *whole = nullptr;
        const int error = vn_read_whole_file(input, p.walked, memory.input, sizeof memory.input,
                                             &whole, &size, &opened);
        const making_failure failed =
            error != 0 ? making_failure{why_of(error), false}
                       : make_picture(whole, size, input, c.run->how, memory.made, &bytes);
        if (whole != memory.input) std::free(whole);
        if (failed.unfit) return printed("cannot repack '%s': %s", input, failed.why);
        if (failed.why != nullptr)
            return printed(opened ? "cannot read '%s': %s" : "cannot open '%s': %s", input,
                           failed.why);
        data = memory.made;
    } else {
        if (const int error =
                vn_read_file(input, p.walked, memory.input, sizeof memory.input, &size, &opened))
            return printed(opened ? "cannot read '%s': %s" : "cannot open '%s': %s", input,
                           why_of(error));
        s512_options options = c.run->reading;
        if (options.kind == S512_AUTO)
            if (const char *why = not_a_picture(memory.input, size))
                return printed("cannot read '%s': %s", input, why);
        options.name = input;
        if (const int result = s512_read(memory.input, size, &options, &read, memory.workspace))
            return printed("cannot read '%s': %s", input, s512_error_text(result));
        vn_empty_memory(image);
        write_image(memory.workspace, read, c.run->format.image, image, row, c.set);
        data = vn_memory_bytes(image, &bytes);
    }
    const char *output = p.output;
    // The folders of pictures under an operand folder, each made once by
    // each thread (pictures of one folder come together).
    const std::size_t folder = vn_directory_length(output);
    if (*p.folder != '\0' && folder > 0) {
        char *wanted = printed("%.*s", int(folder - 1), output);
        if (made_folder == nullptr || std::strcmp(wanted, made_folder) != 0) {
            if (const int error = vn_make_directories(wanted)) {
                std::free(wanted);
                return printed("cannot write '%s': %s", output, std::strerror(error));
            }
            std::free(made_folder);
            made_folder = wanted;
        } else {
            std::free(wanted);
        }
    }
    const int error =
        vn_write_file(c.files, thread, output, data, bytes, c.inputs.items, c.inputs.count);
    if (error == vn_refused_kept)
        return printed("cannot write '%s': %s", output, "it is the input");
    if (error == ECANCELED) {
        c.cancelled.fetch_add(1);
        o.cancelled = true;
        return nullptr;
    }
    if (error != 0) return printed("cannot write '%s': %s", output, why_of(error));
    return nullptr;
}

void convert_on_thread(void *context, int thread) {
    conversion &c = *static_cast<conversion *>(context);
    // A thread without memory leaves the pictures to the others; where
    // none has any, the run reports it once they have ended.
    auto *memory = static_cast<converter_memory *>(std::malloc(sizeof(converter_memory)));
    if (memory == nullptr) return;
    vn_pixel *row = vn_alloc_row(S512_WIDTH, sizeof(vn_pixel));
    vn_output *image = vn_open_memory();
    const std::size_t count = c.pictures->count;
    char *made_folder = nullptr; // the last folder this thread made
    for (;;) {
        const std::size_t k = c.next.fetch_add(1);
        if (k >= count || vn_caught_signal() != 0) break;
        const picture &p = (*c.pictures)[k];
        s512_picture read{};
        outcome &o = c.outcomes[k];
        o.report = convert_one(c, p, *memory, row, image, thread, read, made_folder, o);
        o.failed = o.report != nullptr;
        // (A cancelled output is the stop's doing: no failure, nor written.)
        if (o.failed)
            c.failures.fetch_add(1);
        else if (c.run->verbose && !o.cancelled && is_picture_format(c.run->format))
            o.report = printed("'%s' -> '%s'", p.input, p.output);
        else if (c.run->verbose && !o.cancelled)
            o.report =
                printed("'%s' (%s, %s palette) -> '%s'", p.input, s512_kind_name(read.info.kind),
                        read.info.palette == S512_STE ? "ste" : "st", p.output);
        o.done.store(true, std::memory_order_release);
        c.finished.fetch_add(1);
    }
    std::free(made_folder);
    vn_free_memory(image);
    std::free(row);
    std::free(memory);
}

// Step 4: the reports and the progress line.
struct progress {
    bool shown = false; // the line is on the terminal
    double start = vn_seconds();
};

void clear_progress(progress &line) {
    if (!line.shown) return;
    std::fputs("\r\x1b[K", stderr);
    line.shown = false;
}

void show_progress(progress &line, const conversion &c) {
    const std::size_t done = c.finished.load(), failed = c.failures.load();
    const double seconds = vn_seconds() - line.start;
    char text[160];
    std::snprintf(text, sizeof text, "\r%s: %lu of %lu pictures, %lu failed, %.0f a second\x1b[K",
                  vn_program_name(), static_cast<unsigned long>(done),
                  static_cast<unsigned long>(c.pictures->count), static_cast<unsigned long>(failed),
                  seconds > 0 ? double(done) / seconds : 0.0);
    std::fputs(text, stderr);
    line.shown = true;
}

// Reports, in the pictures' order, those done since the last call.
void report_done(conversion &c, std::size_t &reported, progress &line) {
    const std::size_t count = c.pictures->count;
    while (reported < count && c.outcomes[reported].done.load(std::memory_order_acquire)) {
        const outcome &o = c.outcomes[reported++];
        if (o.report == nullptr || (!o.failed && c.run->quiet)) continue;
        clear_progress(line);
        vn_warn("%s", o.report);
    }
}

} // namespace

void convert_pictures(const batch_run &run) {
    // A stop is noted from the start: one that comes while the pictures
    // are found and named ends the run as one later does, with its line.
    vn_watch_signals();
    const char separator = separator_of(run);
    list<const char *> empty_folders;
    list<picture> pictures = find_pictures(run, separator, empty_folders);
    for (const char *folder : empty_folders)
        vn_warn("no pictures found under '%s'", folder);
    if (pictures.count == 0) std::exit(1);
    name_outputs(pictures, run.output_directory, separator, run.format);
    if (const int error = vn_make_directories(run.output_directory)) {
        vn_warn("cannot write '%s': %s", run.output_directory, std::strerror(error));
        std::exit(1);
    }

    const std::size_t count = pictures.count;
    conversion c;
    c.run = &run;
    c.pictures = &pictures;
    for (const picture &p : pictures)
        if (p.exists) c.inputs.add(p.id);
    sort<by_identity>(c.inputs);
    auto *outcomes = static_cast<outcome *>(must_have(std::malloc(count * sizeof(outcome))));
    for (std::size_t k = 0; k < count; ++k)
        new (&outcomes[k]) outcome;
    c.outcomes = outcomes;
    // No more threads than pictures, nor than the descriptors allow: a
    // writer holds at most descriptors_a_writer at once, and a few are
    // kept for this thread.
    constexpr int descriptors_a_writer = 4, descriptors_kept = 4;
    const int descriptor_threads = (vn_descriptor_room() - descriptors_kept) / descriptors_a_writer;
    // Nor than an address-space limit leaves room for: a thread's memory,
    // and a megabyte for its image and the libraries' own.
    const int memory_threads = vn_thread_room(sizeof(converter_memory) + (std::size_t(1) << 20));
    std::size_t threads_wanted = std::size_t(run.jobs);
    for (const std::size_t limit :
         {count, std::size_t(descriptor_threads > 1 ? descriptor_threads : 1),
          std::size_t(memory_threads > 1 ? memory_threads : 1)})
        if (limit < threads_wanted) threads_wanted = limit;
    const int thread_count = threads_wanted > 0 ? int(threads_wanted) : 1;
    c.files = vn_start_temporary_files(thread_count);
    c.set = fastest_instruction_set();
    const bool show = !run.quiet && count > 1 && vn_shows_escapes(2);
    progress line;
    std::size_t reported = 0;
    if (show) show_progress(line, c);
    vn_threads *threads = vn_start_threads(thread_count, convert_on_thread, &c);
    for (bool ended = false; !ended;) {
        constexpr int progress_interval_ms = 100;
        ended = vn_wait_threads(threads, progress_interval_ms);
        if (const int signal_number = vn_caught_signal()) {
            // Outputs already renamed stay; no temporary file outlives the run.
            vn_remove_temporary_files(c.files);
            // The threads end with the picture each has in hand, whose
            // output is no longer written (a second at most is waited for),
            // so the count is of pictures done.
            constexpr int stop_waits = 10;
            for (int wait = 0; wait < stop_waits && !ended; ++wait)
                ended = vn_wait_threads(threads, progress_interval_ms);
            // What the pictures done before the stop came to is told first:
            // a failure among those the count takes in is not lost.
            report_done(c, reported, line);
            clear_progress(line);
            vn_warn("stopped after %lu of %lu pictures",
                    static_cast<unsigned long>(c.finished.load() - c.cancelled.load()),
                    static_cast<unsigned long>(count));
            vn_die_by_signal(signal_number);
        }
        report_done(c, reported, line);
        if (show && !ended) show_progress(line, c);
    }
    clear_progress(line);
    if (c.finished.load() < count) vn_fail("out of memory");
    const std::size_t failed = c.failures.load();
    if (failed > 0) {
        vn_warn("converted %lu of %lu pictures; %lu failed",
                static_cast<unsigned long>(count - failed), static_cast<unsigned long>(count),
                static_cast<unsigned long>(failed));
        std::exit(1);
    }
    std::exit(empty_folders.count == 0 ? 0 : 1);
}
