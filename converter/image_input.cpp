// Images read to make pictures from, by the libraries made for each
// format: libpng's simplified reading (which turns every PNG into 8-bit
// sRGB with alpha), libjpeg-turbo, Netpbm's library; then fitted to the
// screen (image_fit.cpp).
#include "image_input.h"
#include "vornish.h"

#include <cstdio> // before jpeglib.h, which takes FILE as declared
#include <jpeglib.h>
// (After jpeglib.h, which it needs.)
#include <jerror.h>
#include <netpbm/pam.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <pthread.h>

namespace {

// An image read whole: RGBA, 8 bits a sample, row by row.
struct rgba_image {
    unsigned width = 0, height = 0;
    unsigned char *pixels = nullptr;
};

const char *allocate(rgba_image &image, unsigned width, unsigned height) {
    if (width == 0 || height == 0) return "image of no pixels";
    if (std::uint64_t(width) * height > most_image_pixels) return image_too_large;
    image.width = width;
    image.height = height;
    image.pixels = static_cast<unsigned char *>(std::malloc(std::size_t(width) * height * 4));
    return image.pixels == nullptr ? "out of memory" : nullptr;
}

const char *read_png(const unsigned char *data, std::size_t size, rgba_image &image,
                     char (&why)[200]) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    const auto failed = [&] {
        std::snprintf(why, sizeof why, "damaged PNG: %.150s", png.message);
        png_image_free(&png);
        return why;
    };
    if (png_image_begin_read_from_memory(&png, data, size) == 0) return failed();
    png.format = PNG_FORMAT_RGBA;
    // A PNG of 16 bits a sample that tells no colour space is sRGB, as
    // viewers take it (the library would take it as light).
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (const char *error = allocate(image, png.width, png.height)) {
        png_image_free(&png);
        return error;
    }
    if (png_image_finish_read(&png, nullptr, image.pixels, 0, nullptr) == 0) return failed();
    return nullptr;
}

struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jpeg_failed(j_common_ptr info) {
    auto *failure = reinterpret_cast<jpeg_failure *>(info->err);
    (*info->err->format_message)(info, failure->message);
    std::longjmp(failure->back, 1);
}

// The library goes on past damaged or missing data with a warning, making
// up what it lacks (grey to the end of a file cut short): those warnings
// refuse the image.  Others (bytes skipped between markers, an unknown
// version or colour transform, a bad colour profile, which is not read)
// leave the pixels as stored and are let pass.
extern "C" void jpeg_warned(j_common_ptr info, int level) {
    if (level >= 0) return; // traces, not warnings
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        jpeg_failed(info);
        break;
    default:
        break;
    }
}

