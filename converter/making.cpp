// Making a Spectrum picture of an input, told from its bytes: a PNG, JPEG
// or Netpbm image is fitted to the screen and encoded; images of other
// formats are refused by their signatures; anything else is read as a
// Spectrum picture and repacked, its words kept exactly.  Where a picture
// is to be shown as an image, an image is refused by the same signatures
// (an uncompressed picture has none: any file long enough reads as one).
#include "making.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The signatures of image formats that are not read.
const char *other_format(const unsigned char *data, std::size_t size) {
    const auto starts = [&](const char *bytes, std::size_t length) {
        return size >= length && std::memcmp(data, bytes, length) == 0;
    };
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF";
    // The ISO media file of a still image (a phone's HEIF photo, an AVIF):
    // a box of the file's type first, then its major brand.
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0) {
        const unsigned char *brand = data + 8;
        for (const char *avif : {"avif", "avis"})
            if (std::memcmp(brand, avif, 4) == 0) return "AVIF";
        for (const char *heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (std::memcmp(brand, heif, 4) == 0) return "HEIF";
    }
    // (JPEG XL's container; its bare codestream's two bytes could begin a
    // picture's first line.)
    if (starts("\0\0\0\x0CJXL \r\n\x87\n", 12)) return "JPEG XL";
    if (starts("8BPS\0\x01", 6) || starts("8BPS\0\x02", 6)) return "Photoshop";
    if (starts("qoif", 4)) return "QOI";
    if (starts("gimp xcf ", 9)) return "GIMP XCF";
    if (starts("\0\0\0\x0CjP  \r\n\x87\n", 12)) return "JPEG 2000";
    if (starts("\x76\x2F\x31\x01", 4)) return "OpenEXR";
    // An IFF picture of the Amiga's and the ST's paint programs.
    if (size >= 12 && starts("FORM", 4) &&
        (std::memcmp(data + 8, "ILBM", 4) == 0 || std::memcmp(data + 8, "PBM ", 4) == 0))
        return "IFF";
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF";
    if (size >= 12 && starts("RIFF", 4) && std::memcmp(data + 8, "WEBP", 4) == 0) return "WebP";
    // A bitmap file's header, then the length of the next one, of a size
    // that one of its versions has.
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
               std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
    };
    static_assert(image_signature_most >= 18);
    if (starts("BM", 2) && size >= 18) {
        const std::uint32_t header = le32(14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 ||
            header == 124)
            return "BMP";
    }
    return nullptr;
}

// "a" or "an", as a format's name is said.
const char *article_of(const char *format) {
    return std::strchr("AEIOU", format[0]) != nullptr ? "an" : "a";
}

} // namespace

const char *not_a_picture(const unsigned char *data, std::size_t size) {
    thread_local char why[160];
    if (const char *format = other_format(data, size))
        std::snprintf(why, sizeof why, "%s %s image, not a Spectrum 512 picture",
                      article_of(format), format);
    else if (is_image(data, size))
        std::snprintf(why, sizeof why,
                      "a %s image, not a Spectrum 512 picture (to make a picture of it, write "
                      ".spu, .spc or .sps)",
                      is_png(data, size)    ? "PNG"
                      : is_jpeg(data, size) ? "JPEG"
                                            : "Netpbm");
    else
        return nullptr;
    return why;
}

making_failure make_picture(const unsigned char *data, std::size_t size, const char *name,
                            const making &how, unsigned char *out, std::size_t *made) {
    *made = 0;
    if (const char *format = other_format(data, size)) {
        thread_local char why[100];
        std::snprintf(why, sizeof why, "%s %s image: the images read are %s", article_of(format),
                      format, images_read());
        return {why, false};
    }
    if (is_image(data, size)) {
        auto *pixels = static_cast<unsigned char *>(std::malloc(S512_PIXELS_SIZE));
        if (pixels == nullptr) return {"out of memory", false};
        const char *error = read_image(data, size, how.fit, pixels);
        int result = 0;
        if (error == nullptr)
            result = s512_encode(pixels, &how.encoding, out, S512_ENCODED_SIZE_MAX, made);
        std::free(pixels);
        return {error != nullptr ? error : result != 0 ? s512_error_text(result) : nullptr, false};
    }
    s512_options reading = how.reading;
    reading.name = name;
    const s512_kind kind = how.encoding.kind == S512_AUTO ? S512_SPU : how.encoding.kind;
    const int result = s512_repack(data, size, &reading, kind, out, S512_ENCODED_SIZE_MAX, made);
    const bool unfit = result == S512_E_UNFIT;
    // The library's words say "that kind"; here the kind, and what it keeps,
    // can be named.
    if (unfit && kind == S512_SPC)
        return {"the picture's colours do not fit a compressed picture, whose entry 15 is black",
                unfit};
    if (unfit && kind == S512_SPS)
        return {"the picture's colours do not fit a smooshed picture, whose entries 0 and 15 are "
                "black and colours of 3 bits",
                unfit};
    return {result != 0 ? s512_error_text(result) : nullptr, unfit};
}
