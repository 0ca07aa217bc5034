// Many pictures in one run.  The steps:
//
//   1. the pictures: each operand, or with -r each picture file under an
//      operand folder (a name ending in .spu, .spc or .sps in any case),
//      found in name order, folders' symbolic links not followed; every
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
// compared in any case as Windows and macOS file systems compare them,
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

bool ends_in_separator(const std::string &path) {
    return !path.empty() && vn_directory_length(path.c_str()) == path.size();
}

struct picture {
    std::string input;  // its path, as the operand and the walk give it
    std::string folder; // the folders from its operand folder, each ending in "/"
    std::string name;   // its file name
    std::string output; // the output's path, in DIR
    bool exists = false;
    bool is_directory = false; // an operand folder without -r
    bool walked = false;       // found by -r as a regular file
    int listing_error = 0;     // a folder or entry under an operand that could not be read
    vn_file_id id{};
};

// Step 1: the pictures under a folder, in name order.  An entry that may
// hold or be a picture and whose status cannot be read (its path too long,
// say) is one failure of the run, never skipped in silence.
void walk(const std::string &path, const std::string &folder, char separator,
          std::vector<picture> &pictures) {
    struct entry_found {
        std::string name;
        bool folder;
        bool operator<(const entry_found &other) const { return name < other.name; }
    };
    std::vector<entry_found> entries;
    const int error = vn_list_directory(
        path.c_str(),
        [](void *context, const char *entry, bool maybe_folder) {
            static_cast<std::vector<entry_found> *>(context)->push_back({entry, maybe_folder});
        },
        &entries);
    if (error != 0) {
        // A folder that cannot be read is one failure of the run.
        pictures.push_back({path, folder, "", "", false, false, false, error, {}});
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const entry_found &entry : entries) {
        const std::string inner =
            ends_in_separator(path) ? path + entry.name : path + separator + entry.name;
        vn_file_id id{};
        int status_error = 0;
        switch (vn_file_status(inner.c_str(), &id, &status_error)) {
        case vn_directory:
            walk(inner, folder + entry.name + separator, separator, pictures);
            break;
        case vn_regular:
            if (is_picture_name(entry.name.c_str()))
                pictures.push_back({inner, folder, entry.name, "", true, false, true, 0, id});
            break;
        case vn_missing: // vanished since the listing, or unreadable
            if (status_error != ENOENT && (entry.folder || is_picture_name(entry.name.c_str())))
                pictures.push_back({inner, folder, "", "", false, false, false, status_error, {}});
            break;
        default: // folders' links (no loops), devices, FIFOs
            break;
        }
    }
}

// The pictures, and the operand folders under which -r found none.
std::vector<picture> find_pictures(const batch_run &run, char separator,
                                   std::vector<std::string> &empty_folders) {
    std::vector<picture> pictures;
    for (int k = 0; k < run.operand_count; ++k) {
        const std::string operand = run.operands[k];
        vn_file_id id{};
        int status_error = 0;
        const vn_file_type type = vn_file_status(operand.c_str(), &id, &status_error);
        const bool folder = type == vn_directory || type == vn_link_to_directory;
        if (folder && run.recursive) {
            const std::size_t before = pictures.size();
            walk(operand, "", separator, pictures);
            if (pictures.size() == before) empty_folders.push_back(operand);
            continue;
        }
        pictures.push_back({operand, "", operand.substr(vn_directory_length(operand.c_str())), "",
                            type != vn_missing, folder, false, 0, id});
    }
    // One file found twice under one output name (the same operand named
    // twice, or a folder walked twice) is converted once, where it first
    // comes; under other names (hard links, links to it) it gets each.
    const auto same_place = [&](std::size_t a, std::size_t b) {
        const picture &p = pictures[a], &q = pictures[b];
        if (!(p.id == q.id)) return p.id < q.id;
        return p.folder != q.folder ? p.folder < q.folder : p.name < q.name;
    };
    std::vector<std::size_t> by_file;
    for (std::size_t k = 0; k < pictures.size(); ++k)
        if (pictures[k].exists && !pictures[k].is_directory) by_file.push_back(k);
    std::stable_sort(by_file.begin(), by_file.end(), same_place);
    std::vector<bool> again(pictures.size(), false);
    for (std::size_t i = 1; i < by_file.size(); ++i)
        if (!same_place(by_file[i - 1], by_file[i]) && !same_place(by_file[i], by_file[i - 1]))
            again[by_file[i]] = true;
    std::vector<picture> unique;
    for (std::size_t k = 0; k < pictures.size(); ++k)
        if (!again[k]) unique.push_back(std::move(pictures[k]));
    return unique;
}

