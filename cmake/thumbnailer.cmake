# Writes the thumbnailer entry for the program at SPUCONV_PROGRAM into
# THUMBNAILER_FILE, from THUMBNAILER_TEMPLATE (run at install time, when the
# prefix is known).  A prefix may hold spaces, quotes, dollars, backslashes
# and percent signs: Exec's argument is quoted as the Desktop Entry
# specification says, and both keys escaped as a key file's strings are.
string(REPLACE "\\" "\\\\" quoted "${SPUCONV_PROGRAM}")
foreach(reserved IN ITEMS "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" SPUCONV_PROGRAM_EXEC "${quoted}")
string(REPLACE "\\" "\\\\" SPUCONV_PROGRAM_VALUE "${SPUCONV_PROGRAM}")
configure_file("${THUMBNAILER_TEMPLATE}" "${THUMBNAILER_FILE}" @ONLY)
