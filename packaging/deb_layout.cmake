# Run by CPack on the staged files before it builds the Debian packages: moves
# what `cmake --install` puts where a local install is looked for to the
# folders a distribution package uses. Each component is staged in a folder
# of its own; the completions are the command line's (cli).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/cli${CPACK_PACKAGING_INSTALL_PREFIX}/share/zsh")
# zsh reads site-functions under /usr/local; Debian's packages put theirs in vendor-completions.
if(NOT EXISTS "${root}/site-functions/_gridspill")
  message(FATAL_ERROR "deb_layout: ${root}/site-functions/_gridspill was not staged")
endif()
file(MAKE_DIRECTORY "${root}/vendor-completions")
file(RENAME "${root}/site-functions/_gridspill" "${root}/vendor-completions/_gridspill")
file(GLOB left "${root}/site-functions/*")
if(NOT left)
  file(REMOVE_RECURSE "${root}/site-functions")
endif()
