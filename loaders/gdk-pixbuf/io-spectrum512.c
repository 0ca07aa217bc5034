/* The gdk-pixbuf loader of Spectrum 512 pictures: GTK's viewers, editors and
 * thumbnailers open .spu, .spc and .sps files through it.
 *
 * gdk-pixbuf feeds a loader a file in pieces.  The pieces are kept until the
 * picture is whole: the library says, after each try, how many bytes in all
 * its reading wants (12 for a packed picture's lengths, then 12 + L1 + L2,
 * or 51,104 for an uncompressed one), so the picture is decoded as soon as
 * they are here, and once.  Whatever follows the picture is ignored, as the
 * program ignores it.
 *
 * The picture is shown as its maker saw it (the palette reading the picture
 * asks for), 8 bits a sample, 320 x 200 RGB.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <spectrum512.h>

#include <string.h>

struct spectrum_load {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray *bytes;
    gsize wanted; /* decode again once this many bytes are here */
    gboolean finished;
};

static gpointer spectrum_begin_load(GdkPixbufModuleSizeFunc size_func,
                                    GdkPixbufModulePreparedFunc prepared_func,
                                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                                    GError **error) {
    (void)error;
    struct spectrum_load *load = g_new0(struct spectrum_load, 1);
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    load->bytes = g_byte_array_new();
    return load;
}

static gboolean corrupt(GError **error, int code) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        s512_error_text(code));
    return FALSE;
}

/* Hands the decoded picture to gdk-pixbuf: its size first (the caller may
   want no more than that), then the pixels. */
static gboolean deliver(struct spectrum_load *load, const unsigned char *pixels, GError **error) {
    gint width = S512_WIDTH, height = S512_HEIGHT;
    if (load->size_func != NULL) {
        load->size_func(&width, &height, load->user_data);
        if (width == 0 || height == 0) return TRUE;
    }
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, S512_WIDTH, S512_HEIGHT);
    if (pixbuf == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            s512_error_text(S512_E_NO_MEMORY));
        return FALSE;
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar *rows = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < S512_HEIGHT; ++y)
        memcpy(rows + (gsize)y * (gsize)stride, pixels + (gsize)y * S512_WIDTH * 3, S512_WIDTH * 3);
    if (load->prepared_func != NULL) load->prepared_func(pixbuf, NULL, load->user_data);
    if (load->updated_func != NULL)
        load->updated_func(pixbuf, 0, 0, S512_WIDTH, S512_HEIGHT, load->user_data);
    g_object_unref(pixbuf);
    return TRUE;
}

/* Decodes what has come so far.  At the end of the file (last) a picture
   that is still not whole is an error; before it, one that wants more
   bytes waits for them. */
static gboolean try_decode(struct spectrum_load *load, gboolean last, GError **error) {
    if (load->finished || (!last && load->bytes->len < load->wanted)) return TRUE;
    /* gdk-pixbuf does not tell a module the type it was chosen by.  Bytes
       that start with the packed kinds' signature are taken as the type
       GIO's sniffing gives them, a packed one, so that a damaged packed
       picture is reported rather than shown as an uncompressed one's
       noise. */
    static const guchar signature[] = {0x53, 0x50, 0x00, 0x00};
    const gboolean signed_ = load->bytes->len >= sizeof signature &&
                             memcmp(load->bytes->data, signature, sizeof signature) == 0;
    const struct s512_options options = {
        .palette = S512_PALETTE_AUTO, .eight_bit = 1, .name = signed_ ? "picture.spc" : NULL};
    struct s512_info info;
    guchar *pixels = g_try_malloc(S512_PIXELS_SIZE);
    if (pixels == NULL) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            s512_error_text(S512_E_NO_MEMORY));
        return FALSE;
    }
    const int code = s512_decode(load->bytes->data, load->bytes->len, &options, &info, pixels);
    gboolean ok = TRUE;
    if (code == 0) {
        load->finished = TRUE;
        ok = deliver(load, pixels, error);
    } else if (!last && info.wanted > load->bytes->len) {
        load->wanted = info.wanted;
    } else {
        load->finished = TRUE;
        ok = corrupt(error, code);
    }
    g_free(pixels);
    return ok;
}

static gboolean spectrum_load_increment(gpointer context, const guchar *buf, guint size,
                                        GError **error) {
    struct spectrum_load *load = context;
    if (load->finished) return TRUE;
    g_byte_array_append(load->bytes, buf, size);
    return try_decode(load, FALSE, error);
}

static gboolean spectrum_stop_load(gpointer context, GError **error) {
    struct spectrum_load *load = context;
    const gboolean ok = load->finished || try_decode(load, TRUE, error);
    g_byte_array_unref(load->bytes);
    g_free(load);
    return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->begin_load = spectrum_begin_load;
    module->stop_load = spectrum_stop_load;
    module->load_increment = spectrum_load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    /* The packed kinds begin "SP" and a zero word; the uncompressed kind has
       no signature, and is known by its name's extension alone. */
    static GdkPixbufModulePattern signature[] = {
        {"SPzz", "  zz", 100},
        {NULL, NULL, 0},
    };
    /* Each kind's type and extension, as the library names them. */
    static gchar *mime_types[S512_KINDS + 1];
    static gchar *extensions[S512_KINDS + 1];
    for (int k = 0; k < S512_KINDS; ++k) {
        mime_types[k] = (gchar *)s512_kind_mime_type((enum s512_kind)(S512_SPU + k));
        extensions[k] = (gchar *)s512_kind_name((enum s512_kind)(S512_SPU + k));
    }
    info->name = "spectrum512";
    info->signature = signature;
    info->description = "Spectrum 512 picture";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "MIT";
}