const char *read_jpeg(const unsigned char *data, std::size_t size, rgba_image &image,
                      char (&why)[200]) {
    jpeg_decompress_struct jpeg;
    jpeg_failure failure;
    jpeg.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_failed;
    failure.manager.emit_message = jpeg_warned;
    unsigned char *volatile row = nullptr;
    if (setjmp(failure.back) != 0) {
        jpeg_destroy_decompress(&jpeg);
        std::free(row);
        std::snprintf(why, sizeof why, "damaged JPEG: %.150s", failure.message);
        return why;
    }
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, data, static_cast<unsigned long>(size));
    jpeg_read_header(&jpeg, TRUE);
    // A JPEG made for print holds inks, which the library gives as stored:
    // inverted, 255 for none, as Adobe's programs write them and readers
    // take them with or without Adobe's marker.  Each component of the
    // light is what its ink and the black leave of it.
    const bool inks = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    jpeg.out_color_space = inks ? JCS_CMYK : JCS_RGB;
    if (const char *error = allocate(image, jpeg.image_width, jpeg.image_height)) {
        jpeg_destroy_decompress(&jpeg);
        return error;
    }
    jpeg_start_decompress(&jpeg);
    const unsigned samples = inks ? 4 : 3;
    row = static_cast<unsigned char *>(std::malloc(std::size_t(jpeg.output_width) * samples));
    if (row == nullptr) {
        jpeg_destroy_decompress(&jpeg);
        return "out of memory";
    }
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW rows[1] = {row};
        const unsigned y = jpeg.output_scanline;
        jpeg_read_scanlines(&jpeg, rows, 1);
        unsigned char *out = image.pixels + std::size_t(y) * image.width * 4;
        for (unsigned x = 0; x < image.width; ++x) {
            if (inks) {
                const unsigned char *left = row + 4 * x;
                for (unsigned k = 0; k < 3; ++k)
                    out[4 * x + k] = static_cast<unsigned char>((left[k] * left[3] + 127u) / 255);
            } else {
                std::memcpy(out + 4 * x, row + 3 * x, 3);
            }
            out[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    std::free(row);
    return nullptr;
}

// Netpbm's library reports through one handler and one jump for the whole
// process: one image at a time.
pthread_mutex_t netpbm_lock = PTHREAD_MUTEX_INITIALIZER;
char netpbm_message[200];
extern "C" void netpbm_error(const char *message) {
    std::snprintf(netpbm_message, sizeof netpbm_message, "%s", message);
}
extern "C" void netpbm_quiet(const char *) {}

// Reads the image with netpbm_lock held.
const char *read_netpbm_held(const unsigned char *data, std::size_t size, rgba_image &image,
                             char (&why)[200]) {
    static bool initialised = false;
    if (!initialised) {
        pm_init("spuconv", 0);
        pm_setusererrormsgfn(netpbm_error);
        pm_setusermessagefn(netpbm_quiet);
        initialised = true;
    }
    std::FILE *stream = fmemopen(const_cast<unsigned char *>(data), size, "rb");
    if (stream == nullptr) return "out of memory";
    struct pam pam;
    tuple *volatile row = nullptr;
    std::jmp_buf back;
    jmp_buf *before = nullptr;
    pm_setjmpbufsave(&back, &before);
    if (setjmp(back) != 0) {
        pm_setjmpbuf(before);
        if (row != nullptr) pnm_freepamrow(row);
        std::fclose(stream);
        std::snprintf(why, sizeof why, "damaged Netpbm image: %.150s", netpbm_message);
        return why;
    }
    // (PAM_STRUCT_SIZE, the library's own macro, takes its offset through a
    // null pointer.)
    pnm_readpaminit(stream, &pam, int(offsetof(struct pam, tuple_type) + sizeof pam.tuple_type));
    const char *error = nullptr;
    if (pam.depth < 1 || pam.depth > 4)
        error = "Netpbm image of a depth not read";
    else
        error = allocate(image, unsigned(pam.width), unsigned(pam.height));
    if (error == nullptr) {
        row = pnm_allocpamrow(&pam);
        const bool gray = pam.depth <= 2, alpha = pam.depth == 2 || pam.depth == 4;
        const unsigned long maxval = pam.maxval;
        for (unsigned y = 0; y < image.height; ++y) {
            pnm_readpamrow(&pam, row);
            unsigned char *out = image.pixels + std::size_t(y) * image.width * 4;
            for (unsigned x = 0; x < image.width; ++x) {
                const auto sample = [&](unsigned plane) {
                    return static_cast<unsigned char>((row[x][plane] * 255 + maxval / 2) / maxval);
                };
                out[4 * x] = sample(0);
                out[4 * x + 1] = sample(gray ? 0 : 1);
                out[4 * x + 2] = sample(gray ? 0 : 2);
                out[4 * x + 3] = alpha ? sample(gray ? 1 : 3) : 255;
            }
        }
        pnm_freepamrow(row);
        row = nullptr;
    }
    pm_setjmpbuf(before);
    std::fclose(stream);
    return error;
}

const char *read_netpbm(const unsigned char *data, std::size_t size, rgba_image &image,
                        char (&why)[200]) {
    pthread_mutex_lock(&netpbm_lock);
    const char *error = read_netpbm_held(data, size, image, why);
    pthread_mutex_unlock(&netpbm_lock);
    return error;
}

} // namespace

const char *images_read() {
    return "PNG, JPEG and Netpbm";
}

bool is_image_name(const char *name) {
    for (const char *extension : {".png", ".jpg", ".jpeg", ".pbm", ".pgm", ".ppm", ".pnm", ".pam"})
        if (vn_has_extension(name, extension)) return true;
    return false;
}

const char *read_image(const unsigned char *data, std::size_t size, fit_mode fit,
                       unsigned char *pixels) {
    thread_local char why[200];
    rgba_image image;
    const char *error = nullptr;
    orientation turned = orientation::as_stored;
    if (is_png(data, size)) {
        error = read_png(data, size, image, why);
    } else if (is_jpeg(data, size)) {
        error = read_jpeg(data, size, image, why);
        turned = jpeg_orientation(data, size);
    } else {
        error = read_netpbm(data, size, image, why);
    }
    if (error == nullptr)
        error = fit_image(image.pixels, image.width, image.height, turned, fit, pixels);
    std::free(image.pixels);
    return error;
}
