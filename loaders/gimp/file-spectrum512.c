/* GIMP 2.10's file plug-in for Spectrum 512 pictures: opens the three kinds
   (the palette reading the picture asks for, the file's name as the layer's,
   the Atari's pixels, a fifth taller than wide, as 72 x 60 dots an inch),
   and exports a 320 x 200 image as each, made by the library's encoder: the
   kind from the name's extension, the depth, dithering and effort from the
   export dialog, or the library's defaults where GIMP asks without one;
   transparency is put on black.

   Procedures: file-spectrum512-load (run-mode, filename, raw-filename) and
   file-spectrum512-save (run-mode, image, drawable, filename, raw-filename,
   palette: 0 ST or 1 STE, dither: 0 or 1, effort: 1 to 9, 0 the default,
   all-entries: 0 or 1, for .spu only). */
#include <spectrum512.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string.h>

#define LOAD_PROCEDURE "file-spectrum512-load"
#define SAVE_PROCEDURE "file-spectrum512-save"
/* The Atari's screen showed 320 x 200 pixels in 4:3. */
#define DOTS_ACROSS 72.0
#define DOTS_DOWN 60.0

/* The export's choices, kept between exports as GIMP keeps a plug-in's. */
typedef struct {
    gint32 palette; /* S512_ST or S512_STE */
    gint32 dither;  /* 1: diffusion */
    gint32 effort;  /* 0: the library's default */
    gint32 all_entries;
} export_choices;

static const export_choices default_choices = {S512_ST, 1, 0, 0};

static void query(void) {
    static const GimpParamDef load_arguments[] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, "filename", "The name of the file to load"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
    };
    static const GimpParamDef load_results[] = {{GIMP_PDB_IMAGE, "image", "Output image"}};
    static const GimpParamDef save_arguments[] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
        {GIMP_PDB_STRING, "filename", "The name of the file to export to (.spu, .spc or .sps)"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
        {GIMP_PDB_INT32, "palette", "Colours made for { ST (0): 512, STE (1): 4096 }"},
        {GIMP_PDB_INT32, "dither", "Floyd-Steinberg dithering { FALSE, TRUE }"},
        {GIMP_PDB_INT32, "effort", "1 (fastest) to 9 (best), 0 the default"},
        {GIMP_PDB_INT32, "all-entries", "All 48 colours a line, entries 0 and 15 too (.spu only)"},
    };
    /* The kinds' extensions and types, as the library names them, each list
       comma-separated as GIMP takes it. */
    gchar extensions[64] = "", mime_types[256] = "";
    for (int k = 0; k < S512_KINDS; ++k) {
        const enum s512_kind kind = (enum s512_kind)(S512_SPU + k);
        const gchar *comma = k == 0 ? "" : ",";
        g_strlcat(extensions, comma, sizeof extensions);
        g_strlcat(extensions, s512_kind_name(kind), sizeof extensions);
        g_strlcat(mime_types, comma, sizeof mime_types);
        g_strlcat(mime_types, s512_kind_mime_type(kind), sizeof mime_types);
    }
    gimp_install_procedure(LOAD_PROCEDURE, "Opens Atari Spectrum 512 pictures",
                           "Opens Spectrum 512 pictures of the Atari ST and STE: uncompressed "
                           "(.spu), compressed (.spc) and smooshed (.sps).",
                           "The spuconv developers", "The spuconv developers", "2026",
                           "Spectrum 512 picture", NULL, GIMP_PLUGIN, G_N_ELEMENTS(load_arguments),
                           G_N_ELEMENTS(load_results), load_arguments, load_results);
    gimp_register_file_handler_mime(LOAD_PROCEDURE, mime_types);
    /* The packed kinds' signature, "SP" and a zero word, for files whose
       names say nothing. */
    gimp_register_magic_load_handler(LOAD_PROCEDURE, extensions, "", "0,long,0x53500000");
    gimp_install_procedure(SAVE_PROCEDURE, "Exports Atari Spectrum 512 pictures",
                           "Makes a Spectrum 512 picture of a 320 x 200 image: uncompressed "
                           "(.spu), compressed (.spc) or smooshed (.sps), by the extension.",
                           "The spuconv developers", "The spuconv developers", "2026",
                           "Spectrum 512 picture", "RGB*", GIMP_PLUGIN,
                           G_N_ELEMENTS(save_arguments), 0, save_arguments, NULL);
    gimp_register_file_handler_mime(SAVE_PROCEDURE, mime_types);
    gimp_register_save_handler(SAVE_PROCEDURE, extensions, "");
}

