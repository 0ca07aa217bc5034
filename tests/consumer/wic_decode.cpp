// The WIC decoder as a program on Windows reaches it, through the system's
// imaging factory only (run under Wine after regsvr32 spectrum512-wic.dll):
// every example decodes through CreateDecoder with the decoder's container
// format, and the packed ones through CreateDecoderFromFilename, by their
// bytes alone, to the library's own pixels (as BGR), 320 x 200 at 72 x 60
// dots an inch; a file that is no picture is refused; and what it
// registers of itself is what Windows reads: the packed kinds' signature as
// its pattern (by which a file's decoder is found), one lossless still
// image.  With --unregistered, after regsvr32 /u: the container format is
// unknown again.
//
//   wic_decode EXAMPLES_DIR [--unregistered]
#include <spectrum512.h>

#include <windows.h>
// (After windows.h, which it needs.)
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The decoder's container format and class, as the decoder registers them.
constexpr GUID container_format = {
    0xb4e2e155, 0x04e1, 0x4640, {0xa8, 0x14, 0x51, 0x1f, 0xc1, 0x42, 0x6c, 0x66}};
constexpr GUID decoder_class = {
    0x2f89e83a, 0x0a7c, 0x427a, {0x87, 0x0c, 0xbf, 0xa5, 0x76, 0xd9, 0x28, 0x12}};

int failures = 0;

void check(bool holds, const char *what, const std::string &name) {
    if (!holds) {
        std::printf("FAIL: %s: %s\n", name.c_str(), what);
        ++failures;
    }
}

std::wstring wide(const std::string &text) {
    std::wstring out(text.size(), L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
    out.resize(std::size_t(n > 0 ? n : 0));
    return out;
}

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::vector<unsigned char> bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// COM's rules for what an object answers, which a caller may lean on as
// the system's own programs do: IUnknown and each interface it is, the
// same IUnknown from each; any other refused, with nothing given.
void check_interfaces(IUnknown *object, std::initializer_list<IID> interfaces, const char *what) {
    IUnknown *identity = nullptr;
    check(SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&identity))), "no IUnknown", what);
    for (const IID &id : interfaces) {
        IUnknown *as = nullptr, *back = nullptr;
        const bool is = SUCCEEDED(object->QueryInterface(id, reinterpret_cast<void **>(&as)));
        check(is, "not one of its interfaces", what);
        if (!is) continue;
        check(SUCCEEDED(as->QueryInterface(IID_PPV_ARGS(&back))) && back == identity,
              "another IUnknown from one of its interfaces", what);
        if (back != nullptr) back->Release();
        as->Release();
    }
    IStream *other = reinterpret_cast<IStream *>(&identity); // not null
    check(object->QueryInterface(IID_PPV_ARGS(&other)) == E_NOINTERFACE && other == nullptr,
          "an interface it is not", what);
    if (identity != nullptr) identity->Release();
}

