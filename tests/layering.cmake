# Includes in src/ name a layer's root ("signal/fft.hpp") or a file beside the
# includer ("fft.hpp"). A path that climbs out with ".." would get past the
# per-layer include roots of CMakeLists.txt, so it fails here.
#   cmake -DSOURCE_DIR=<repo>/src -P layering.cmake
file(GLOB_RECURSE _files ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.h)
set(_bad "")
foreach(_file ${_files})
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(_line ${_lines})
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
    string(APPEND _bad "\n  src/${_rel}: ${_line}")
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "includes that climb out of their layer's root:${_bad}")
endif()
