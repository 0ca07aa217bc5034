# Run by CPack on the staged files of each package before it builds them:
# Debian keeps manual pages gzipped, and wants a copyright file and a
# changelog in each package's documentation folder.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE staged "${root}/*")
set(manual_pages ${staged})
list(FILTER manual_pages INCLUDE REGEX "/man/man[13]/[^/]+\\.[13]$")
foreach(page IN LISTS manual_pages)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The compilers' and the C library's names of themselves, which the
# programs do not need.
set(binaries ${staged})
list(FILTER binaries INCLUDE REGEX
    "/bin/spuconv$|/libspectrum512\\.so\\.[0-9.]+$|/libpixbufloader-spectrum512\\.so$|/imageformats/libspectrum512\\.so$|/plug-ins/file-spectrum512/file-spectrum512$")
foreach(binary IN LISTS binaries)
    if(NOT IS_SYMLINK "${binary}")
        execute_process(COMMAND objcopy --remove-section=.comment "${binary}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    set(doc "${root}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${CPACK_RESOURCE_FILE_LICENSE}" "${doc}/copyright")
    file(WRITE "${doc}/changelog"
        "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
        " -- ${CPACK_PACKAGE_CONTACT}  Fri, 18 Dec 2026 00:00:00 +0000\n")
    execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
    # The copyright file holds the licence: no copy of it beside.
    file(REMOVE "${doc}/LICENSE")
endforeach()

# The program is linked statically on purpose, zlib with it (and the image
# readers of pictures made: libpng, libjpeg): it is run once per picture,
# often thousands of times, and the dynamic loader's start-up is a large
# share of each run.
file(GLOB shares "${root}/spuconv/*/share")
foreach(share IN LISTS shares)
    file(WRITE "${share}/lintian/overrides/spuconv"
        "# Static on purpose: start-up is a large share of each short run.\n"
        "spuconv: statically-linked-binary [usr/bin/spuconv]\n"
        "spuconv: embedded-library zlib [usr/bin/spuconv]\n"
        "spuconv: embedded-library libpng [usr/bin/spuconv]\n"
        "spuconv: embedded-library libjpeg [usr/bin/spuconv]\n")
endforeach()
