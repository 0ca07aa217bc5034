// stb_image_resize's code, for the page's module: the program links the
// same version compiled by its distribution, so both resample alike.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
