# The Debian packages of the same build: cd build && cpack -G DEB
set(CPACK_PACKAGE_NAME spuconv)
set(CPACK_PACKAGE_VENDOR "The spuconv developers")
set(CPACK_PACKAGE_CONTACT "The spuconv developers <spuconv@example.org>")
# Each package's description is its component's, its first line the
# synopsis: no summary for them all, which CPack would put before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL spuconv runtime development types ${SPECTRUM512_LOADERS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-package.cmake)

# The file types, which the program and the loaders depend on: with any
# one of them, every kind is known by name and content.
set(types_package spectrum512-file-types)
set(CPACK_DEBIAN_TYPES_PACKAGE_NAME ${types_package})
set(CPACK_DEBIAN_TYPES_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TYPES_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_TYPES_DESCRIPTION "file types of Atari Spectrum 512 pictures
The file types of the Atari ST's Spectrum 512 pictures, uncompressed (.SPU),
compressed (.SPC) and smooshed (.SPS), for the desktop's shared MIME
database, and a magic file for libmagic (file(1)) that tells the packed
kinds by their content.")
set(types_dependency "${types_package} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_SPUCONV_PACKAGE_NAME spuconv)
set(CPACK_DEBIAN_SPUCONV_PACKAGE_DEPENDS ${types_dependency})
set(CPACK_DEBIAN_SPUCONV_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_SPUCONV_DESCRIPTION "${PROJECT_DESCRIPTION}
spuconv reads the Atari ST's Spectrum 512 pictures, uncompressed (.SPU),
compressed (.SPC) or smooshed (.SPS): 320 x 200 pixels, 48 colours on every
scan line drawn from 512, or from the STE's 4096. It writes the same image,
exactly, as a raw PPM or a PNG image, from a file or a pipe, for use in
shells, pipelines and file managers.")
if(NOT SPUCONV_STATIC)
    set(CPACK_DEBIAN_SPUCONV_PACKAGE_SHLIBDEPS ON)
endif()

set(spectrum512_package libspectrum512-${SPECTRUM512_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${spectrum512_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The library's shlibs entry, and the trigger that runs ldconfig (CPack's
# maintainer scripts that call it are taken out once the package is built:
# cmake/debian-finish.cmake).
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
    "libspectrum512 ${SPECTRUM512_SOVERSION} ${spectrum512_package} (>= ${PROJECT_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols
    "libspectrum512.so.${SPECTRUM512_SOVERSION} ${spectrum512_package} #MINVER#\n"
    "* Build-Depends-Package: libspectrum512-dev\n"
    " s512_code_runs@Base 1.1.0\n s512_decode@Base 1.1.0\n"
    " s512_encode@Base 1.2.0\n s512_error_text@Base 1.1.0\n"
    " s512_kind_mime_type@Base 1.3.0\n s512_kind_name@Base 1.3.0\n"
    " s512_kind_named@Base 1.3.0\n s512_kind_of_file@Base 1.3.0\n"
    " s512_read@Base 1.3.0\n s512_read_lines@Base 1.3.0\n"
    " s512_repack@Base 1.2.0\n s512_version@Base 1.1.0\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs
    ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-finish.cmake)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "decoder of Atari Spectrum 512 pictures
libspectrum512 decodes the Atari ST's Spectrum 512 pictures, uncompressed
(.SPU), compressed (.SPC) or smooshed (.SPS), from memory into 320 x 200
pixels of 8-bit RGB, for image viewers and other programs.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libspectrum512-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${spectrum512_package} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "decoder of Atari Spectrum 512 pictures (development files)
libspectrum512 decodes the Atari ST's Spectrum 512 pictures, uncompressed
(.SPU), compressed (.SPC) or smooshed (.SPS), from memory into 320 x 200
pixels of 8-bit RGB, for image viewers and other programs.
.
This package holds the header, the static library, the pkg-config and
CMake files and the manual page spectrum512(3).")

# The loaders, a package each, as Debian ships its toolkits' formats.
set(loaders_description "libspectrum512 decodes the Atari ST's Spectrum 512 pictures, uncompressed
(.SPU), compressed (.SPC) or smooshed (.SPS): 320 x 200 pixels, 48 colours
on every scan line drawn from 512, or from the STE's 4096.")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME spectrum512-pixbuf-loader)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS ${types_dependency})
set(CPACK_COMPONENT_PIXBUF_DESCRIPTION "Spectrum 512 picture loader for gdk-pixbuf
${loaders_description}
.
This package lets every program on gdk-pixbuf open them: Eye of GNOME,
Ristretto, gThumb and other GTK image viewers and editors.")
foreach(qt IN ITEMS 6 5)
    set(CPACK_DEBIAN_QT${qt}_PACKAGE_NAME qt${qt}-image-formats-plugin-spectrum512)
    set(CPACK_DEBIAN_QT${qt}_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_QT${qt}_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_QT${qt}_PACKAGE_DEPENDS ${types_dependency})
    set(CPACK_COMPONENT_QT${qt}_DESCRIPTION "Spectrum 512 picture plug-in for Qt ${qt}
${loaders_description}
.
This package lets QImage and every program on Qt ${qt} read them, KDE's
image viewers and file manager thumbnails among them.")
endforeach()
set(CPACK_DEBIAN_GIMP_PACKAGE_NAME gimp-plugin-spectrum512)
set(CPACK_DEBIAN_GIMP_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_GIMP_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS ${types_dependency})
set(CPACK_COMPONENT_GIMP_DESCRIPTION "Spectrum 512 picture plug-in for GIMP
${loaders_description}
.
This package lets GIMP 2.10 open them, and export 320 x 200 images as any
of the three kinds.")
include(CPack)
