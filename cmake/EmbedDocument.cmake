# Writes a C++ source that holds one document as a character array: the
# template file with each "@name@" line part replaced by the whole text of
# the file of that name beside it (the page's style sheet and script), so
# that a page kept as readable files is served as one self-contained text.
#
#   cmake -DTEMPLATE=page/admin.html -DPARTS=admin.css,admin.js
#         -DNAMESPACE=sarv -DSYMBOL=kAdminPageTemplate -DOUTPUT=out.cpp
#         -P EmbedDocument.cmake
#
# The array is followed by a zero byte; SYMBOL##Bytes holds the length
# without it. A part missing from the template is an error, so a renamed
# marker cannot drop a file from the page.
foreach(var TEMPLATE NAMESPACE SYMBOL OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedDocument.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" PARTS "${PARTS}")
file(READ "${TEMPLATE}" text)
get_filename_component(dir "${TEMPLATE}" DIRECTORY)
foreach(part ${PARTS})
  string(FIND "${text}" "@${part}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "EmbedDocument.cmake: ${TEMPLATE} has no @${part}@")
  endif()
  file(READ "${dir}/${part}" body)
  string(REPLACE "@${part}@" "${body}" text "${text}")
endforeach()

# The text as hexadecimal byte values, 16 a line. Written through a file so
# that bytes CMake's strings cannot hold as text (';', '[') come through.
file(WRITE "${OUTPUT}.txt" "${text}")
file(READ "${OUTPUT}.txt" hex HEX)
file(REMOVE "${OUTPUT}.txt")
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
  "\\1\n" hex "${hex}")

get_filename_component(name "${TEMPLATE}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Generated from ${name} by cmake/EmbedDocument.cmake; edit the files, not this.\n"
  "#include <cstddef>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Bytes;\n\n"
  "const char ${SYMBOL}[] = {\n${hex}0x00};\n"
  "const std::size_t ${SYMBOL}Bytes = ${bytes};\n\n"
  "}  // namespace ${NAMESPACE}\n")
# Only a changed text touches the output, so an unchanged page compiles nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
