// Fuzzes the program's path from bytes to files: a picture decoded as the
// program decodes it, written as PPM and as PNG by the program's own
// write_image, and the files read back: the PPM's samples and the PNG's
// pixels (by libpng) must be the library's.
#include "check.h"
#include "image.h"
#include "pictures.h"
#include "spectrum512.h"
#include "vornish.h"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

extern const char vn_synopsis[] = "[spufile]";
extern const char vn_version[] = "fuzz";
extern const vn_option vn_options[] = {{}};

namespace {

alignas(8) unsigned char workspace[S512_WORKSPACE_SIZE];
unsigned char expected[S512_PIXELS_SIZE];
unsigned char read_back[S512_PIXELS_SIZE];
// Files of this process's own: fuzzers may run side by side.
const std::string ppm_path = "/dev/shm/spuconv-fuzz-" + std::to_string(getpid()) + ".ppm",
                  png_path = "/dev/shm/spuconv-fuzz-" + std::to_string(getpid()) + ".png";

std::string contents(const std::string &path) {
    std::string bytes = test::read_file(path);
    check(!bytes.empty(), "no output file");
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    s512_options options{};
    options.palette = size % 2 == 0 ? S512_ST : S512_PALETTE_AUTO;
    s512_picture picture{};
    if (s512_read(data, size, &options, &picture, workspace) != 0) return 0;
    const s512_info &info = picture.info;
    const instruction_set set = fastest_instruction_set();
    vn_pixel row[S512_WIDTH];

    vn_output *ppm = vn_open_write(ppm_path.c_str());
    write_image(workspace, picture, image_type::ppm, ppm, row, set);
    vn_close(ppm);
    check(s512_decode(data, size, &options, nullptr, expected) == 0, "decodes only once");
    const std::string header = "P6\n320 200\n" + std::to_string(info.maxval) + "\n";
    const std::string image = contents(ppm_path);
    check(image.size() == header.size() + sizeof expected &&
              image.compare(0, header.size(), header) == 0 &&
              std::memcmp(image.data() + header.size(), expected, sizeof expected) == 0,
          "the PPM is not the picture");

    vn_output *output = vn_open_write(png_path.c_str());
    write_image(workspace, picture, image_type::png, output, row, set);
    vn_close(output);

    options.eight_bit = 1;
    check(s512_decode(data, size, &options, nullptr, expected) == 0, "decodes only once");
    const std::string file = contents(png_path);
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    check(png_image_begin_read_from_memory(&read, file.data(), file.size()) != 0,
          "libpng cannot read the PNG");
    read.format = PNG_FORMAT_RGB;
    check(PNG_IMAGE_SIZE(read) == sizeof read_back, "the PNG is not 320 x 200");
    check(png_image_finish_read(&read, nullptr, read_back, 0, nullptr) != 0,
          "libpng cannot read the PNG's pixels");
    check(std::memcmp(read_back, expected, sizeof expected) == 0, "the PNG is not the picture");
    return 0;
}
