// A build without the image readers (their libraries were not found):
// images are told from their bytes and refused.
#include "image_input.h"

const char *images_read() {
    return "none in this build";
}

bool is_image_name(const char *) {
    return false;
}

const char *read_image(const unsigned char *, std::size_t, fit_mode, unsigned char *) {
    return "PNG, JPEG and Netpbm images are not read by this build of the program";
}
