# stb_image_resize's header (Debian's libstb-dev) for builds whose system
# root is not the system's own (Emscripten's, mingw-w64's): reached through
# a folder of its own, so that no other header of the system's is.
# Sets out_variable to that folder.
function(stb_include_folder out_variable)
    find_path(SPUCONV_STB_FOLDER stb/stb_image_resize.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
    if(NOT SPUCONV_STB_FOLDER)
        message(FATAL_ERROR "making pictures here needs stb_image_resize.h (libstb-dev)")
    endif()
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/stb-include)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${SPUCONV_STB_FOLDER}/stb ${folder}/stb SYMBOLIC)
    set(${out_variable} ${folder} PARENT_SCOPE)
endfunction()
