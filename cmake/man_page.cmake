# Writes the installed man page: doc/gridspill.1 with the project's version in
# its .TH header, plain and gzip-compressed (as Debian wants man pages shipped).
#   cmake -DSOURCE=doc/gridspill.1 -DOUTPUT=build/gridspill.1 -DVERSION=x.y.z -P man_page.cmake
file(READ "${SOURCE}" page)
# The header's fourth field names the source of the page: "gridspill" becomes "gridspill VERSION".
set(header_pattern "\n\\.TH GRIDSPILL 1 (\"[^\"\n]*\") \"gridspill\"")
if(NOT page MATCHES "${header_pattern}")
  message(FATAL_ERROR "${SOURCE}: no header line '.TH GRIDSPILL 1 \"DATE\" \"gridspill\" ...' to put the version in")
endif()
string(REGEX REPLACE "${header_pattern}" "\n.TH GRIDSPILL 1 \\1 \"gridspill ${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")

find_program(GZIP gzip REQUIRED)
# -n leaves the name and time out of the header, so the same page gives the same bytes.
execute_process(COMMAND "${GZIP}" -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
