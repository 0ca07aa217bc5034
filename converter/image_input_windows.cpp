// Images read to make pictures from on Windows, by the system's own
// decoders (the Windows Imaging Component): PNG and JPEG, each by its own
// decoder as its bytes tell, its first frame turned into 8-bit RGBA with
// straight alpha; then fitted to the screen (image_fit.cpp).  Windows has
// no Netpbm decoder, so those are told and refused.
#include "image_input.h"
#include "vornish.h"

#include <windows.h>
// (After windows.h, which it needs.)
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zlib.h>

namespace {

// Releases a COM object when it goes out of scope.
template <typename T> struct held {
    T *object = nullptr;
    held() = default;
    held(const held &) = delete;
    held &operator=(const held &) = delete;
    ~held() {
        if (object != nullptr) object->Release();
    }
    T **put() { return &object; }
    T *operator->() const { return object; }
};

// COM made ready on this thread for one image, and left as it was after.
struct com_on_thread {
    HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    com_on_thread() = default;
    com_on_thread(const com_on_thread &) = delete;
    com_on_thread &operator=(const com_on_thread &) = delete;
    ~com_on_thread() {
        if (SUCCEEDED(started)) CoUninitialize();
    }
    // A thread already in the other model (RPC_E_CHANGED_MODE) still
    // reaches the decoders, which are free-threaded.
    bool ready() const { return SUCCEEDED(started) || started == RPC_E_CHANGED_MODE; }
};

// What a PNG's chunks tell of its pixels.  Each chunk is its length (4
// bytes, most significant first), its type (4), its data and a CRC of type
// and data (4).  IHDR, which must come first: width and height (4 bytes
// each), bits a sample, colour type.  gAMA: the gamma its samples were
// encoded with, in 100,000ths (4 bytes); sRGB (1 byte, the rendering
// intent): they are sRGB, whatever gAMA says; sBIT (a byte a channel): the
// bits of each sample that were significant; tRNS: the transparency.
//
// Elsewhere libpng reads a PNG, and its reading of these is followed
// here, so that a PNG makes the same picture on every system (Windows'
// decoders give the samples as stored and take no notice of CRCs): a
// critical chunk (IHDR, PLTE, IDAT) whose CRC fails makes the image
// damaged, in libpng's words; of the others, only one whose CRC holds, of
// its length and before PLTE counts (tRNS after it), the first of each, a
// gamma from 16 to 625,000,000, an intent from 0 to 3, significant bits
// from 1 to the sample's (8 for a palette's).
struct png_header {
    std::uint32_t width = 0, height = 0;
    int depth = 8;
    std::uint32_t gamma = 0;      // 0: sRGB, or none told
    int significant = 0;          // of grey, or the most of red, green and blue; 0: none told
    bool opaque = false;          // a tRNS that libpng passes over: the pixels are opaque
    const char *damage = nullptr; // of IHDR or PLTE
    std::size_t data_at = 0;      // the first IDAT chunk, 0 where none was reached
};

std::uint32_t big_endian_word(const unsigned char *at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           at[3];
}

constexpr std::size_t png_signature_size = 8, png_chunk_head = 8, png_crc_size = 4;

// The length of the chunk at at, false where the data ends before its CRC.
bool png_chunk_length(const unsigned char *data, std::size_t size, std::size_t at,
                      std::uint32_t &length) {
    if (size - at < png_chunk_head + png_crc_size) return false;
    length = big_endian_word(data + at);
    return length <= size - at - png_chunk_head - png_crc_size;
}

// Whether the CRC after a chunk's type and its length bytes of data holds.
bool png_crc_holds(const unsigned char *type, std::uint32_t length) {
    return big_endian_word(type + 4 + length) == crc32(crc32(0L, nullptr, 0), type, 4 + length);
}

png_header png_header_of(const unsigned char *data, std::size_t size) {
    png_header header;
    bool seen_palette = false, seen_gamma = false, seen_srgb = false, seen_significant = false;
    int colour_type = 0;
    std::uint32_t length = 0;
    for (std::size_t at = png_signature_size; png_chunk_length(data, size, at, length);
         at += png_chunk_head + length + png_crc_size) {
        const unsigned char *type = data + at + 4, *body = type + 4;
        const auto is = [&](const char *name) { return std::memcmp(type, name, 4) == 0; };
        if (is("IDAT") || is("IEND")) {
            header.data_at = at;
            break;
        }
        const bool whole = png_crc_holds(type, length);
        if (!whole && (is("IHDR") || is("PLTE"))) {
            header.damage =
                is("IHDR") ? "damaged PNG: IHDR: CRC error" : "damaged PNG: PLTE: CRC error";
            break;
        }
        if (is("IHDR") && length >= 10) {
            header.width = big_endian_word(body);
            header.height = big_endian_word(body + 4);
            header.depth = body[8];
            colour_type = body[9];
        } else if (is("PLTE")) {
            seen_palette = true;
        } else if (is("tRNS") && !whole) {
            header.opaque = true;
        } else if (is("gAMA") && whole && length == 4 && !seen_palette && !seen_gamma) {
            const std::uint32_t gamma = big_endian_word(body);
            if (gamma >= 16 && gamma <= 625000000) {
                seen_gamma = true;
                if (!seen_srgb) header.gamma = gamma;
            }
        } else if (is("sRGB") && whole && length == 1 && body[0] <= 3 && !seen_palette &&
                   !seen_srgb) {
            seen_srgb = true;
            header.gamma = 0;
        } else if (is("sBIT") && whole && !seen_palette && !seen_significant) {
            // One a channel: grey or red, green, blue (a palette's too), alpha.
            constexpr int palette_type = 3, colour_bit = 2, alpha_bit = 4;
            const bool colour = (colour_type & colour_bit) != 0;
            const std::uint32_t channels =
                colour_type == palette_type ? 3
                                            : (colour ? 3 : 1) + ((colour_type & alpha_bit) != 0);
            const int most = colour_type == palette_type ? 8 : header.depth;
            bool valid = length == channels;
            for (std::uint32_t k = 0; valid && k < length; ++k)
                valid = body[k] != 0 && body[k] <= most;
            if (valid) {
                seen_significant = true;
                header.significant = colour ? std::max({body[0], body[1], body[2]}) : body[0];
            }
        }
    }
    return header;
}

// Whether an IDAT chunk from the first, at, fails its CRC (libpng reads
// them after the header, so an image too large is refused first).
bool png_data_damaged(const unsigned char *data, std::size_t size, std::size_t at) {
    std::uint32_t length = 0;
    for (; at != 0 && png_chunk_length(data, size, at, length) &&
           std::memcmp(data + at + 4, "IDAT", 4) == 0;
         at += png_chunk_head + length + png_crc_size)
        if (!png_crc_holds(data + at + 4, length)) return true;
    return false;
}

// How libpng brings a PNG's samples to 8 bits of sRGB (its screen gamma
// for that, 2.2), which a PNG read here is given, sample for sample.  A
// PNG whose gamma is told (neither sRGB nor near 1 / 2.2) is corrected:
// with 8 bits a sample, each v to round(255 (v / 255)^(1 / (2.2 gamma)));
// with 16, the samples' top bits (11, or those sBIT makes significant)
// each to the 8-bit value whose span of 16-bit samples, bounded at each
// half level, it falls in.  Otherwise 16 bits become 8 by rounding.
// Alpha is never corrected.  The tables are libpng's, in its
// fixed-point figures (gammas in 100,000ths), and its doubles.
// (libpng's tables of 16-bit samples look at their top 11 bits at most.)
constexpr int png_table_bits = 11;
struct png_samples {
    bool sixteen = false;
    bool corrected = false;
    int shift = 0; // of a 16-bit sample, to its row of table
    // A sample's 8-bit value, by its value (8 bits) or its top bits.
    unsigned char table[1 << png_table_bits]{};
};

constexpr std::int64_t png_unit = 100000, png_screen_gamma = 220000, png_threshold = 5000;

bool png_gamma_significant(std::int64_t gamma) {
    return gamma < png_unit - png_threshold || gamma > png_unit + png_threshold;
}

void make_png_samples(const png_header &header, png_samples &samples) {
    samples.sixteen = header.depth == 16;
    if (header.gamma == 0) return;
    // The file's gamma times the screen's: the correction's inverse.
    const auto product =
        std::int64_t(std::floor(double(header.gamma) * 1e-5 * double(png_screen_gamma) + 0.5));
    if (!png_gamma_significant(product)) return;
    if (!samples.sixteen) {
        const auto correction =
            std::int64_t(std::floor(1e15 / double(header.gamma) / double(png_screen_gamma) + 0.5));
        if (!png_gamma_significant(correction)) return;
        samples.corrected = true;
        for (int v = 0; v < 256; ++v)
            samples.table[v] = static_cast<unsigned char>(
                std::floor(255 * std::pow(v / 255.0, double(correction) * 1e-5) + 0.5));
        return;
    }
    samples.corrected = true;
    int shift = header.significant > 0 && header.significant < 16 ? 16 - header.significant : 0;
    shift = std::max(shift, 16 - png_table_bits);
    samples.shift = shift;
    const std::uint32_t most = (1u << (16 - shift)) - 1;
    std::uint32_t next = 0;
    for (int level = 0; level < 255 && next <= most; ++level) {
        const double half = double(level * 257 + 128);
        const auto bound16 =
            std::uint32_t(std::floor(65535 * std::pow(half / 65535, double(product) * 1e-5) + 0.5));
        const std::uint32_t bound = (bound16 * most + 32768) / 65535 + 1;
        for (; next < bound && next <= most; ++next)
            samples.table[next] = static_cast<unsigned char>(level);
    }
    for (; next <= most; ++next)
        samples.table[next] = 255;
}

// A 16-bit sample (alpha, or any uncorrected) to 8 bits, rounded as libpng does.
unsigned char png_scaled(std::uint16_t v) {
    return static_cast<unsigned char>((std::uint32_t(v) * 255 + 32895) >> 16);
}

// The channels of a decoder's pixels of 16 bits a sample (grey; red,
// green, blue; and alpha), 0 for any other format.
int sixteen_bit_channels(const WICPixelFormatGUID &format) {
    if (format == GUID_WICPixelFormat16bppGray) return 1;
    if (format == GUID_WICPixelFormat48bppRGB) return 3;
    if (format == GUID_WICPixelFormat64bppRGBA) return 4;
    return 0;
}

// The pixels of source, channels samples of 16 bits each (as
// sixteen_bit_channels tells), a row at a time, into 8-bit rgba.
HRESULT copy_sixteen_bits(IWICBitmapSource &source, int channels, UINT width, UINT height,
                          const png_samples &samples, unsigned char *rgba) {
    const UINT row_bytes = width * UINT(channels) * 2;
    auto *row = static_cast<std::uint16_t *>(std::malloc(row_bytes));
    if (row == nullptr) return E_OUTOFMEMORY;
    const auto colour = [&](std::uint16_t v) {
        return samples.corrected ? samples.table[v >> samples.shift] : png_scaled(v);
    };
    HRESULT result = S_OK;
    for (UINT y = 0; y < height; ++y) {
        const WICRect line{0, INT(y), INT(width), 1};
        result = source.CopyPixels(&line, row_bytes, row_bytes, reinterpret_cast<BYTE *>(row));
        if (FAILED(result)) break;
        unsigned char *out = rgba + std::size_t(y) * width * 4;
        for (UINT x = 0; x < width; ++x, out += 4) {
            const std::uint16_t *in = row + std::size_t(x) * unsigned(channels);
            out[0] = colour(in[0]);
            out[1] = channels == 1 ? out[0] : colour(in[1]);
            out[2] = channels == 1 ? out[0] : colour(in[2]);
            out[3] = channels == 4 ? png_scaled(in[3]) : 255;
        }
    }
    std::free(row);
    return result;
}

const char *failed(const char *format, HRESULT result, char (&why)[200]) {
    std::snprintf(why, sizeof why, "damaged %s: the Windows Imaging Component says 0x%08lX", format,
                  static_cast<unsigned long>(result));
    return why;
}

} // namespace

