/* libspectrum512: decodes the Atari ST's Spectrum 512 pictures.
 *
 * A Spectrum picture is 320 x 200 pixels; every scan line after the first
 * shows 48 colours of its own, out of the ST's 512 (3 bits a component) or
 * the STE's 4096 (4 bits).  Three kinds of file hold one:
 *
 *   S512_SPU  uncompressed (.SPU), 51,104 bytes
 *   S512_SPC  compressed (.SPC), "SP\0\0", two lengths, run-length codes
 *   S512_SPS  smooshed (.SPS), the same container, other codes
 *
 * Decoding is pure: bytes in memory in, pixels or an error code out.  The
 * library prints nothing, never ends the process, keeps no mutable global
 * state (several threads may decode at once) and allocates nothing that it
 * does not free before returning.
 *
 * Reading from a stream: call s512_decode with the bytes read so far (none
 * at first).  Where it fails and info->wanted is more than it was given,
 * read until that many bytes are there in all, or the input ends, and call
 * it again; a failure with no more to read is the picture's.  That reads
 * exactly the bytes the picture needs; info->used says how many belong to
 * it, so that a reader sharing the stream can go on after them.
 */
#ifndef SPECTRUM512_H
#define SPECTRUM512_H

#include <stddef.h>

/* What the shared library exports: these functions alone.  Callers need
   define nothing, for the shared library or the static one. */
#if defined(SPECTRUM512_BUILDING) && defined(_WIN32)
#define S512_API __declspec(dllexport)
#elif defined(SPECTRUM512_BUILDING) && defined(__GNUC__)
#define S512_API __attribute__((visibility("default")))
#else
#define S512_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define S512_WIDTH 320
#define S512_HEIGHT 200
/* Bytes of pixels that s512_decode writes: 3 a pixel. */
#define S512_PIXELS_SIZE (S512_WIDTH * S512_HEIGHT * 3)
/* The bytes of an uncompressed picture; of a packed one, 12 + L1 + L2. */
#define S512_SPU_SIZE 51104

enum s512_kind { S512_AUTO = 0, S512_SPU = 1, S512_SPC = 2, S512_SPS = 3 };
enum s512_palette { S512_ST = 0, S512_STE = 1, S512_PALETTE_AUTO = 2 };

/* Which of the library's codes decodes: the fastest this processor runs,
   or one of the others, which give the same pixels (for tests, and for
   measuring one against another). */
enum s512_code {
    S512_CODE_FASTEST = 0,
    S512_CODE_PLAIN = 1,
    S512_CODE_SSE2 = 2,
    S512_CODE_AVX2 = 3
};

/* The codes s512_decode returns: 0, or one of these. */
enum s512_error {
    S512_E_TRUNCATED = -1,      /* "unexpected end of file" */
    S512_E_BITMAP_SHORT = -2,   /* "packed bitmap ends early" */
    S512_E_BITMAP_OVERRUN = -3, /* "packed bitmap runs past its length" */
    S512_E_PALETTES_SHORT = -4, /* "packed palettes end early" */
    S512_E_NOT_PACKED = -5,     /* "not a compressed or smooshed picture" */
    S512_E_LENGTHS = -6,        /* "packed lengths too large" */
    S512_E_ARGUMENT = -7,       /* "invalid argument" */
    S512_E_NO_MEMORY = -8,      /* "out of memory" */
    S512_E_CODE = -9,           /* "code not run by this processor" */
    S512_E_NOT_PICTURE = -10,   /* "not a Spectrum 512 picture": shorter than any picture
                                   and without the packed kinds' signature */
    S512_E_UNFIT = -11          /* "the picture's colours do not fit that kind": its
                                   palette words cannot all be stored exactly */
};

struct s512_options {          /* all zero: the program's defaults */
    enum s512_kind kind;       /* S512_AUTO: told from the bytes, as the program does */
    enum s512_palette palette; /* S512_ST, S512_STE or S512_PALETTE_AUTO */
    int eight_bit;             /* 0: samples 0..maxval; 1: round(255 v / maxval) */
    const char *name;          /* the file's name or NULL: breaks the packed kinds' tie, and
                                  a name ending in .spc or .sps (any case) makes a damaged
                                  packed picture damaged rather than an uncompressed one */
    enum s512_code code;       /* S512_CODE_FASTEST, or the code to decode with */
};

struct s512_info {
    enum s512_kind kind;       /* the kind that was read */
    enum s512_palette palette; /* S512_ST or S512_STE: the reading used */
    unsigned maxval;           /* 7 or 15 */
    size_t used;               /* bytes of data that belong to the picture */
    size_t wanted;             /* after a failure: the bytes in all that the reading
                                  wants to see; more than size: more input may decode */
};

/* Decodes the picture in data[0, size) into pixels: S512_WIDTH * S512_HEIGHT
   pixels, row by row, each red, green, blue, one byte a sample.  Returns 0,
   or a negative S512_E_... code and leaves pixels unspecified.  options and
   info may be NULL. */
S512_API int s512_decode(const void *data, size_t size, const struct s512_options *options,
                         struct s512_info *info, unsigned char *pixels);

