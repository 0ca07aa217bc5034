# Run by CPack on the staged files before it builds the Debian package:
# Debian keeps manual pages gzipped, and wants a copyright file and a
# changelog beside the documentation.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE manual_pages "${root}/*/share/man/man1/*.1")
foreach(page IN LISTS manual_pages)
    execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB doc_dirs "${root}/*/share/doc/spuconv")
foreach(doc IN LISTS doc_dirs)
    file(COPY_FILE "${doc}/LICENSE" "${doc}/copyright")
    file(WRITE "${doc}/changelog"
        "spuconv (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
        " -- ${CPACK_PACKAGE_CONTACT}  Fri, 18 Dec 2026 00:00:00 +0000\n")
    execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The program is linked statically on purpose, zlib with it: it
# is run once per picture, often thousands of times, and the dynamic
# loader's start-up is a large share of each run.
file(GLOB usr_dirs "${root}/*/share")
foreach(share IN LISTS usr_dirs)
    file(WRITE "${share}/lintian/overrides/spuconv"
        "# Static on purpose: start-up is a large share of each short run.\n"
        "spuconv: statically-linked-binary [usr/bin/spuconv]\n"
        "spuconv: embedded-library zlib [usr/bin/spuconv]\n")
endforeach()
