// The Windows Imaging Component's decoder of Spectrum 512 pictures
// (spectrum512-wic.dll): what Explorer's thumbnails, Windows Photo Viewer
// and every program on WIC open pictures through.  One decoder for the
// three kinds, told from their bytes by the library as the program tells
// them (the palette reading the picture asks for); one frame of 320 x 200
// pixels, 24-bit BGR, at 72 x 60 dots an inch (the Atari's pixels, a fifth
// taller than wide).
//
// DllRegisterServer writes what Microsoft's guide to WIC codecs asks of a
// decoder: the class and its server, its entry in the decoders' category,
// its container format, extensions, MIME types, pixel format and the packed
// kinds' signature pattern; and for each extension its content type,
// PerceivedType image and the system's photo thumbnail handler.
// DllUnregisterServer takes all of it away again.
#include <spectrum512.h>

#include <windows.h>
// (After windows.h, which it needs.)
#include <wincodec.h>

#include <olectl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>

// Two steps are needed because L## pastes its operand unexpanded. WIDE expands its argument first,
// so WIDE(SPECTRUM512_WIC_VERSION) widens the version's string, where WIDE_TEXT alone would make
// the name LSPECTRUM512_WIC_VERSION.
#define WIDE_TEXT(text) L##text
#define WIDE(text) WIDE_TEXT(text)

