# Writes a file that names the installed program, ENTRY_FILE from
# ENTRY_TEMPLATE, for the program at SPUCONV_PROGRAM (run at install time,
# when the prefix is known).  A prefix may hold spaces, quotes, dollars,
# backslashes and percent signs; each kind of file gets the path as it
# must be written there:
#   @SPUCONV_PROGRAM_VALUE@  a desktop entry's string (backslashes doubled);
#   @SPUCONV_PROGRAM_EXEC@   an argument of its Exec key, quoted as the
#                            Desktop Entry specification says (in double
#                            quotes, \" \` \$ \\ escaped, % doubled), then
#                            escaped as a string;
#   @SPUCONV_PROGRAM_SHELL@  the inside of a shell's double quotes (\" \` \$ \\
#                            escaped), in GraphicsMagick's delegates, which
#                            take their commands as written (a prefix may
#                            not hold a single quote there);
#   @SPUCONV_PROGRAM_XML@    the inside of quotes in an XML attribute
#                            (ImageMagick's delegates, which ImageMagick runs
#                            with its double quotes made single ones and
#                            backslashes dropped: there a prefix may hold
#                            spaces, dollars and percent signs, not quotes).
set(path "${SPUCONV_PROGRAM}")
string(REPLACE "\\" "\\\\" SPUCONV_PROGRAM_VALUE "${path}")

string(REPLACE "\\" "\\\\" quoted "${path}")
foreach(reserved IN ITEMS "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" quoted "${quoted}")
endforeach()
set(SPUCONV_PROGRAM_SHELL "${quoted}")
string(REPLACE "%" "%%" quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" SPUCONV_PROGRAM_EXEC "${quoted}")

string(REPLACE "&" "&amp;" xml "${path}")
string(REPLACE "<" "&lt;" xml "${xml}")
string(REPLACE ">" "&gt;" xml "${xml}")
string(REPLACE "\"" "&quot;" SPUCONV_PROGRAM_XML "${xml}")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_FILE}" @ONLY)
