// PNG output on Windows, through the system's own encoder: the Windows
// Imaging Component (WIC), part of every Windows since Vista, so that the
// program stays one file with no library of its own for PNG.
//
// The image is the one libpng writes elsewhere (see png.cpp): indexed when
// it has at most 256 colours, at as few bits an index as they need, else
// RGB at 8 bits a sample.  WIC writes IHDR, PLTE, IDAT and IEND; it has no
// way to write sBIT, so that chunk (3 bytes: the bits of red, green and
// blue) is put in after IHDR here, where PNG wants it:
//
//   offset  size  content
//   0       8     signature 89 50 4E 47 0D 0A 1A 0A
//   8       25    IHDR: length 13, "IHDR", 13 bytes, CRC
//   33      15    sBIT: length 3, "sBIT", 3 bytes, CRC of type and data
//   48      ...   the chunks WIC wrote after IHDR
//
// Every length and CRC is big-endian; the CRC is zlib's CRC-32.
#include "png_palette.h"
#include "vornish.h"
#include "vornish_internal.h"

#include <wincodec.h>
#include <windows.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t png_signature_size = 8;
constexpr std::size_t ihdr_chunk_size = 4 + 4 + 13 + 4;
constexpr std::size_t sbit_chunk_size = 4 + 4 + 3 + 4;

IWICImagingFactory *factory = nullptr;
IStream *memory = nullptr;
IWICBitmapEncoder *encoder = nullptr;
IWICBitmapFrameEncode *frame = nullptr;
unsigned char *packed_row = nullptr;
bool indexed = false;
int index_bits = 8;
int significant_bits = 0;
UINT row_stride = 0;

void check(HRESULT result, const char *what) {
    if (FAILED(result)) vn_fail(what);
}

const WICPixelFormatGUID &indexed_format(int bits) {
    return bits == 1   ? GUID_WICPixelFormat1bppIndexed
           : bits == 2 ? GUID_WICPixelFormat2bppIndexed
           : bits == 4 ? GUID_WICPixelFormat4bppIndexed
                       : GUID_WICPixelFormat8bppIndexed;
}

void put_be32(unsigned char *at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

} // namespace

void vn_write_png_header(std::FILE *, int columns, int rows, std::uint32_t maxval) {
    if (columns <= 0 || rows <= 0 || maxval == 0 || maxval > 255)
        vn_fail("cannot write a PNG image of that size or maxval");
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "cannot start COM");
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void **>(&factory)),
          "cannot start the Windows Imaging Component");
    check(CreateStreamOnHGlobal(nullptr, TRUE, &memory), "out of memory");
    check(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder),
          "no PNG encoder in the Windows Imaging Component");
    check(encoder->Initialize(memory, WICBitmapEncoderNoCache), "cannot start the PNG encoder");
    IPropertyBag2 *options = nullptr;
    check(encoder->CreateNewFrame(&frame, &options), "cannot start the PNG encoder");
    check(frame->Initialize(options), "cannot start the PNG encoder");
    if (options != nullptr) options->Release();
    check(frame->SetSize(UINT(columns), UINT(rows)), "cannot size the PNG image");

    const int palette_size = png_palette_size();
    indexed = palette_size > 0;
    index_bits = indexed ? png_index_bits(palette_size) : 8;
    WICPixelFormatGUID format = indexed ? indexed_format(index_bits) : GUID_WICPixelFormat24bppBGR;
    const WICPixelFormatGUID asked = format;
    check(frame->SetPixelFormat(&format), "cannot set the PNG pixel format");
    if (!IsEqualGUID(format, asked)) vn_fail("the PNG encoder does not take this pixel format");
    if (indexed) {
        WICColor colours[png_largest_palette];
        for (int i = 0; i < palette_size; ++i)
            colours[i] = 0xFF000000u | UINT(png_palette()[i][0]) << 16 |
                         UINT(png_palette()[i][1]) << 8 | png_palette()[i][2];
        IWICPalette *palette = nullptr;
        check(factory->CreatePalette(&palette), "out of memory");
        check(palette->InitializeCustom(colours, UINT(palette_size)), "cannot make the palette");
        check(frame->SetPalette(palette), "cannot set the palette");
        palette->Release();
    }
    row_stride = indexed ? UINT((columns * index_bits + 7) / 8) : UINT(columns) * 3;
    packed_row = static_cast<unsigned char *>(std::malloc(row_stride));
    if (packed_row == nullptr) vn_fail("out of memory");
    significant_bits = png_significant_bits(maxval);
}

void vn_write_png_row(std::FILE *, const vn_pixel *row, int columns, std::uint32_t maxval) {
    if (indexed) {
        std::memset(packed_row, 0, row_stride);
        const int per_byte = 8 / index_bits;
        for (int x = 0; x < columns; ++x) {
            const int shift = (per_byte - 1 - x % per_byte) * index_bits;
            packed_row[x / per_byte] |=
                static_cast<unsigned char>(png_palette_index(row[x]) << shift);
        }
    } else {
        unsigned char *out = packed_row;
        for (int x = 0; x < columns; ++x) {
            *out++ = png_8_bits(row[x].blue, maxval);
            *out++ = png_8_bits(row[x].green, maxval);
            *out++ = png_8_bits(row[x].red, maxval);
        }
    }
    check(frame->WritePixels(1, row_stride, row_stride, packed_row), "cannot encode a row");
}

void vn_write_png_end(std::FILE *stream) {
    check(frame->Commit(), "cannot finish the PNG image");
    check(encoder->Commit(), "cannot finish the PNG image");
    HGLOBAL global = nullptr;
    check(GetHGlobalFromStream(memory, &global), "cannot finish the PNG image");
    STATSTG status{};
    check(memory->Stat(&status, STATFLAG_NONAME), "cannot finish the PNG image");
    const std::size_t size = std::size_t(status.cbSize.QuadPart);
    const auto *bytes = static_cast<const unsigned char *>(GlobalLock(global));
    if (bytes == nullptr || size < png_signature_size + ihdr_chunk_size)
        vn_fail("the PNG encoder wrote no image");

    const std::size_t head = png_signature_size + ihdr_chunk_size;
    vn_write_bytes(stream, bytes, head);
    if (significant_bits != 0) {
        unsigned char chunk[sbit_chunk_size];
        put_be32(chunk, 3);
        std::memcpy(chunk + 4, "sBIT", 4);
        chunk[8] = chunk[9] = chunk[10] = static_cast<unsigned char>(significant_bits);
        put_be32(chunk + 11, std::uint32_t(crc32(0, chunk + 4, 7)));
        vn_write_bytes(stream, chunk, sizeof chunk);
    }
    vn_write_bytes(stream, bytes + head, size - head);
    GlobalUnlock(global);
    frame->Release();
    encoder->Release();
    memory->Release();
    factory->Release();
}
