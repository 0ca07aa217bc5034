// The orientation in a JPEG's Exif data.
//
// A JPEG is a run of segments, each a marker (0xFF, then a code) and, but
// for the few markers that stand alone, a big-endian 16-bit length that
// counts itself and what follows; the image data comes after the start of
// scan (0xDA).  Exif data is an APP1 segment (0xE1):
//
//   offset  size  field
//   0       6     "Exif\0\0"
//   6       -     a TIFF file: offsets below count from its start
//
//   TIFF:   0  2  byte order, "II" (little-endian) or "MM" (big-endian)
//           2  2  42
//           4  4  the first IFD's offset
//   IFD:    0  2  its entries' count
//           2  12 each entry: tag (2), type (2), count (4), value (4, at
//                 its start where it fits)
//
// The orientation is the first IFD's tag 0x0112, one SHORT (type 3).
#include "image_orientation.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char exif_signature[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t tiff_header_size = 8, ifd_entry_size = 12;
constexpr unsigned orientation_tag = 0x0112, short_type = 3;

// The TIFF file in tiff[0, size), read in its byte order.
struct tiff_reader {
    const unsigned char *tiff;
    std::size_t size;
    bool little_endian;

    unsigned u16(std::size_t at) const {
        const unsigned a = tiff[at], b = tiff[at + 1];
        return little_endian ? a | b << 8 : a << 8 | b;
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t high = u16(at), low = u16(at + 2);
        return little_endian ? low << 16 | high : high << 16 | low;
    }
};

orientation tiff_orientation(const unsigned char *tiff, std::size_t size) {
    if (size < tiff_header_size) return orientation::as_stored;
    tiff_reader t{tiff, size, tiff[0] == 'I'};
    if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')) ||
        t.u16(2) != 42)
        return orientation::as_stored;
    const std::uint32_t ifd = t.u32(4);
    if (ifd > size - 2) return orientation::as_stored;
    const unsigned entries = t.u16(ifd);
    for (unsigned k = 0; k < entries; ++k) {
        const std::size_t entry = ifd + 2 + std::size_t(k) * ifd_entry_size;
        if (entry + ifd_entry_size > size) break;
        if (t.u16(entry) != orientation_tag) continue;
        if (t.u16(entry + 2) != short_type || t.u32(entry + 4) != 1) break;
        const unsigned value = t.u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<orientation>(value) : orientation::as_stored;
    }
    return orientation::as_stored;
}

} // namespace

orientation jpeg_orientation(const unsigned char *data, std::size_t size) {
    std::size_t at = 2; // past the start of image
    while (at + 4 <= size) {
        if (data[at] != 0xFF) break;
        const unsigned marker = data[at + 1];
        if (marker == 0xFF) { // a fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // stand alone
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break; // the image data, or its end
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || at + 2 + length > size) break;
        const unsigned char *segment = data + at + 4;
        const std::size_t segment_size = length - 2;
        if (marker == 0xE1 && segment_size >= sizeof exif_signature &&
            std::memcmp(segment, exif_signature, sizeof exif_signature) == 0)
            return tiff_orientation(segment + sizeof exif_signature,
                                    segment_size - sizeof exif_signature);
        at += 2 + length;
    }
    return orientation::as_stored;
}