// Step 2: the outputs' names, by the rule at the top.
std::string folded(const std::string &name) {
    std::string key = name;
    for (char &c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

std::string without_extension(const std::string &name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void name_outputs(std::vector<picture> &pictures, const char *directory, char separator,
                  output_format format) {
    const std::string extension = std::string(".") + format_name(format);
    const std::size_t count = pictures.size();
    // The folders the run makes in DIR, which no output may take.
    std::vector<std::string> folders;
    for (const picture &p : pictures)
        for (std::size_t end = 0; end < p.folder.size(); ++end)
            if (p.folder[end] == separator) folders.push_back(folded(p.folder.substr(0, end)));
    std::sort(folders.begin(), folders.end());
    const auto is_folder = [&](const std::string &key) {
        return std::binary_search(folders.begin(), folders.end(), key);
    };
    std::vector<std::string> names(count);
    for (std::size_t k = 0; k < count; ++k)
        names[k] = pictures[k].folder + without_extension(pictures[k].name);
    // The pictures in the order of their folded names, then of their paths.
    std::vector<std::string> keys(count);
    std::vector<std::size_t> order(count);
    auto sort_names = [&] {
        for (std::size_t k = 0; k < count; ++k) {
            keys[k] = folded(names[k] + extension);
            order[k] = k;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return keys[a] != keys[b] ? keys[a] < keys[b] : pictures[a].input < pictures[b].input;
        });
    };
    sort_names();
    std::vector<bool> keeps_extension(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order[i];
        if (is_folder(keys[k])) keeps_extension[k] = true;
        if (i + 1 < count && keys[k] == keys[order[i + 1]])
            keeps_extension[k] = keeps_extension[order[i + 1]] = true;
    }
    for (std::size_t k = 0; k < count; ++k)
        if (keeps_extension[k]) names[k] = pictures[k].folder + pictures[k].name;
    sort_names();
    std::vector<std::string> taken = keys;
    taken.insert(taken.end(), folders.begin(), folders.end());
    std::sort(taken.begin(), taken.end());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order[i];
        if (!is_folder(keys[k]) && (i == 0 || keys[k] != keys[order[i - 1]])) continue;
        for (int number = 2;; ++number) {
            const std::string numbered = names[k] + "-" + std::to_string(number);
            const std::string key = folded(numbered + extension);
            if (!std::binary_search(taken.begin(), taken.end(), key)) {
                taken.insert(std::upper_bound(taken.begin(), taken.end(), key), key);
                names[k] = numbered;
                break;
            }
        }
    }
    std::string prefix = directory;
    if (!prefix.empty() && !ends_in_separator(prefix)) prefix += separator;
    for (std::size_t k = 0; k < count; ++k)
        pictures[k].output = prefix + names[k] + extension;
}

// Step 3: the conversions.
struct outcome {
    std::atomic<bool> done{false};
    bool failed = false;
    std::string report; // the failure, or with -v the picture's line
};

struct conversion {
    const batch_run *run;
    const std::vector<picture> *pictures;
    std::vector<vn_file_id> inputs; // sorted: no output may replace one
    outcome *outcomes;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<std::size_t> failures{0};
    std::atomic<std::size_t> cancelled{0}; // outputs not written once a signal stopped the run
    vn_temporary_files *files;
    instruction_set set;
};

// What each thread converts with, for one picture at a time.
struct converter_memory {
    unsigned char input[vn_peek_limit];
    alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
    unsigned char made[S512_ENCODED_SIZE_MAX]; // a picture made
};
static_assert(S512_READ_SIZE_MAX <= vn_peek_limit,
              "a whole picture at the library's limit is read");

std::string formatted(const char *format, const char *name, const char *why) {
    char line[3 * 4096];
    std::snprintf(line, sizeof line, format, name, why);
    return line;
}

// The words for a file call's failure: the system's, or the support
// layer's own.
const char *why_of(int error) {
    return error == vn_not_regular ? "not a regular file" : std::strerror(error);
}

// Converts one picture; returns the failure's report, or an empty one.
std::string convert_one(conversion &c, const picture &p, converter_memory &memory, vn_pixel *row,
                        vn_output *image, int thread, s512_picture &read,
                        std::string &made_folder) {
    const char *input = p.input.c_str();
    if (p.listing_error != 0)
        return formatted("cannot read '%s': %s", input, std::strerror(p.listing_error));
    if (p.is_directory)
        return formatted("cannot read '%s': %s (use -r to convert the pictures in it)", input,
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
        const char *why = error != 0
                              ? why_of(error)
                              : make_picture(whole, size, input, c.run->how, memory.made, &bytes);
        if (whole != memory.input) std::free(whole);
        if (why != nullptr)
            return formatted(opened ? "cannot read '%s': %s" : "cannot open '%s': %s", input, why);
        data = memory.made;
    } else {
        if (const int error =
                vn_read_file(input, p.walked, memory.input, sizeof memory.input, &size, &opened))
            return formatted(opened ? "cannot read '%s': %s" : "cannot open '%s': %s", input,
                             why_of(error));
        s512_options options = c.run->reading;
        options.name = input;
        if (const int result = s512_read(memory.input, size, &options, &read, memory.workspace))
            return formatted("cannot read '%s': %s", input, s512_error_text(result));
        vn_empty_memory(image);
        write_image(memory.workspace, read, c.run->format.image, image, row, c.set);
        data = vn_memory_bytes(image, &bytes);
    }
    const char *output = p.output.c_str();
    // The folders of pictures under an operand folder, each made once by
    // each thread (pictures of one folder come together).
    const std::size_t folder = vn_directory_length(output);
    if (!p.folder.empty() && folder > 0) {
        std::string wanted = p.output.substr(0, folder - 1);
        if (wanted != made_folder) {
            if (const int error = vn_make_directories(wanted.c_str()))
                return formatted("cannot write '%s': %s", output, std::strerror(error));
            made_folder = std::move(wanted);
        }
    }
    const int error =
        vn_write_file(c.files, thread, output, data, bytes, c.inputs.data(), c.inputs.size());
    if (error == vn_refused_kept)
        return formatted("cannot write '%s': %s", output, "it is the input");
    if (error == ECANCELED) c.cancelled.fetch_add(1);
    if (error != 0) return formatted("cannot write '%s': %s", output, why_of(error));
    return {};
}

void convert_on_thread(void *context, int thread) {
    conversion &c = *static_cast<conversion *>(context);
    // A thread without memory leaves the pictures to the others; where
    // none has any, the run reports it once they have ended.
    auto *memory = static_cast<converter_memory *>(std::malloc(sizeof(converter_memory)));
    if (memory == nullptr) return;
    vn_pixel *row = vn_alloc_row(S512_WIDTH, sizeof(vn_pixel));
    vn_output *image = vn_open_memory();
    const std::size_t count = c.pictures->size();
    std::string made_folder; // the last folder this thread made
    for (;;) {
        const std::size_t k = c.next.fetch_add(1);
        if (k >= count || vn_caught_signal() != 0) break;
        const picture &p = (*c.pictures)[k];
        s512_picture read{};
        outcome &o = c.outcomes[k];
        o.report = convert_one(c, p, *memory, row, image, thread, read, made_folder);
        o.failed = !o.report.empty();
        if (o.failed)
            c.failures.fetch_add(1);
        else if (c.run->verbose && is_picture_format(c.run->format))
            o.report = "'" + p.input + "' -> '" + p.output + "'";
        else if (c.run->verbose)
            o.report = "'" + p.input + "' (" + s512_kind_name(read.info.kind) + ", " +
                       (read.info.palette == S512_STE ? "ste" : "st") + " palette) -> '" +
                       p.output + "'";
        o.done.store(true, std::memory_order_release);
        c.finished.fetch_add(1);
    }
    vn_free_memory(image);
    std::free(row);
    std::free(memory);
}

// Step 4: the reports and the progress line.
struct progress {
    bool shown = false; // the line is on the terminal
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void clear_progress(progress &line) {
    if (!line.shown) return;
    std::fputs("\r\x1b[K", stderr);
    line.shown = false;
}

void show_progress(progress &line, const conversion &c) {
    const std::size_t done = c.finished.load(), failed = c.failures.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - line.start).count();
    char text[160];
    std::snprintf(text, sizeof text, "\r%s: %lu of %lu pictures, %lu failed, %.0f a second\x1b[K",
                  vn_program_name(), static_cast<unsigned long>(done),
                  static_cast<unsigned long>(c.pictures->size()),
                  static_cast<unsigned long>(failed), seconds > 0 ? double(done) / seconds : 0.0);
    std::fputs(text, stderr);
    line.shown = true;
}

// Reports, in the pictures' order, those done since the last call.
void report_done(conversion &c, std::size_t &reported, progress &line) {
    const std::size_t count = c.pictures->size();
    while (reported < count && c.outcomes[reported].done.load(std::memory_order_acquire)) {
        const outcome &o = c.outcomes[reported++];
        if (o.report.empty() || (!o.failed && c.run->quiet)) continue;
        clear_progress(line);
        vn_warn("%s", o.report.c_str());
    }
}

} // namespace