namespace {

// {2F89E83A-0A7C-427A-870C-BFA576D92812}
constexpr GUID decoder_class = {
    0x2f89e83a, 0x0a7c, 0x427a, {0x87, 0x0c, 0xbf, 0xa5, 0x76, 0xd9, 0x28, 0x12}};
// {B4E2E155-04E1-4640-A814-511FC1426C66}
constexpr GUID container_format = {
    0xb4e2e155, 0x04e1, 0x4640, {0xa8, 0x14, 0x51, 0x1f, 0xc1, 0x42, 0x6c, 0x66}};
// {3BD7EAA8-C476-437C-AD96-4AC080C78A68}
constexpr GUID vendor = {
    0x3bd7eaa8, 0xc476, 0x437c, {0xad, 0x96, 0x4a, 0xc0, 0x80, 0xc7, 0x8a, 0x68}};

constexpr int width = S512_WIDTH, height = S512_HEIGHT, bytes_per_pixel = 3;
// Rows are packed without padding: 320 pixels of 3 bytes make 960 bytes a row, and 200 rows make
// the 192000 bytes of a picture.
constexpr UINT stride = width * bytes_per_pixel;
// A picture is read from at most this many bytes of a stream, whatever follows.
constexpr ULONG most_bytes = S512_READ_SIZE_MAX;

// Set in DllMain; DllRegisterServer needs it to find the path of this library rather than that of
// the program which loaded it.
HMODULE this_module = nullptr;
// What DllCanUnloadNow goes by: the living decoders and frames, and the locks taken through
// LockServer. They are atomic since COM may call in from several threads.
std::atomic<long> objects{0}, locks{0};

// A decoded picture, shared by the decoder and its frame.
struct picture {
    // Starts at 1 for whoever made the picture. A frame adds its own reference, so it can outlive
    // the decoder it came from.
    std::atomic<long> references{1};
    unsigned char bgr[stride * height];
};

// Gives up one reference and deletes the picture with the last one. Null is accepted, so a decoder
// that read nothing and a failed QueryCapability need no test of their own.
void release(picture *p) {
    if (p != nullptr && --p->references == 0) delete p;
}

// Reads the whole stream from its start and decodes it; null where it is
// not a picture.  The stream is left where it was.
picture *read_picture(IStream *stream) {
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER was = {};
    // Moving by zero from the current position changes nothing but reports where the stream
    // stands, which is kept to go back to afterwards.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &was))) return nullptr;
    // One byte more than the limit, so that at size == most_bytes there is still room for one more
    // and Read is not asked for zero bytes.
    unsigned char *data = new (std::nothrow) unsigned char[most_bytes + 1];
    if (data == nullptr) return nullptr;
    ULONG size = 0;
    bool read = SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    while (read && size <= most_bytes) {
        ULONG got = 0;
        // A stream may hand over less than was asked, so each piece is put after the last. The
        // count is added before the result is looked at: bytes that came along with S_FALSE or an
        // error are kept, and the library judges what there is.
        const HRESULT result = stream->Read(data + size, most_bytes + 1 - size, &got);
        size += got;
        if (FAILED(result) || got == 0 || result == S_FALSE) break;
    }
    // Done before decoding and whatever the reading gave, so that failed pictures leave the stream
    // in place too.
    LARGE_INTEGER back;
    back.QuadPart = LONGLONG(was.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    // Where the stream could not be moved to its start there is nothing to decode, and p stays
    // null through to the return.
    picture *p = read ? new (std::nothrow) picture : nullptr;
    if (p != nullptr) {
        s512_options options = {};
        options.kind = S512_AUTO;
        options.palette = S512_PALETTE_AUTO;
        options.eight_bit = 1;
        options.code = S512_CODE_FASTEST;
        // The library writes its 24-bit samples straight into the picture's own buffer. On failure
        // the sole reference is dropped, which deletes the picture, and null tells the caller.
        if (s512_decode(data, size, &options, nullptr, p->bgr) != 0) {
            release(p);
            p = nullptr;
        } else {
            // Decoded as RGB, shown as BGR.
            for (int i = 0; i < width * height; ++i) {
                // Red and blue change places within the buffer, green stays: the bytes 10, 20, 30
                // become 30, 20, 10.
                const unsigned char red = p->bgr[3 * i];
                p->bgr[3 * i] = p->bgr[3 * i + 2];
                p->bgr[3 * i + 2] = red;
            }
        }
    }
    delete[] data;
    return p;
}

// What IUnknown asks of every object here, over the interfaces it is.
template <typename Object> struct counted {
    // The maker holds the first reference, so a new object is handed out without a further add().
    std::atomic<long> count{1};
    // Each decoder or frame is counted for as long as it lives, which keeps the DLL loaded. The
    // derived destructor runs first, so the picture is given up before the object leaves the
    // count.
    counted() { ++objects; }
    virtual ~counted() { --objects; }
    // The object as the interface asked for, where it is one of those
    // given (the first its most derived, which IUnknown is too).
    template <typename Interface>
    HRESULT as(REFIID id, void **out, std::initializer_list<IID> interfaces) {
        if (out == nullptr) return E_INVALIDARG;
        // Every interface listed is answered with the same pointer. That works because the others
        // are bases of Interface, and it keeps COM's rule that asking for IUnknown gives the same
        // address each time.
        for (const IID &known : interfaces)
            if (id == known) {
                *out = static_cast<Interface *>(static_cast<Object *>(this));
                // The pointer handed out carries a reference of its own, which the caller must
                // release.
                add();
                return S_OK;
            }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG add() { return ULONG(++count); }
    ULONG drop() {
        // The new count is kept in a local variable because the object, and count with it, may be
        // gone by the return.
        const long left = --count;
        // The cast to Object is what lets this base delete the whole object, made with new as that
        // type. An object of these types must therefore not be a static or a local one.
        if (left == 0) delete static_cast<Object *>(this);
        return ULONG(left);
    }
};

struct frame final : IWICBitmapFrameDecode, counted<frame> {
    picture *shown;
    // Takes a reference beside the decoder's; the destructor gives it back. The picture must not
    // be null.
    explicit frame(picture *p) : shown(p) { ++p->references; }
    ~frame() override { release(shown); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        return as<IWICBitmapFrameDecode>(
            id, out, {IID_IUnknown, IID_IWICBitmapSource, IID_IWICBitmapFrameDecode});
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }

    HRESULT STDMETHODCALLTYPE GetSize(UINT *w, UINT *h) override {
        if (w == nullptr || h == nullptr) return E_INVALIDARG;
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID *format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double *x, double *y) override {
        if (x == nullptr || y == nullptr) return E_INVALIDARG;
        *x = 72.0;
        *y = 60.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *) override {
        // The pixels are 24-bit colours rather than indexes, so there is no palette to copy.
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect *asked, UINT row_bytes, UINT size,
                                         BYTE *out) override {
        // A null rectangle asks for the whole picture.
        const WICRect whole = {0, 0, width, height};
        const WICRect r = asked != nullptr ? *asked : whole;
        if (out == nullptr || r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
            r.X + r.Width > width || r.Y + r.Height > height)
            return E_INVALIDARG;
        // An empty rectangle succeeds without writing, but only after the checks above. It must
        // leave before the size is reckoned, as Height - 1 would wrap round for a height of 0.
        if (r.Width == 0 || r.Height == 0) return S_OK;
        const UINT row = UINT(r.Width) * bytes_per_pixel;
        // The last row needs no padding after it. For 2 x 3 pixels with row_bytes 8, a row is 6
        // bytes and the buffer needs 8 * 2 + 6 = 22. The product is taken in 64 bits so that a
        // large row_bytes cannot wrap and pass.
        if (row_bytes < row || UINT64(row_bytes) * UINT(r.Height - 1) + row > size)
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        // Rows are copied singly since the caller's spacing may differ from the picture's. A
        // rectangle at X 10, Y 5 starts at byte 5 * 960 + 30 = 4830.
        for (int y = 0; y < r.Height; ++y)
            std::memcpy(out + std::size_t(y) * row_bytes,
                        shown->bgr + std::size_t(r.Y + y) * stride + std::size_t(r.X) * 3, row);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **, UINT *count) override {
        if (count == nullptr) return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **) override {
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }
};

struct decoder final : IWICBitmapDecoder, counted<decoder> {
    // Null until Initialize succeeds, then unchanged until the decoder is destroyed.
    picture *read = nullptr;
    // Guards read: Initialize holds it exclusively, GetFrame shared.
    SRWLOCK lock = SRWLOCK_INIT;
    ~decoder() override { release(read); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        return as<IWICBitmapDecoder>(id, out, {IID_IUnknown, IID_IWICBitmapDecoder});
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return drop(); }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream *stream, DWORD *capability) override {
        if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
        // The answer comes from decoding the whole picture and throwing it away; read is not
        // touched, so Initialize may still follow. A stream that is no picture is not an error
        // here but a capability of 0.
        picture *p = read_picture(stream);
        *capability = p != nullptr ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
        release(p);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream *stream, WICDecodeOptions) override {
        if (stream == nullptr) return E_INVALIDARG;
        AcquireSRWLockExclusive(&lock);
        // The answer if a picture was read already. A failed try leaves read null, so Initialize
        // can be called again with another stream.
        HRESULT result = WINCODEC_ERR_WRONGSTATE;
        if (read == nullptr) {
            // Decoded under the lock, so of two calls at once the second waits and then finds the
            // picture set, and GetFrame waits for the outcome.
            read = read_picture(stream);
            result = read != nullptr ? S_OK : WINCODEC_ERR_BADIMAGE;
        }
        ReleaseSRWLockExclusive(&lock);
        return result;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID *format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = container_format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo **info) override {
        if (info == nullptr) return E_INVALIDARG;
        *info = nullptr;
        // WIC itself describes the decoder, from what was registered under decoder_class. Each
        // step runs only if the one before succeeded, and the null starting values tell the
        // clean-up what there is to release.
        IWICImagingFactory *factory = nullptr;
        HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_PPV_ARGS(&factory));
        IWICComponentInfo *component = nullptr;
        if (SUCCEEDED(result)) result = factory->CreateComponentInfo(decoder_class, &component);
        if (SUCCEEDED(result)) result = component->QueryInterface(IID_PPV_ARGS(info));
        if (component != nullptr) component->Release();
        if (factory != nullptr) factory->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource **) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **, UINT *count) override {
        if (count == nullptr) return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **) override {
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT *count) override {
        if (count == nullptr) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode **out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        AcquireSRWLockShared(&lock);
        // The pointer stays good without a reference of its own, since read is not replaced once
        // set; the new frame then takes one.
        picture *p = read;
        // A missing picture is told before a wrong index, so any index gives
        // WINCODEC_ERR_NOTINITIALIZED before Initialize. Only index 0 exists.
        HRESULT result = p == nullptr ? WINCODEC_ERR_NOTINITIALIZED
                         : index != 0 ? WINCODEC_ERR_FRAMEMISSING
                                      : S_OK;
        if (SUCCEEDED(result)) {
            *out = new (std::nothrow) frame(p);
            if (*out == nullptr) result = E_OUTOFMEMORY;
        }
        ReleaseSRWLockShared(&lock);
        return result;
    }
};

