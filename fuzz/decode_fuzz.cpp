// Fuzzes s512_decode on any bytes.  The input's size picks the kind to
// read (told from the bytes, most of the time), the palette reading, the
// scale and the file's name, so that mutations reach every combination.
// A picture that decodes must decode to the same pixels with the plain
// code, and a packed one told from its bytes to the same pixels when its
// kind is named; one that does not must say why with one of the library's
// codes.
#include "check.h"
#include "spectrum512.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

// Three readings in six tell the kind from the bytes; the others read each
// kind in turn.
constexpr std::size_t told_from_bytes = 3;
constexpr s512_palette readings[] = {S512_ST, S512_STE, S512_PALETTE_AUTO};
constexpr std::size_t kind_count = told_from_bytes + S512_KINDS;
constexpr std::size_t reading_count = sizeof readings / sizeof readings[0];
constexpr const char *names[] = {nullptr, "picture.spc", "PICTURE.SPS"};
constexpr std::size_t name_count = sizeof names / sizeof names[0];

unsigned char pixels[S512_PIXELS_SIZE];
unsigned char plain_pixels[S512_PIXELS_SIZE];

// The largest sample of pixels[from, to): the checks of a picture read are
// kept out of the coverage that steers the fuzzer.
__attribute__((no_sanitize("coverage", "address"))) unsigned largest_sample(std::size_t from,
                                                                            std::size_t to) {
    unsigned largest = 0;
    for (std::size_t i = from; i < to; ++i)
        largest = pixels[i] > largest ? pixels[i] : largest;
    return largest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    s512_options options{};
    const std::size_t kind = size / reading_count % kind_count;
    options.kind = kind < told_from_bytes
                       ? S512_AUTO
                       : static_cast<s512_kind>(S512_SPU + (kind - told_from_bytes));
    options.palette = readings[size % reading_count];
    options.eight_bit = int(size / (reading_count * kind_count) % 2);
    options.name = names[size / (reading_count * kind_count * 2) % name_count];
    s512_info info{};
    const int result = s512_decode(data, size, &options, &info, pixels);
    if (result != 0) {
        check((result >= S512_E_LENGTHS && result <= S512_E_TRUNCATED) ||
                  result == S512_E_NOT_PICTURE,
              "a failure of no picture");
        check(std::strcmp(s512_error_text(result), "unknown error") != 0, "a failure of no text");
        return 0;
    }
    check(info.used <= size && info.used >= 12, "a picture of bytes it was not given");
    check(info.maxval == 7 || (info.maxval == 15 && options.palette != S512_ST),
          "a maxval the reading cannot give");
    check(largest_sample(0, 3 * S512_WIDTH) == 0, "line 0 is not black");
    check(largest_sample(3 * S512_WIDTH, sizeof pixels) <= (options.eight_bit ? 255 : info.maxval),
          "a sample above the maxval");

    // Repacked into each kind, the picture decodes to the same pixels, or
    // the kind cannot hold it.
    if (data[size - 1] % 4 == 1) {
        static unsigned char packed[S512_ENCODED_SIZE_MAX];
        for (int k = 0; k < S512_KINDS; ++k) {
            const auto kind = static_cast<s512_kind>(S512_SPU + k);
            std::size_t packed_size = 0;
            const int repacked =
                s512_repack(data, size, &options, kind, packed, sizeof packed, &packed_size);
            check(repacked == 0 || repacked == S512_E_UNFIT, "a picture read is not repacked");
            if (repacked != 0) continue;
            s512_options again = options;
            again.kind = kind;
            check(s512_decode(packed, packed_size, &again, nullptr, plain_pixels) == 0 &&
                      std::memcmp(pixels, plain_pixels, sizeof pixels) == 0,
                  "a repacked picture decodes otherwise");
        }
    }

    // The plain code is slow: one input in four, by its last byte.
    if (data[size - 1] % 4 != 0) return 0;
    if (options.kind == S512_AUTO && info.kind != S512_SPU) {
        s512_options named = options;
        named.kind = info.kind;
        check(s512_decode(data, size, &named, nullptr, plain_pixels) == 0 &&
                  std::memcmp(pixels, plain_pixels, sizeof pixels) == 0,
              "the kind told decodes otherwise when named");
    }
    options.code = S512_CODE_PLAIN;
    check(s512_decode(data, size, &options, nullptr, plain_pixels) == 0, "the plain code fails");
    check(std::memcmp(pixels, plain_pixels, sizeof pixels) == 0, "the plain code differs");
    return 0;
}