/* The kind a name's extension asks for, any case; S512_AUTO for none. */
static enum s512_kind kind_of_name(const gchar *name) {
    return s512_kind_of_file(name);
}

static gint32 load_picture(const gchar *filename, GError **error) {
    gchar *data = NULL;
    gsize size = 0;
    if (!g_file_get_contents(filename, &data, &size, error)) return -1;
    guchar *pixels = g_malloc(S512_WIDTH * S512_HEIGHT * 3);
    struct s512_options options;
    memset(&options, 0, sizeof options);
    options.kind = S512_AUTO;
    options.palette = S512_PALETTE_AUTO;
    options.eight_bit = 1;
    options.name = filename;
    options.code = S512_CODE_FASTEST;
    const int result = s512_decode(data, size, &options, NULL, pixels);
    g_free(data);
    if (result != 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Cannot open '%s': %s",
                    gimp_filename_to_utf8(filename), s512_error_text(result));
        g_free(pixels);
        return -1;
    }
    const gint32 image = gimp_image_new(S512_WIDTH, S512_HEIGHT, GIMP_RGB);
    gimp_image_set_filename(image, filename);
    gimp_image_set_resolution(image, DOTS_ACROSS, DOTS_DOWN);
    gchar *name = g_path_get_basename(filename);
    const gint32 layer = gimp_layer_new(image, name, S512_WIDTH, S512_HEIGHT, GIMP_RGB_IMAGE, 100,
                                        gimp_image_get_default_new_layer_mode(image));
    g_free(name);
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer *buffer = gimp_drawable_get_buffer(layer);
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, S512_WIDTH, S512_HEIGHT), 0,
                    babl_format("R'G'B' u8"), pixels, GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    g_free(pixels);
    return image;
}

/* The export dialog; FALSE where it is cancelled. */
static gboolean ask_choices(export_choices *choices, enum s512_kind kind) {
    gimp_ui_init("file-spectrum512", FALSE);
    GtkWidget *dialog = gimp_export_dialog_new("Spectrum 512", "file-spectrum512", SAVE_PROCEDURE);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);

    GtkWidget *ste = gtk_check_button_new_with_mnemonic("STE colours (4096, _not for .sps)");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(ste), choices->palette == S512_STE);
    gtk_widget_set_sensitive(ste, kind != S512_SPS);
    GtkWidget *dither = gtk_check_button_new_with_mnemonic("_Dither (Floyd-Steinberg)");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(dither), choices->dither);
    GtkWidget *all = gtk_check_button_new_with_mnemonic("_All 48 colours a line (.spu only)");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(all), choices->all_entries);
    gtk_widget_set_sensitive(all, kind == S512_SPU);
    GtkWidget *effort_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget *effort_label = gtk_label_new_with_mnemonic("_Effort (1 fastest, 9 best):");
    GtkWidget *effort = gtk_spin_button_new_with_range(1, 9, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(effort), choices->effort == 0 ? 5 : choices->effort);
    gtk_label_set_mnemonic_widget(GTK_LABEL(effort_label), effort);
    gtk_box_pack_start(GTK_BOX(effort_box), effort_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(effort_box), effort, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), ste, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), dither, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), all, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), effort_box, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);

    const gboolean chosen = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (chosen) {
        choices->palette =
            gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(ste)) ? S512_STE : S512_ST;
        choices->dither = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(dither));
        choices->all_entries = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(all));
        choices->effort = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(effort));
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