// Makes the decoders. It has no state, and its one instance is the static the_factory, so its
// references are not counted.
struct factory final : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (id == IID_IUnknown || id == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers: never 0, as no release destroys the factory.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID id, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        decoder *made = new (std::nothrow) decoder;
        if (made == nullptr) return E_OUTOFMEMORY;
        // The new decoder starts with one reference. QueryInterface makes it two and the Release
        // below leaves the caller's; where the interface is refused, that Release deletes the
        // decoder.
        const HRESULT result = made->QueryInterface(id, out);
        made->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++locks : --locks;
        return S_OK;
    }
};

factory the_factory;

// Registry writing: keys under HKEY_CLASSES_ROOT, by name.
void guid_text(const GUID &g, wchar_t (&text)[39]) {
    // 39 characters are a GUID's 38 with braces and hyphens, and the closing zero. Taking the
    // array by reference has the compiler hold callers to that size.
    StringFromGUID2(g, text, 39);
}

// A value written under HKEY_CLASSES_ROOT\key, the key made where it is
// missing (with no data: the key alone).
bool write_value(const wchar_t *key, const wchar_t *name, DWORD type, const void *data,
                 DWORD size) {
    HKEY opened;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Null data counts as done once the key is open, and any value already there is left alone.
    const bool done =
        data == nullptr || RegSetValueExW(opened, name, 0, type, static_cast<const BYTE *>(data),
                                          size) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return done;
}