const char *images_read() {
    return "PNG and JPEG";
}

bool is_image_name(const char *name) {
    for (const char *extension : {".png", ".jpg", ".jpeg"})
        if (vn_has_extension(name, extension)) return true;
    return false;
}

const char *read_image(const unsigned char *data, std::size_t size, fit_mode fit,
                       unsigned char *pixels) {
    thread_local char why[200];
    if (is_netpbm(data, size))
        return "Netpbm images are not read by the Windows program: convert them to PNG";
    const bool png = is_png(data, size);
    const char *format = png ? "PNG" : "JPEG";
    if (size > MAXDWORD) return "image too large: more than 4 GB";
    // Some decoders take the memory of the whole image as they open it: a
    // PNG too large is refused from its header, before.
    const png_header header = png ? png_header_of(data, size) : png_header{};
    if (header.damage != nullptr) return header.damage;
    if (std::uint64_t(header.width) * header.height > most_image_pixels) return image_too_large;
    if (png && png_data_damaged(data, size, header.data_at)) return "damaged PNG: IDAT: CRC error";
    png_samples samples;
    make_png_samples(header, samples);
    const com_on_thread com;
    if (!com.ready()) return "the Windows Imaging Component cannot be started";
    held<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(factory.put()));
    if (FAILED(result)) return "the Windows Imaging Component cannot be started";
    held<IWICStream> stream;
    result = factory->CreateStream(stream.put());
    if (SUCCEEDED(result))
        result = stream->InitializeFromMemory(const_cast<BYTE *>(data), static_cast<DWORD>(size));
    if (FAILED(result)) return "out of memory";
    // The decoder the bytes asked for, not whichever one claims them.
    held<IWICBitmapDecoder> decoder;
    result = factory->CreateDecoder(png ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg,
                                    nullptr, decoder.put());
    if (FAILED(result)) return "the Windows Imaging Component has no decoder for it";
    result = decoder->Initialize(stream.object, WICDecodeMetadataCacheOnDemand);
    held<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.put());
    UINT width = 0, height = 0;
    if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
    if (FAILED(result)) return failed(format, result, why);
    if (width == 0 || height == 0) return "image of no pixels";
    if (std::uint64_t(width) * height > most_image_pixels) return image_too_large;
    // 16 bits a sample are taken as the decoder gives them and brought to
    // 8 here, as libpng brings them (a conversion of the system's may drop
    // the low byte); any other pixels are converted to 8-bit RGBA.
    WICPixelFormatGUID source_format{};
    if (SUCCEEDED(result)) result = frame->GetPixelFormat(&source_format);
    int channels = samples.sixteen ? sixteen_bit_channels(source_format) : 0;
    held<IWICFormatConverter> converter;
    if (SUCCEEDED(result) && channels == 0) {
        result = factory->CreateFormatConverter(converter.put());
        if (SUCCEEDED(result))
            result = converter->Initialize(
                frame.object,
                samples.sixteen ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppRGBA,
                WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
        if (samples.sixteen) channels = 4;
    }
    if (FAILED(result)) return failed(format, result, why);
    IWICBitmapSource &source = converter.object != nullptr
                                   ? static_cast<IWICBitmapSource &>(*converter.object)
                                   : static_cast<IWICBitmapSource &>(*frame.object);
    // At most 2^28 pixels of 4 bytes: the size fits the 32 bits it is given in.
    const std::size_t bytes = std::size_t(width) * height * 4;
    auto *rgba = static_cast<unsigned char *>(std::malloc(bytes));
    if (rgba == nullptr) return "out of memory";
    if (samples.sixteen)
        result = copy_sixteen_bits(source, channels, width, height, samples, rgba);
    else
        result = source.CopyPixels(nullptr, width * 4, static_cast<UINT>(bytes), rgba);
    if (SUCCEEDED(result) && samples.corrected && !samples.sixteen)
        for (std::size_t k = 0; k < bytes; ++k)
            if (k % 4 != 3) rgba[k] = samples.table[rgba[k]];
    if (SUCCEEDED(result) && header.opaque)
        for (std::size_t k = 3; k < bytes; k += 4)
            rgba[k] = 255;
    const char *error =
        FAILED(result)
            ? failed(format, result, why)
            : fit_image(rgba, width, height,
                        png ? orientation::as_stored : jpeg_orientation(data, size), fit, pixels);
    std::free(rgba);
    return error;
}
