// spuconv: converts an Atari Spectrum picture, uncompressed, compressed or
// smooshed, to a raw PPM or a PNG image.
#include "batch.h"
#include "image.h"
#include "making.h"
#include "vornish.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#endif

namespace {
const char *from = "auto";
const char *palette = "st";
const char *output_name = "-";
const char *to = nullptr;
const char *output_directory = nullptr;
const char *recursive = nullptr;
const char *jobs = nullptr;
const char *quiet = nullptr;
const char *verbose = nullptr;
const char *dither = "diffusion";
const char *effort = nullptr;
const char *all_entries = nullptr;
const char *fit = "contain";

// The choices of --from and --to: the library's kinds after "auto", and
// after the images written.
char from_choices[64] = "auto";
char to_choices[64] = "ppm|png";

void list_kinds() {
    for (int k = 0; k < S512_KINDS; ++k)
        for (char *choices : {from_choices, to_choices}) {
            std::strncat(choices, "|", sizeof from_choices - std::strlen(choices) - 1);
            std::strncat(choices, s512_kind_name(static_cast<s512_kind>(S512_SPU + k)),
                         sizeof from_choices - std::strlen(choices) - 1);
        }
}
} // namespace

extern const char vn_synopsis[] = "[options] [spufile | -d DIR FILE...]";
extern const char vn_version[] = SPUCONV_VERSION;
extern const vn_option vn_options[] = {
    {"from", '\0', from_choices, "KIND",
     "the kind to read: spu, spc, sps, or auto (the default) from its bytes", &from, false},
    {"palette", '\0', "st|ste|auto", "READING",
     "palette words as the st (3 bits, the default), the ste (4 bits), or auto", &palette, false},
    {"dither", '\0', "diffusion|none", "HOW",
     "making a picture: diffusion of each pixel's error (the default), or none", &dither, false},
    {"effort", '\0', nullptr, "N", "making a picture: 1 (fastest) to 9 (best); default 5", &effort,
     false},
    {"all-entries", '\0', nullptr, nullptr,
     "making an spu picture: all 48 colours a line, entries 0 and 15 too", &all_entries, false},
    {"fit", '\0', "contain|cover|stretch", "HOW",
     "making a picture: contain the image whole (the default), cover the screen, or stretch", &fit,
     false},
    {"output", 'o', nullptr, "FILE",
     "write to FILE, which appears only when complete; - is standard output", &output_name, false},
    {"to", '\0', to_choices, "FORMAT",
     "ppm, png, or a picture to make (default: by FILE's extension; png with -d)", &to, true},
    {"output-dir", 'd', nullptr, "DIR",
     "convert each FILE into DIR (made if missing), named after it", &output_directory, false},
    {"recursive", 'r', nullptr, nullptr,
     "with -d: convert the pictures (and images, making pictures) in FILE folders, subfolders too",
     &recursive, false},
    {"jobs", 'j', nullptr, "N", "with -d: convert N pictures at once (default: every processor)",
     &jobs, false},
    {"quiet", 'q', nullptr, nullptr, "with -d: report only failures", &quiet, false},
    {"verbose", 'v', nullptr, nullptr, "with -d: a line for each picture converted", &verbose,
     false},
    {},
};

