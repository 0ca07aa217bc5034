/* A C program of the library's users: built against an installed prefix
 * (by pkg-config, or by CMake's find_package), it decodes every example and
 * checks the pixels against its own plain decoding of the uncompressed
 * pictures, and the reports of damaged ones.
 *
 *   decode_examples EXAMPLES_DIR
 */
#include <spectrum512.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char bytes[200000];
static unsigned char pixels[S512_PIXELS_SIZE];
static unsigned char expected[S512_PIXELS_SIZE];
static int failures;

static size_t read_example(const char *folder, const char *name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE *stream = fopen(path, "rb");
    if (stream == NULL) {
        fprintf(stderr, "cannot open %s\n", path);
        exit(2);
    }
    const size_t size = fread(bytes, 1, sizeof bytes, stream);
    fclose(stream);
    return size;
}

static unsigned word_at(size_t offset) {
    return (unsigned)bytes[offset] << 8 | bytes[offset + 1];
}

/* The uncompressed picture in bytes, column by column, as the ST shows it. */
static void decode_plainly(void) {
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            int index = 0;
            for (int plane = 0; plane < 4; ++plane)
                if (word_at((size_t)(y * 80 + x / 16 * 4 + plane) * 2) >> (15 - x % 16) & 1)
                    index |= 1 << plane;
            const int left = index % 2 == 0 ? 10 * index + 1 : 10 * index - 5;
            const int slot = index + (x >= left ? 16 : 0) + (x >= left + 160 ? 16 : 0);
            const unsigned colour = y == 0 ? 0 : word_at(32000 + (size_t)((y - 1) * 48 + slot) * 2);
            unsigned char *pixel = expected + (size_t)(y * 320 + x) * 3;
            pixel[0] = (unsigned char)(colour >> 8 & 7);
            pixel[1] = (unsigned char)(colour >> 4 & 7);
            pixel[2] = (unsigned char)(colour & 7);
        }
}