// The frame's pixels as RGB, or empty where it does not decode.
std::vector<unsigned char> frame_pixels(IWICBitmapDecoder *decoder, const std::string &name) {
    std::vector<unsigned char> rgb;
    IWICBitmapFrameDecode *frame = nullptr;
    if (FAILED(decoder->GetFrame(0, &frame))) return rgb;
    UINT width = 0, height = 0;
    double x = 0, y = 0;
    WICPixelFormatGUID format = {};
    frame->GetSize(&width, &height);
    frame->GetResolution(&x, &y);
    frame->GetPixelFormat(&format);
    check(width == S512_WIDTH && height == S512_HEIGHT, "not 320 x 200", name);
    check(x == 72.0 && y == 60.0, "not 72 x 60 dots an inch", name);
    check(frame->GetResolution(&x, nullptr) == E_INVALIDARG &&
              frame->GetResolution(nullptr, &y) == E_INVALIDARG,
          "a resolution asked into nothing", name);
    check(format == GUID_WICPixelFormat24bppBGR, "not 24-bit BGR", name);
    std::vector<unsigned char> bgr(S512_WIDTH * S512_HEIGHT * 3);
    if (SUCCEEDED(frame->CopyPixels(nullptr, S512_WIDTH * 3, UINT(bgr.size()), bgr.data()))) {
        rgb.resize(bgr.size());
        for (std::size_t i = 0; i < bgr.size(); i += 3) {
            rgb[i] = bgr[i + 2];
            rgb[i + 1] = bgr[i + 1];
            rgb[i + 2] = bgr[i];
        }
    }
    // A part of it, as thumbnails ask: rows 100 to 101 of columns 10 to 19.
    const WICRect part = {10, 100, 10, 2};
    unsigned char piece[2 * 30];
    check(SUCCEEDED(frame->CopyPixels(&part, 30, sizeof piece, piece)) &&
              std::memcmp(piece, bgr.data() + (100 * S512_WIDTH + 10) * 3, 30) == 0 &&
              std::memcmp(piece + 30, bgr.data() + (101 * S512_WIDTH + 10) * 3, 30) == 0,
          "a rectangle's pixels differ", name);
    // An empty rectangle copies nothing; one reaching past the picture, or
    // into too little room, is refused.
    for (const WICRect &empty : {WICRect{10, 100, 0, 2}, WICRect{10, 100, 10, 0}})
        check(frame->CopyPixels(&empty, 30, sizeof piece, piece) == S_OK,
              "an empty rectangle refused", name);
    for (const WICRect &past :
         {WICRect{311, 0, 10, 1}, WICRect{0, 199, 10, 2}, WICRect{-1, 0, 10, 1}})
        check(frame->CopyPixels(&past, 30, sizeof piece, piece) == E_INVALIDARG,
              "a rectangle past the picture taken", name);
    check(frame->CopyPixels(&part, 30, sizeof piece - 1, piece) ==
                  WINCODEC_ERR_INSUFFICIENTBUFFER &&
              frame->CopyPixels(&part, 29, sizeof piece, piece) == WINCODEC_ERR_INSUFFICIENTBUFFER,
          "a rectangle copied into too little room", name);
    frame->Release();
    return rgb;
}

// A text value under HKEY_CLASSES_ROOT, or empty.
std::wstring registered(const wchar_t *key, const wchar_t *name) {
    wchar_t text[200] = L"";
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return L"";
    return text;
}