// The size is in bytes and takes in the closing zero: "image" is (5 + 1) * 2 = 12. A null name
// writes the key's default value, and a null text makes the key alone.
bool set_value(const wchar_t *key, const wchar_t *name, const wchar_t *text) {
    return write_value(key, name, REG_SZ, text,
                       text == nullptr ? 0 : DWORD((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

bool set_number(const wchar_t *key, const wchar_t *name, DWORD value) {
    return write_value(key, name, REG_DWORD, &value, sizeof value);
}

bool set_bytes(const wchar_t *key, const wchar_t *name, const BYTE *bytes, DWORD size) {
    return write_value(key, name, REG_BINARY, bytes, size);
}

// The decoders' category, and the system's photo thumbnail handler with
// the shell's key for thumbnail handlers.
constexpr const wchar_t *decoders_category = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
constexpr const wchar_t *thumbnail_handler_key = L"{E357FCCD-A995-4576-B01F-234630154E96}";
constexpr const wchar_t *photo_thumbnails = L"{C7657C4A-9F68-40FA-A4DF-96BC08EB3551}";

// Each kind's extension and type, as the library names them, wide.
struct extension {
    // The name carries its leading dot, so it serves as the extension's registry key as it stands.
    wchar_t name[16], type[64];
};
struct kind_extensions {
    extension each[S512_KINDS];
    wchar_t names[64], types[256]; // comma-separated
};
kind_extensions extensions_of_kinds() {
    // The zeroed start makes names and types empty strings, which wcscat needs to append to.
    kind_extensions all{};
    for (int k = 0; k < S512_KINDS; ++k) {
        // Counts on the library's kinds being numbered in a row from S512_SPU.
        const auto kind = static_cast<s512_kind>(S512_SPU + k);
        extension &e = all.each[k];
        // %hs says outright that the library's text is narrow, since what a plain %s means in a
        // wide format differs between C libraries.
        std::swprintf(e.name, 16, L".%hs", s512_kind_name(kind));
        std::swprintf(e.type, 64, L"%hs", s512_kind_mime_type(kind));
        // Put before each entry but the first, so the lists neither start nor end with a comma.
        const wchar_t *comma = k == 0 ? L"" : L",";
        std::wcscat(std::wcscat(all.names, comma), e.name);
        std::wcscat(std::wcscat(all.types, comma), e.type);
    }
    return all;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        this_module = module;
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID id, REFIID interface_id, void **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (id != decoder_class) return CLASS_E_CLASSNOTAVAILABLE;
    return the_factory.QueryInterface(interface_id, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    // Both counts must be zero: a living frame keeps the DLL in memory even after its decoder is
    // gone.
    return objects == 0 && locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(this_module, path, MAX_PATH);
    // A length equal to the buffer's means the path was cut short, and registering it would point
    // COM at the wrong file.
    if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
    wchar_t decoder_id[39], container_id[39], vendor_id[39], format_id[39];
    guid_text(decoder_class, decoder_id);
    guid_text(container_format, container_id);
    guid_text(vendor, vendor_id);
    guid_text(GUID_WICPixelFormat24bppBGR, format_id);
    wchar_t key[200];
    const kind_extensions extensions = extensions_of_kinds();
    // Builds a key's name in the one shared buffer, so each call overwrites the last result. Names
    // used again later are copied out first: class_key, pattern_key and instance. A format with a
    // single %ls ignores b.
    const auto at = [&](const wchar_t *format, const wchar_t *a, const wchar_t *b = L"") {
        std::swprintf(key, 200, format, a, b);
        return key;
    };
    // Once a write fails this stays false, and the && in what follows skips the remaining writes.
    bool done = true;
    const wchar_t *clsid = at(L"CLSID\\%ls", decoder_id);
    wchar_t class_key[60];
    std::wcscpy(class_key, clsid);
    const struct {
        const wchar_t *name, *text;
    } texts[] = {
        {nullptr, L"Spectrum 512 Decoder"},
        {L"FriendlyName", L"Spectrum 512 Decoder"},
        {L"Author", L"The spuconv developers"},
        {L"Description", L"Atari ST Spectrum 512 pictures: .spu, .spc and .sps"},
        {L"Version", WIDE(SPECTRUM512_WIC_VERSION)},
        {L"FileExtensions", extensions.names},
        {L"MimeTypes", extensions.types},
        {L"ContainerFormat", container_id},
        {L"Vendor", vendor_id},
    };
    // The null name in the first entry is the class key's default value.
    for (const auto &t : texts)
        done = done && set_value(class_key, t.name, t.text);
    for (const wchar_t *name : {L"SupportAnimation", L"SupportChromakey", L"SupportMultiframe"})
        done = done && set_number(class_key, name, 0);
    done = done && set_number(class_key, L"SupportLossless", 1);
    // "Both" lets COM create the decoder in single-threaded and multithreaded apartments alike,
    // which the atomic counts and the decoder's lock are there for.
    done = done && set_value(at(L"%ls\\InprocServer32", class_key), nullptr, path) &&
           set_value(at(L"%ls\\InprocServer32", class_key), L"ThreadingModel", L"Both");
    // The key's name is the whole message, the one pixel format GetPixelFormat answers; it holds
    // no value.
    done = done && set_value(at(L"%ls\\Formats\\%ls", class_key, format_id), nullptr, nullptr);
    // The packed kinds' signature: "SP" and a zero word.
    const BYTE pattern[] = {0x53, 0x50, 0x00, 0x00}, mask[] = {0xFF, 0xFF, 0xFF, 0xFF};
    wchar_t pattern_key[80];
    std::wcscpy(pattern_key, at(L"%ls\\Patterns\\0", class_key));
    // The four bytes are compared at the start of the stream, and a mask of all ones makes every
    // bit count.
    done = done && set_number(pattern_key, L"Position", 0) &&
           set_number(pattern_key, L"Length", sizeof pattern) &&
           set_bytes(pattern_key, L"Pattern", pattern, sizeof pattern) &&
           set_bytes(pattern_key, L"Mask", mask, sizeof mask) &&
           set_number(pattern_key, L"EndOfStream", 0);
    wchar_t instance[120];
    std::wcscpy(instance, at(L"CLSID\\%ls\\Instance\\%ls", decoders_category, decoder_id));
    done = done && set_value(instance, L"CLSID", decoder_id) &&
           set_value(instance, L"FriendlyName", L"Spectrum 512 Decoder");
    // The extension's own key gets the type and thumbnail handler; PerceivedType is also written
    // under SystemFileAssociations.
    for (const extension &e : extensions.each) {
        done = done && set_value(e.name, L"Content Type", e.type) &&
               set_value(e.name, L"PerceivedType", L"image") &&
               set_value(at(L"%ls\\ShellEx\\%ls", e.name, thumbnail_handler_key), nullptr,
                         photo_thumbnails);
        done = done &&
               set_value(at(L"SystemFileAssociations\\%ls", e.name), L"PerceivedType", L"image");
    }
    return done ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    wchar_t decoder_id[39], key[200];
    guid_text(decoder_class, decoder_id);
    std::swprintf(key, 200, L"CLSID\\%ls", decoder_id);
    // Takes the class key with everything below it: server, formats and patterns. Results are not
    // looked at here or below, so a key already missing does not stop the rest from being removed.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    std::swprintf(key, 200, L"CLSID\\%ls\\Instance\\%ls", decoders_category, decoder_id);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    // Of the extensions' keys, only what was written here: other programs
    // may keep their own there.  (A key is deleted only once empty.)
    const kind_extensions extensions = extensions_of_kinds();
    for (const extension &e : extensions.each) {
        RegDeleteKeyValueW(HKEY_CLASSES_ROOT, e.name, L"Content Type");
        RegDeleteKeyValueW(HKEY_CLASSES_ROOT, e.name, L"PerceivedType");
        // From the innermost key outwards, because RegDeleteKeyW refuses a key that still has
        // subkeys. ShellEx thus stays if another handler is registered below it, and so does the
        // extension's key above.
        std::swprintf(key, 200, L"%ls\\ShellEx\\%ls", e.name, thumbnail_handler_key);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
        std::swprintf(key, 200, L"%ls\\ShellEx", e.name);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, e.name);
        std::swprintf(key, 200, L"SystemFileAssociations\\%ls", e.name);
        RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key, L"PerceivedType");
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
    }
    return S_OK;
}