static gboolean save_picture(const gchar *filename, gint32 drawable, enum s512_kind kind,
                             const export_choices *choices, GError **error) {
    if (gimp_drawable_width(drawable) != S512_WIDTH ||
        gimp_drawable_height(drawable) != S512_HEIGHT) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "A Spectrum 512 picture is 320 x 200 pixels: scale the image to that first");
        return FALSE;
    }
    /* Transparency put on black in linear light, as the program puts it:
       the premultiplied linear colours are the colours over black. */
    const int count = S512_WIDTH * S512_HEIGHT;
    gfloat *linear = g_malloc(sizeof(gfloat) * 4 * (gsize)count);
    GeglBuffer *buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, S512_WIDTH, S512_HEIGHT), 1.0,
                    babl_format("RaGaBaA float"), linear, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    for (int i = 0; i < count; ++i)
        memmove(linear + 3 * i, linear + 4 * i, 3 * sizeof(gfloat));
    guchar *pixels = g_malloc((gsize)count * 3);
    babl_process(babl_fish(babl_format("RGB float"), babl_format("R'G'B' u8")), linear, pixels,
                 count);
    g_free(linear);
    struct s512_encode_options options;
    memset(&options, 0, sizeof options);
    options.kind = kind;
    options.palette = choices->palette == S512_STE && kind != S512_SPS ? S512_STE : S512_ST;
    options.dither = choices->dither ? S512_DITHER_DIFFUSION : S512_DITHER_NONE;
    options.effort = choices->effort;
    options.all_entries = kind == S512_SPU && choices->all_entries;
    options.code = S512_CODE_FASTEST;
    guchar *out = g_malloc(S512_ENCODED_SIZE_MAX);
    size_t size = 0;
    const int result = s512_encode(pixels, &options, out, S512_ENCODED_SIZE_MAX, &size);
    g_free(pixels);
    /* The picture appears whole or not at all, written beside its name and
       renamed to it.  One that is replaced keeps its mode and owner, and a
       link to it is followed, as GIO replaces a file; a new one is written
       by g_file_set_contents (GIO would write it in place). */
    gboolean written = FALSE;
    if (result != 0) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Cannot make '%s': %s",
                    gimp_filename_to_utf8(filename), s512_error_text(result));
    } else if (g_file_test(filename, G_FILE_TEST_EXISTS)) {
        GFile *file = g_file_new_for_path(filename);
        written = g_file_replace_contents(file, (const char *)out, size, NULL, FALSE,
                                          G_FILE_CREATE_NONE, NULL, NULL, error);
        g_object_unref(file);
    } else {
        written = g_file_set_contents(filename, (const gchar *)out, (gssize)size, error);
    }
    g_free(out);
    return written;
}

static void run(const gchar *name, gint count, const GimpParam *arguments, gint *result_count,
                GimpParam **results) {
    static GimpParam values[2];
    *results = values;
    *result_count = 1;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    gegl_init(NULL, NULL);
    GError *error = NULL;
    const GimpRunMode mode =
        count > 0 ? (GimpRunMode)arguments[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;

    if (strcmp(name, LOAD_PROCEDURE) == 0 && count >= 2) {
        const gint32 image = load_picture(arguments[1].data.d_string, &error);
        if (image != -1) {
            *result_count = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        }
    } else if (strcmp(name, SAVE_PROCEDURE) == 0 && count >= 5) {
        gint32 image = arguments[1].data.d_int32, drawable = arguments[2].data.d_int32;
        const gchar *filename = arguments[3].data.d_string;
        const enum s512_kind kind =
            kind_of_name(filename) == S512_AUTO ? S512_SPU : kind_of_name(filename);
        export_choices choices = default_choices;
        if (mode != GIMP_RUN_NONINTERACTIVE) gimp_get_data(SAVE_PROCEDURE, &choices);
        if (mode == GIMP_RUN_NONINTERACTIVE && count >= 9) {
            /* A palette or an effort that is none of the choices is the
               caller's error, as the program refuses it: not another choice. */
            const gint32 palette = arguments[5].data.d_int32, effort = arguments[7].data.d_int32;
            if (palette < 0 || palette > 1 || effort < 0 || effort > 9) {
                values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
                return;
            }
            choices.palette = palette == 1 ? S512_STE : S512_ST;
            choices.dither = arguments[6].data.d_int32 != 0;
            choices.effort = effort;
            choices.all_entries = arguments[8].data.d_int32 != 0;
        }
        /* Asked, GIMP offers to flatten the image first (onto its
           background colour); called with a drawable, that one is made. */
        GimpExportReturn exported = GIMP_EXPORT_IGNORE;
        if (mode != GIMP_RUN_NONINTERACTIVE) {
            gimp_ui_init("file-spectrum512", FALSE);
            exported = gimp_export_image(&image, &drawable, "Spectrum 512",
                                         GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_ALPHA);
        }
        if (exported == GIMP_EXPORT_CANCEL) {
            values[0].data.d_status = GIMP_PDB_CANCEL;
            return;
        }
        if (mode == GIMP_RUN_INTERACTIVE && !ask_choices(&choices, kind)) {
            values[0].data.d_status = GIMP_PDB_CANCEL;
        } else if (save_picture(filename, drawable, kind, &choices, &error)) {
            if (mode != GIMP_RUN_NONINTERACTIVE)
                gimp_set_data(SAVE_PROCEDURE, &choices, sizeof choices);
        }
        if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
    } else {
        values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    }
    if (error != NULL) {
        *result_count = 2;
        values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message; /* (kept: GIMP reads it after run returns) */
    }
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()