/* The text of a code, exactly the words the program reports for it
   ("unexpected end of file", "packed bitmap ends early", ...); "unknown
   error" for a code that is none of them, "success" for 0. */
S512_API const char *s512_error_text(int code);

/* Whether this processor runs that code (S512_CODE_FASTEST: always). */
S512_API int s512_code_runs(enum s512_code code);

/* The library's version, as "1.2.0". */
S512_API const char *s512_version(void);

/* Making pictures. */
enum s512_dither { S512_DITHER_DIFFUSION = 0, S512_DITHER_NONE = 1 };

struct s512_encode_options {   /* all zero: an uncompressed ST picture, dithered, default effort */
    enum s512_kind kind;       /* S512_SPU (S512_AUTO means S512_SPU), S512_SPC or S512_SPS */
    enum s512_palette palette; /* S512_ST: 3 bits a component; S512_STE: 4 (SPU and SPC only) */
    enum s512_dither dither;
    int effort;          /* 0: the default; 1 (fastest) to 9 (best) */
    int all_entries;     /* 0: entries 0 and 15 black, as on the Atari; 1: all 48 (SPU only) */
    enum s512_code code; /* as for decoding; every code writes the same bytes */
};

/* The most bytes s512_encode or s512_repack writes, for any kind. */
#define S512_ENCODED_SIZE_MAX 51206

/* Makes a picture of 320 x 200 RGB pixels, 8 bits a sample, row by row (line 0 is
   black in every Spectrum picture, whatever the image has there), into out, at most
   capacity bytes (S512_ENCODED_SIZE_MAX always suffice); its length goes to size.
   Returns 0 or a negative S512_E_ code.  options may be NULL. */
S512_API int s512_encode(const unsigned char *pixels, const struct s512_encode_options *options,
                         void *out, size_t capacity, size_t *size);

/* The same picture in another kind, exactly: the same bit planes and palette words
   (line 0, never shown, is not kept), read from data as s512_decode reads it, into
   out; its length goes to written.  S512_E_UNFIT where that kind cannot hold them. */
S512_API int s512_repack(const void *data, size_t size, const struct s512_options *reading,
                         enum s512_kind kind, void *out, size_t capacity, size_t *written);

/* Decoding into memory the caller keeps, a line at a time: s512_read reads
   the picture into a workspace of S512_WORKSPACE_SIZE bytes, aligned as
   malloc's memory is; s512_read_lines then writes any of its lines, as
   often as wanted, in the layout asked for.  Nothing is allocated, and a
   workspace is the only state: threads that each have their own may read
   at once.  A picture is read from at most S512_READ_SIZE_MAX bytes. */
#define S512_WORKSPACE_SIZE 166400
#define S512_READ_SIZE_MAX 131084

/* How s512_read_lines writes a pixel. */
enum s512_layout {
    S512_LAYOUT_RGB = 0,       /* red, green, blue: a byte each, scaled as options->eight_bit
                                  asked */
    S512_LAYOUT_RGBA = 1,      /* the same and 255 (opaque): a canvas's ImageData */
    S512_LAYOUT_COMPONENTS = 2 /* the picture's own samples, 0 to maxval: red, green, blue,
                                  an unsigned 32-bit number each (eight_bit plays no part;
                                  pixels and stride a multiple of 4) */
};

/* What s512_read tells of a picture. */
struct s512_picture {
    struct s512_info info; /* as s512_decode fills it */
    int width;             /* S512_WIDTH */
    int height;            /* S512_HEIGHT */
};

/* Reads the picture in data[0, size) as s512_decode does (options may be
   NULL) into workspace, and fills picture (which may be NULL) as far as
   s512_decode fills info, wanted included.  Returns 0 or an S512_E_ code. */
S512_API int s512_read(const void *data, size_t size, const struct s512_options *options,
                       struct s512_picture *picture, void *workspace);

/* Writes count lines from line first on, of the picture s512_read last read
   into workspace, to pixels: line first + k at pixels + k * stride, each
   pixel as layout says, with the code the reading's options chose.
   S512_E_ARGUMENT where the lines are not all in the picture, stride is
   shorter than a line, or no picture was read into workspace. */
S512_API int s512_read_lines(const void *workspace, int first, int count, enum s512_layout layout,
                             void *pixels, size_t stride);

/* The kinds, S512_SPU to S512_SPS (S512_KINDS of them): the name of each,
   as "spu", which is also its files' extension after the dot, and its MIME
   type; NULL for anything else. */
#define S512_KINDS 3
S512_API const char *s512_kind_name(enum s512_kind kind);
S512_API const char *s512_kind_mime_type(enum s512_kind kind);

/* The kind of that name (as "spc"); S512_AUTO for none. */
S512_API enum s512_kind s512_kind_named(const char *name);

/* The kind that a file's name (as "x/Picture.SPC") names by its extension,
   in any case; S512_AUTO for none. */
S512_API enum s512_kind s512_kind_of_file(const char *file_name);

#ifdef __cplusplus
}
#endif

#endif