namespace {

// The picture, read into the library's workspace, and the row its lines
// are resolved into: held until the process ends.
alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
vn_pixel *row = nullptr;
static_assert(S512_READ_SIZE_MAX <= vn_peek_limit,
              "the support layer looks ahead at a whole picture at the library's limit");

bool is(const char *value, const char *choice) {
    return std::strcmp(value, choice) == 0;
}

// The reading asked for: kind and palette.
s512_options reading_asked() {
    s512_options options{};
    options.kind = s512_kind_named(from); // "auto": none of them
    options.palette = is(palette, "ste")    ? S512_STE
                      : is(palette, "auto") ? S512_PALETTE_AUTO
                                            : S512_ST;
    return options;
}

// The format: --to's, else the output name's extension (.png, or a
// picture's kind), else PPM; a name that ends in an image format of
// another kind is refused.
output_format format_asked() {
    if (to != nullptr) return format_named(to);
    if (vn_has_extension(output_name, ".png")) return {image_type::png, S512_AUTO};
    if (const s512_kind kind = s512_kind_of_file(output_name); kind != S512_AUTO)
        return {image_type::ppm, kind};
    for (const char *other : {".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp"})
        if (vn_has_extension(output_name, other)) {
            char why[4200];
            std::snprintf(why, sizeof why,
                          "cannot write '%s': the formats written are PPM and PNG (.ppm, .png, "
                          "or --to=ppm|png)",
                          output_name);
            vn_fail_usage(why);
        }
    return {image_type::ppm, S512_AUTO};
}

// How pictures are made, as the options ask.
making making_asked(output_format format) {
    making how{};
    how.encoding.kind = format.picture;
    how.encoding.palette = is(palette, "ste") ? S512_STE : S512_ST;
    how.encoding.dither = is(dither, "none") ? S512_DITHER_NONE : S512_DITHER_DIFFUSION;
    how.encoding.all_entries = all_entries != nullptr ? 1 : 0;
    if (effort != nullptr) {
        if (std::strlen(effort) != 1 || effort[0] < '1' || effort[0] > '9') {
            char why[100];
            std::snprintf(why, sizeof why, "option '--effort' takes 1 to 9, not '%.20s'", effort);
            vn_fail_usage(why);
        }
        how.encoding.effort = effort[0] - '0';
    }
    if (how.encoding.all_entries != 0 && how.encoding.kind != S512_SPU)
        vn_fail_usage("--all-entries makes spu pictures: the packed kinds keep entry 15 black");
    if (how.encoding.palette == S512_STE && how.encoding.kind == S512_SPS)
        vn_fail_usage("--palette=ste makes spu or spc pictures: the smooshed kind has 3 bits");
    how.reading = reading_asked();
    how.fit = is(fit, "cover")     ? fit_mode::cover
              : is(fit, "stretch") ? fit_mode::stretch
                                   : fit_mode::contain;
    return how;
}

// Reports a Spectrum picture, read whole, that the kind to make cannot
// hold: its reading went well, so the report says what failed.
[[noreturn]] void fail_unfit(const char *name, const char *why) {
    const char *shown = name != nullptr ? name : "standard input";
    const std::size_t length = std::strlen(shown) + std::strlen(why) + 32;
    char *report = static_cast<char *>(std::malloc(length));
    if (report == nullptr) vn_fail("out of memory");
    std::snprintf(report, length,
                  name != nullptr ? "cannot repack '%s': %s" : "cannot repack %s: %s", shown, why);
    vn_fail(report);
}

// Makes a picture of the input, an image or a Spectrum picture, and writes
// it out.
[[noreturn]] void make_into_output(vn_input *input, const making &how) {
    std::size_t size = 0;
    unsigned char *data = vn_read_all(input, &size);
    static unsigned char made[S512_ENCODED_SIZE_MAX];
    std::size_t made_size = 0;
    const making_failure failed =
        make_picture(data, size, vn_input_name(input), how, made, &made_size);
    if (failed.unfit) fail_unfit(vn_input_name(input), failed.why);
    if (failed.why != nullptr) vn_fail_input(input, failed.why);
    std::free(data);
    vn_close(input);
    vn_output *output = vn_open_write(output_name);
    vn_write_bytes(output, made, made_size);
    vn_close(output);
    std::exit(0);
}

// Options that only making a picture takes, refused for an image.
void refuse_making_options() {
    if (effort != nullptr || all_entries != nullptr)
        vn_fail_usage("--effort and --all-entries go with making a picture (.spu, .spc, .sps)");
}

// -j's number of threads: 1 to most_jobs.
int jobs_asked() {
    constexpr int most_jobs = 1024;
    if (jobs == nullptr) return vn_processors();
    int number = 0;
    for (const char *digit = jobs; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || number > most_jobs) {
            number = 0;
            break;
        }
        number = number * 10 + (*digit - '0');
    }
    if (number < 1 || number > most_jobs) {
        char why[200];
        std::snprintf(why, sizeof why, "option '-j' takes a number from 1 to %d, not '%.20s'",
                      most_jobs, jobs);
        vn_fail_usage(why);
    }
    return number;
}

