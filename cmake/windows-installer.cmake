# The Windows installer of the same cross build: cd build-windows/mingw &&
# cpack.  NSIS (Debian's nsis) makes a 64-bit installer that puts
# spuconv.exe, spectrum512.dll and the WIC decoder in one folder, registers
# the decoder (so that Explorer's thumbnails and every program on WIC open
# the pictures) and unregisters it again when uninstalled.  /S installs and
# uninstalls silently.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME spuconv)
set(CPACK_PACKAGE_VENDOR "The spuconv developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Atari Spectrum 512 pictures: spuconv and their decoder")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY spuconv)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY spuconv)
set(CPACK_PACKAGE_FILE_NAME spuconv-${PROJECT_VERSION}-win64)
set(CPACK_COMPONENTS_ALL spuconv runtime wic)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME "spuconv ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "spuconv ${PROJECT_VERSION}")
# A 64-bit installer, so that it loads the 64-bit decoder to register it
# (CPack has no setting for NSIS's target: it follows the compressor's line).
set(CPACK_NSIS_COMPRESSOR "lzma\n  Target amd64-unicode")
set(wic_dll "$INSTDIR\\\\${CMAKE_INSTALL_BINDIR}\\\\spectrum512-wic.dll")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "  RegDLL \\\"${wic_dll}\\\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "  UnRegDLL \\\"${wic_dll}\\\"")
include(CPack)