// A number under HKEY_CLASSES_ROOT, or -1.
long registered_number(const wchar_t *key, const wchar_t *name) {
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return -1;
    return long(value);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("usage: wic_decode EXAMPLES_DIR [--unregistered]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool unregistered = argc > 2 && std::strcmp(argv[2], "--unregistered") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory *factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory)))) {
        std::printf("FAIL: no imaging factory\n");
        return 1;
    }
    IWICBitmapDecoder *decoder = nullptr;
    const HRESULT known = factory->CreateDecoder(container_format, nullptr, &decoder);
    if (decoder != nullptr) decoder->Release();
    // What Explorer asks of the extensions: an image, thumbnailed by the
    // system's photo thumbnail handler.
    const wchar_t *thumbnails = L".spc\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
    // The decoder's entry among the system's decoders (their category's).
    const wchar_t *listed = L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\"
                            L"{2F89E83A-0A7C-427A-870C-BFA576D92812}";
    if (unregistered) {
        check(FAILED(known), "the decoder is still registered", "spectrum512-wic.dll");
        check(registered(L".spc", L"PerceivedType").empty() &&
                  registered(thumbnails, nullptr).empty(),
              "the extension's keys are still there", ".spc");
        check(registered(listed, L"CLSID").empty(), "still among the decoders",
              "spectrum512-wic.dll");
    } else {
        check(registered(L".spc", L"PerceivedType") == L"image" &&
                  registered(L".spu", L"Content Type") == L"image/x-spectrum512" &&
                  registered(thumbnails, nullptr) == L"{C7657C4A-9F68-40FA-A4DF-96BC08EB3551}",
              "the extensions' keys are not written", ".spc");
        check(registered(listed, L"CLSID") == L"{2F89E83A-0A7C-427A-870C-BFA576D92812}",
              "not among the decoders", "spectrum512-wic.dll");
        check(SUCCEEDED(known), "no decoder for the container format", "spectrum512-wic.dll");
        // What a program listing the decoders reads of it: one pattern, the
        // packed kinds' "SP" and a zero word at the start of the file; one
        // still image, lossless, of one pixel format.
        IWICComponentInfo *component = nullptr;
        IWICBitmapDecoderInfo *listing = nullptr;
        if (SUCCEEDED(factory->CreateComponentInfo(decoder_class, &component)))
            component->QueryInterface(IID_PPV_ARGS(&listing));
        check(listing != nullptr, "no decoder's information", "spectrum512-wic.dll");
        if (listing != nullptr) {
            alignas(WICBitmapPattern) unsigned char room[512];
            auto *patterns = reinterpret_cast<WICBitmapPattern *>(room);
            UINT count = 0, size = 0;
            const BYTE signature[] = {'S', 'P', 0, 0}, every_bit[] = {0xFF, 0xFF, 0xFF, 0xFF};
            check(SUCCEEDED(listing->GetPatterns(sizeof room, patterns, &count, &size)) &&
                      count == 1 && patterns[0].Position.QuadPart == 0 &&
                      patterns[0].Length == sizeof signature &&
                      std::memcmp(patterns[0].Pattern, signature, sizeof signature) == 0 &&
                      std::memcmp(patterns[0].Mask, every_bit, sizeof every_bit) == 0 &&
                      !patterns[0].EndOfStream,
                  "not the packed kinds' signature as its pattern", "spectrum512-wic.dll");
            GUID formats[4] = {};
            UINT format_count = 0;
            check(SUCCEEDED(listing->GetPixelFormats(4, formats, &format_count)) &&
                      format_count == 1 && formats[0] == GUID_WICPixelFormat24bppBGR,
                  "not of 24-bit BGR alone", "spectrum512-wic.dll");
            // (Wine's information answers none of these; Windows' reads
            // them from the class's key.)
            const wchar_t *its_class = L"CLSID\\{2F89E83A-0A7C-427A-870C-BFA576D92812}";
            check(registered_number(its_class, L"SupportAnimation") == 0 &&
                      registered_number(its_class, L"SupportChromakey") == 0 &&
                      registered_number(its_class, L"SupportMultiframe") == 0 &&
                      registered_number(its_class, L"SupportLossless") == 1,
                  "not one lossless still image", "spectrum512-wic.dll");
        }
        for (const char *name : {"demo.spu", "family.spu", "family.spc", "family.sps",
                                 "family-planes.sps", "ste.spu", "ste.spc"}) {
            const std::string path = folder + "/" + name;
            const std::vector<unsigned char> data = file_bytes(path);
            std::vector<unsigned char> expected(S512_WIDTH * S512_HEIGHT * 3);
            s512_options options = {};
            options.palette = S512_PALETTE_AUTO;
            options.eight_bit = 1;
            check(s512_decode(data.data(), data.size(), &options, nullptr, expected.data()) == 0,
                  "the library does not decode it", name);
            // By the container format, from a stream on the file.
            IWICStream *stream = nullptr;
            factory->CreateStream(&stream);
            decoder = nullptr;
            if (SUCCEEDED(stream->InitializeFromFilename(wide(path).c_str(), GENERIC_READ)) &&
                SUCCEEDED(factory->CreateDecoder(container_format, nullptr, &decoder)) &&
                SUCCEEDED(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand))) {
                check(frame_pixels(decoder, name) == expected, "other pixels by its format", name);
                check_interfaces(decoder, {IID_IWICBitmapDecoder}, "the decoder");
                // What it tells of itself, as a program lists the formats.
                IWICBitmapDecoderInfo *info = nullptr;
                GUID told = {};
                WCHAR text[128] = {};
                UINT length = 0;
                check(SUCCEEDED(decoder->GetDecoderInfo(&info)) &&
                          SUCCEEDED(info->GetCLSID(&told)) && told == decoder_class &&
                          SUCCEEDED(info->GetContainerFormat(&told)) && told == container_format &&
                          SUCCEEDED(info->GetFileExtensions(128, text, &length)) &&
                          std::wstring(text) == L".spu,.spc,.sps",
                      "its decoder's information", name);
                if (info != nullptr) info->Release();
                IWICBitmapFrameDecode *frame = nullptr;
                if (SUCCEEDED(decoder->GetFrame(0, &frame))) {
                    check_interfaces(frame, {IID_IWICBitmapSource, IID_IWICBitmapFrameDecode},
                                     "its frame");
                    frame->Release();
                }
            } else {
                check(false, "does not open by its format", name);
            }
            if (decoder != nullptr) decoder->Release();
            // Its pattern matches the packed kinds' bytes, and not an
            // uncompressed picture's, which has no signature.
            BOOL matches = FALSE;
            check(listing != nullptr && SUCCEEDED(listing->MatchesPattern(stream, &matches)) &&
                      bool(matches) == (std::strstr(name, ".spu") == nullptr),
                  "its pattern tells it wrong", name);
            stream->Release();
            // By its bytes alone, as programs open files: the packed kinds.
            if (std::strstr(name, ".spu") == nullptr) {
                decoder = nullptr;
                const bool opened = SUCCEEDED(
                    factory->CreateDecoderFromFilename(wide(path).c_str(), nullptr, GENERIC_READ,
                                                       WICDecodeMetadataCacheOnDemand, &decoder));
                GUID format = {};
                check(opened && SUCCEEDED(decoder->GetContainerFormat(&format)) &&
                          format == container_format,
                      "not found by its signature", name);
                if (opened) {
                    check(frame_pixels(decoder, name) == expected, "other pixels by its bytes",
                          name);
                    decoder->Release();
                }
            }
            std::printf("%s: exact\n", name);
        }
        IClassFactory *class_object = nullptr;
        check(SUCCEEDED(CoGetClassObject(decoder_class, CLSCTX_INPROC_SERVER, nullptr,
                                         IID_PPV_ARGS(&class_object))),
              "no class object", "spectrum512-wic.dll");
        if (class_object != nullptr) {
            check_interfaces(class_object, {IID_IClassFactory}, "the class object");
            // The library may be unloaded only while nothing of it lives
            // and no caller has locked it.
            using can_unload_now = HRESULT(WINAPI *)();
            const HMODULE module = GetModuleHandleW(L"spectrum512-wic.dll");
            // (Through void (*)(), the type any function's address may pass as.)
            const auto can_unload =
                module == nullptr ? nullptr
                                  : reinterpret_cast<can_unload_now>(reinterpret_cast<void (*)()>(
                                        GetProcAddress(module, "DllCanUnloadNow")));
            check(can_unload != nullptr, "not loaded", "spectrum512-wic.dll");
            if (can_unload != nullptr) {
                check(can_unload() == S_OK, "kept with nothing of it alive", "DllCanUnloadNow");
                class_object->LockServer(TRUE);
                check(can_unload() == S_FALSE, "unloaded while locked", "DllCanUnloadNow");
                class_object->LockServer(FALSE);
                IWICBitmapDecoder *made = nullptr;
                if (SUCCEEDED(class_object->CreateInstance(nullptr, IID_PPV_ARGS(&made)))) {
                    check(can_unload() == S_FALSE, "unloaded with a decoder alive",
                          "DllCanUnloadNow");
                    made->Release();
                }
                check(can_unload() == S_OK, "kept after its last decoder", "DllCanUnloadNow");
            }
            class_object->Release();
        }
        // A file that is no picture: refused when the decoder is asked.
        const std::string notes = folder + "/../README.md";
        IWICStream *stream = nullptr;
        factory->CreateStream(&stream);
        decoder = nullptr;
        const bool refused =
            SUCCEEDED(stream->InitializeFromFilename(wide(notes).c_str(), GENERIC_READ)) &&
            SUCCEEDED(factory->CreateDecoder(container_format, nullptr, &decoder)) &&
            FAILED(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand));
        check(refused, "a text file decodes", "README.md");
        if (decoder != nullptr) decoder->Release();
        stream->Release();
        if (listing != nullptr) listing->Release();
        if (component != nullptr) component->Release();
    }
    factory->Release();
    std::printf("passed: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
