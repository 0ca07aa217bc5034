// stb_image_resize's code, for the page's module and the Windows program
// (whose system has no such library): the Linux program links the same
// version compiled by its distribution, so all resample alike.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