static void check(int holds, const char *what, const char *name) {
    if (!holds) {
        fprintf(stderr, "FAIL: %s: %s\n", name, what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: decode_examples EXAMPLES_DIR\n");
        return 2;
    }
    const struct {
        const char *name, *original;
        enum s512_kind kind;
    } examples[] = {
        {"demo.spu", "demo.spu", S512_SPU},
        {"family.spu", "family.spu", S512_SPU},
        {"family.spc", "family.spu", S512_SPC},
        {"family.sps", "family.spu", S512_SPS},
        {"family-planes.sps", "family.spu", S512_SPS},
    };
    for (size_t i = 0; i < sizeof examples / sizeof examples[0]; ++i) {
        read_example(argv[1], examples[i].original);
        decode_plainly();
        const size_t size = read_example(argv[1], examples[i].name);
        struct s512_info info;
        memset(&info, 0, sizeof info);
        const int result = s512_decode(bytes, size, NULL, &info, pixels);
        check(result == 0, s512_error_text(result), examples[i].name);
        check(info.kind == examples[i].kind, "the kind read", examples[i].name);
        check(info.maxval == 7 && info.palette == S512_ST, "the palette reading", examples[i].name);
        check(info.used == size, "the bytes used", examples[i].name);
        check(memcmp(pixels, expected, sizeof pixels) == 0, "the pixels", examples[i].name);

        /* Cut short: the program's words for it, and what more to read. */
        const int cut = s512_decode(bytes, size - 1, NULL, &info, pixels);
        check(cut == S512_E_TRUNCATED, "a short picture decodes", examples[i].name);
        check(strcmp(s512_error_text(cut), "unexpected end of file") == 0, "the short report",
              examples[i].name);
        check(info.wanted == size, "what a short picture wants", examples[i].name);
    }

    /* A compressed picture whose bitmap ends before its 31,840 bytes. */
    size_t size = read_example(argv[1], "family.spc");
    memset(bytes + 12, 0x00, 2); /* literal records of one byte each, all through L1 */
    for (size_t at = 12; at < 12 + 29756; at += 2)
        bytes[at] = 0x00;
    struct s512_options options;
    memset(&options, 0, sizeof options);
    options.kind = S512_SPC;
    const int damaged = s512_decode(bytes, size, &options, NULL, pixels);
    check(damaged == S512_E_BITMAP_SHORT, "a damaged bitmap decodes", "family.spc");
    check(strcmp(s512_error_text(damaged), "packed bitmap ends early") == 0, "the damage report",
          "family.spc");
    check(strcmp(s512_version(), SPECTRUM512_EXPECTED_VERSION) == 0, "the version", "library");

    /* Made again from its pixels as a compressed picture, which repacked
       into an uncompressed one shows the same pixels. */
    size = read_example(argv[1], "family.spu");
    options.kind = S512_AUTO;
    options.eight_bit = 1;
    check(s512_decode(bytes, size, &options, NULL, expected) == 0, "the picture", "family.spu");
    static unsigned char made[S512_ENCODED_SIZE_MAX], repacked[S512_ENCODED_SIZE_MAX];
    struct s512_encode_options encoding;
    memset(&encoding, 0, sizeof encoding);
    encoding.kind = S512_SPC;
    size_t made_size = 0, repacked_size = 0;
    check(s512_encode(expected, &encoding, made, sizeof made, &made_size) == 0, "encoding",
          "family.spu");
    check(s512_repack(made, made_size, NULL, S512_SPU, repacked, sizeof repacked, &repacked_size) ==
                  0 &&
              repacked_size == S512_SPU_SIZE,
          "repacking", "family.spu");
    check(s512_decode(made, made_size, &options, NULL, expected) == 0, "the picture made",
          "family.spu");
    check(s512_decode(repacked, repacked_size, &options, NULL, pixels) == 0 &&
              memcmp(pixels, expected, sizeof pixels) == 0,
          "the pixels repacked", "family.spu");

    /* The picture made, read a line at a time into memory of the caller's:
       its RGBA rows are its pixels and an opaque alpha. */
    void *workspace = malloc(S512_WORKSPACE_SIZE);
    static unsigned char rgba[S512_WIDTH * 4];
    struct s512_picture picture;
    int rows_right = workspace != NULL &&
                     s512_read(made, made_size, &options, &picture, workspace) == 0 &&
                     picture.width == S512_WIDTH && picture.height == S512_HEIGHT &&
                     picture.info.kind == S512_SPC;
    for (int y = 0; rows_right && y < S512_HEIGHT; ++y) {
        rows_right = s512_read_lines(workspace, y, 1, S512_LAYOUT_RGBA, rgba, sizeof rgba) == 0;
        for (int x = 0; rows_right && x < S512_WIDTH; ++x)
            rows_right = memcmp(rgba + 4 * x, expected + 3 * (S512_WIDTH * y + x), 3) == 0 &&
                         rgba[4 * x + 3] == 255;
    }
    check(rows_right, "the lines read", "family.spu");
    /* An integer that is no layout or kind, as C lets a caller pass. */
    check(s512_read_lines(workspace, 0, 1, (enum s512_layout)7, rgba, sizeof rgba) ==
              S512_E_ARGUMENT,
          "no such layout", "library");
    free(workspace);
    check(strcmp(s512_kind_name(S512_SPC), "spc") == 0 &&
              strcmp(s512_kind_mime_type(S512_SPU), "image/x-spectrum512") == 0 &&
              s512_kind_of_file("x/Y.SPS") == S512_SPS && s512_kind_named("spu") == S512_SPU,
          "the kinds", "library");
    check(s512_kind_name((enum s512_kind)4) == NULL &&
              s512_kind_mime_type((enum s512_kind) - 1) == NULL,
          "no kind", "library");

    printf("%s: %d failed\n", failures == 0 ? "passed" : "failed", failures);
    return failures == 0 ? 0 : 1;
}