void convert_pictures(const batch_run &run) {
    // A stop is noted from the start: one that comes while the pictures
    // are found and named ends the run as one later does, with its line.
    vn_watch_signals();
    const char separator = separator_of(run);
    std::vector<std::string> empty_folders;
    std::vector<picture> pictures = find_pictures(run, separator, empty_folders);
    for (const std::string &folder : empty_folders)
        vn_warn("no pictures found under '%s'", folder.c_str());
    if (pictures.empty()) std::exit(1);
    name_outputs(pictures, run.output_directory, separator, run.format);
    if (const int error = vn_make_directories(run.output_directory)) {
        vn_warn("cannot write '%s': %s", run.output_directory, std::strerror(error));
        std::exit(1);
    }

    const std::size_t count = pictures.size();
    conversion c;
    c.run = &run;
    c.pictures = &pictures;
    for (const picture &p : pictures)
        if (p.exists) c.inputs.push_back(p.id);
    std::sort(c.inputs.begin(), c.inputs.end());
    std::vector<outcome> outcomes(count);
    c.outcomes = outcomes.data();
    // No more threads than pictures, nor than the descriptors allow: a
    // writer holds at most descriptors_a_writer at once, and a few are
    // kept for this thread.
    constexpr int descriptors_a_writer = 4, descriptors_kept = 4;
    const int descriptor_threads = (vn_descriptor_room() - descriptors_kept) / descriptors_a_writer;
    // Nor than an address-space limit leaves room for: a thread's memory,
    // and a megabyte for its image and the libraries' own.
    const int memory_threads = vn_thread_room(sizeof(converter_memory) + (std::size_t(1) << 20));
    const int threads_wanted = int(std::min<std::size_t>(
        {std::size_t(run.jobs), count, std::size_t(std::max(descriptor_threads, 1)),
         std::size_t(std::max(memory_threads, 1))}));
    const int thread_count = threads_wanted > 0 ? threads_wanted : 1;
    c.files = vn_start_temporary_files(thread_count);
    c.set = fastest_instruction_set();

    const bool show = !run.quiet && count > 1 && vn_is_terminal(2);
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
    std::exit(empty_folders.empty() ? 0 : 1);
}
