// The plain kernels: none, the writers' own code does it all.
#include "kernels.h"

int vn_none_of_the_row(const vn_pixel *, int, unsigned char *) {
    return 0;
}

int vn_no_colours_counted(png_colours &, const vn_pixel *, int, std::uint32_t) {
    return 0;
}

int vn_no_indices(const std::uint16_t *, const vn_pixel *, int, std::uint8_t *) {
    return 0;
}

extern const vn_kernel_table vn_plain_kernels = {vn_none_of_the_row, vn_no_colours_counted,
                                                 vn_no_indices};
