# Writes the installed man page: doc/gridspill.1 with the date of the source and
# the project's version in its .TH header (the page's footer), plain and
# gzip-compressed (as Debian wants man pages shipped). Run on every build, it
# rewrites the two files only when their text changes.
#   cmake -DSOURCE=doc/gridspill.1 -DSOURCE_DIR=. -DOUTPUT=build/gridspill.1 -DVERSION=x.y.z -P man_page.cmake
#
# The date, as YYYY-MM-DD in UTC: SOURCE_DATE_EPOCH when set (a reproducible
# package), else the date of the commit checked out in SOURCE_DIR, else (no git,
# or a tree that is no checkout of its own) the page's own modification time.
file(READ "${SOURCE}" page)
set(header_pattern "\n\\.TH GRIDSPILL 1 \"[^\"\n]*\" \"gridspill\"")
if(NOT page MATCHES "${header_pattern}")
  message(FATAL_ERROR "${SOURCE}: no header line '.TH GRIDSPILL 1 \"DATE\" \"gridspill\" ...' to put the date and version in")
endif()

if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
  endif()
  string(TIMESTAMP date "%Y-%m-%d" UTC)  # reads SOURCE_DATE_EPOCH
else()
  set(commit_time "")
  find_program(GIT git)
  if(GIT)
    # The commit of SOURCE_DIR's own checkout, not of a repository around an unpacked tree.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${SOURCE_DIR}" source_dir)
    if(status EQUAL 0 AND NOT top STREQUAL "")
      file(REAL_PATH "${top}" top)
    endif()
    if(status EQUAL 0 AND top STREQUAL source_dir)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE commit_time RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
        set(commit_time "")
      endif()
    endif()
  endif()
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    file(TIMESTAMP "${SOURCE}" date "%Y-%m-%d" UTC)
  endif()
endif()

string(REGEX REPLACE "${header_pattern}" "\n.TH GRIDSPILL 1 \"${date}\" \"gridspill ${VERSION}\"" page "${page}")

# Unchanged text, untouched files: nothing to install again.
set(old "")
if(EXISTS "${OUTPUT}" AND EXISTS "${OUTPUT}.gz")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL page)
  file(WRITE "${OUTPUT}" "${page}")
  find_program(GZIP gzip REQUIRED)
  # -n leaves the name and time out of the header, so the same page gives the same bytes.
  execute_process(COMMAND "${GZIP}" -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}" "${OUTPUT}.gz")
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
  endif()
endif()
