# Run by `cmake --install` (and by cpack, which installs with DESTDIR): the
# desktop entry with the installed program's full path in its Exec lines,
# written for the prefix being installed to.
#   SORV_ENTRY_IN   the entry, @SORV_EXEC@ standing for the program
#   SORV_BINDIR, SORV_DATADIR  install folders, relative to the prefix or absolute
foreach(dir SORV_BINDIR SORV_DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(exec "${SORV_BINDIR}/sorvanex")
if(exec MATCHES "[\r\n]")
  message(FATAL_ERROR "a desktop entry cannot name a program whose path holds a line break: ${exec}")
endif()
# As the Desktop Entry Specification reads Exec: "%" doubled; a path with a
# reserved character in double quotes, with " ` $ \ escaped inside them; and
# then every "\" escaped again, as in every string value of the file.
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\"'><~|&;$*?#()`]" OR exec MATCHES "\\\\")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
endif()
set(SORV_EXEC "${exec}")
# Written in place (only when it changes), as file(INSTALL) would put it.
get_filename_component(name "${SORV_ENTRY_IN}" NAME_WLE)
set(entry "${SORV_DATADIR}/applications/${name}")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${SORV_ENTRY_IN}" "$ENV{DESTDIR}${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
