# Fails when a file under src/app includes a header under src/platform: the
# application reaches the desktop and the sound server only through the
# interfaces it declares, and the program entry (src/main.cpp) wires the two.
# Run: cmake -DROOT=<source folder> -P app_includes_no_platform.cmake
file(GLOB_RECURSE files ${ROOT}/src/app/*.h ${ROOT}/src/app/*.cpp)
set(found)
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\./)*platform/")
  foreach(l ${lines})
    file(RELATIVE_PATH rel ${ROOT} ${f})
    string(STRIP "${l}" l)
    list(APPEND found "${rel}: ${l}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "src/app includes src/platform (wire it in src/main.cpp instead):\n  ${text}")
endif()
list(LENGTH files n)
message(STATUS "${n} files under src/app include nothing under src/platform")
