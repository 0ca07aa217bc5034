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

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

// A PNG's size from its header, the IHDR chunk that must come first
// (length, type, then width and height, 4 bytes each, most significant
// first): some decoders take the memory of the whole image as they open
// it, so a PNG too large is refused before.
bool png_too_large(const unsigned char *data, std::size_t size) {
    constexpr std::size_t width_at = 16, height_at = 20;
    if (size < height_at + 4 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    const auto word = [&](std::size_t at) {
        return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
               std::uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    return std::uint64_t(word(width_at)) * word(height_at) > most_image_pixels;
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
    if (png && png_too_large(data, size)) return image_too_large;
    if (size > MAXDWORD) return "image too large: more than 4 GB";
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
    held<IWICFormatConverter> converter;
    result = factory->CreateFormatConverter(converter.put());
    if (SUCCEEDED(result))
        result = converter->Initialize(frame.object, GUID_WICPixelFormat32bppRGBA,
                                       WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    if (FAILED(result)) return failed(format, result, why);
    // At most 2^28 pixels of 4 bytes: the size fits the 32 bits it is given in.
    const std::size_t bytes = std::size_t(width) * height * 4;
    auto *rgba = static_cast<unsigned char *>(std::malloc(bytes));
    if (rgba == nullptr) return "out of memory";
    result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bytes), rgba);
    const char *error =
        FAILED(result)
            ? failed(format, result, why)
            : fit_image(rgba, width, height,
                        png ? orientation::as_stored : jpeg_orientation(data, size), fit, pixels);
    std::free(rgba);
    return error;
}