// Many pictures into a folder: the options checked before anything is read.
[[noreturn]] void convert_into_directory(int count, char **operands) {
    if (std::strcmp(output_name, "-") != 0)
        vn_fail_usage("-o and -d do not go together: -d names each output after its input");
    if (count == 0) vn_fail_usage("-d needs the pictures (FILE...) to convert");
    for (int k = 0; k < count; ++k)
        if (is(operands[k], "-"))
            vn_fail_usage("-d cannot name an output after standard input; convert it with -o");
    if (*output_directory == '\0') vn_fail_usage("-d needs a folder's name");
    batch_run run{};
    run.operands = operands;
    run.operand_count = count;
    run.output_directory = output_directory;
    run.recursive = recursive != nullptr;
    run.format = to != nullptr ? format_named(to) : output_format{image_type::png, S512_AUTO};
    if (!is_picture_format(run.format)) refuse_making_options();
    run.how = making_asked(run.format);
    run.reading = reading_asked();
    run.jobs = jobs_asked();
    run.quiet = quiet != nullptr;
    run.verbose = verbose != nullptr && !run.quiet;
    convert_pictures(run);
}

// Reads what the picture needs, and no more, into the workspace.
s512_picture read_picture(vn_input *input) {
    s512_options options = reading_asked();
    options.name = vn_input_name(input);
    s512_picture picture{};
    std::size_t available = 0;
    const unsigned char *data = vn_peek(input, image_signature_most, &available);
    if (options.kind == S512_AUTO)
        if (const char *why = not_a_picture(data, available)) vn_fail_input(input, why);
    for (;;) {
        const int result = s512_read(data, available, &options, &picture, workspace);
        if (result == 0) break;
        const std::size_t had = available;
        if (picture.info.wanted > had) data = vn_peek(input, picture.info.wanted, &available);
        if (available == had) vn_fail_input(input, s512_error_text(result));
    }
    vn_skip(input, picture.info.used);
    return picture;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Pictures and images are bytes: no newline or end-of-file translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _fmode = _O_BINARY;
    // Reports reach standard error as they are made, as on other systems:
    // Windows' C library buffers one that is not a console until the
    // process ends, so that a run's reports came only at its end (and a
    // run stopped from outside lost them).
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif
    list_kinds();
    vn_init(&argc, &argv);
    if (output_directory != nullptr) convert_into_directory(argc - 1, argv + 1);
    if (recursive != nullptr || jobs != nullptr)
        vn_fail_usage("-r and -j go with -d DIR, which converts many pictures");
    if (argc > 2) vn_fail_usage("more than one input; use -d DIR to convert several");
    // No picture named, and none coming: the usage, not a silent wait.
    if (argc == 1 && vn_is_terminal(0)) vn_usage(vn_synopsis);
    const output_format format = format_asked();
    if (is_picture_format(format)) {
        const making how = making_asked(format);
        make_into_output(vn_open_read(argc == 2 ? argv[1] : "-"), how);
    }
    refuse_making_options();
    vn_input *input = vn_open_read(argc == 2 ? argv[1] : "-");

    // Every page of the picture is written: one call maps its pages, which
    // fault by fault cost a twentieth of the whole run.
    vn_prefault(workspace, sizeof workspace);
    const s512_picture picture = read_picture(input);
    vn_close(input);

    vn_output *output = vn_open_write(output_name);
    row = vn_alloc_row(picture.width, sizeof(vn_pixel));
    write_image(workspace, picture, format.image, output, row, fastest_instruction_set());
    vn_close(output);
    return 0;
}
