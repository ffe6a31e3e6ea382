# Fails unless the shared library's dynamic symbol table defines only the C ABI:
# orvane_core_*, ffi_orvane_core_*, orvane_quality_* and META_* symbols.
#   cmake -DLIB=<path> -DNM=<nm> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_count 0)
set(_bad "")
foreach(_line IN LISTS _lines)
  if(_line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" _sym "${_line}")
  if(_sym MATCHES "^(ffi_orvane_core_|orvane_core_|orvane_quality_|META_)")
    math(EXPR _count "${_count} + 1")
  else()
    list(APPEND _bad "${_sym}")
  endif()
endforeach()
if(_bad)
  string(REPLACE ";" "\n  " _bad "${_bad}")
  message(FATAL_ERROR "unexpected exported symbols:\n  ${_bad}")
endif()
# orvane_core: 35 descriptions, 12 checksums, 5 frame exports, 16 operations
# and handles. orvane_quality: 11 descriptions, 4 checksums, 6 operations and
# handles (it uses orvane_core's frame exports).
if(NOT _count EQUAL 89)
  message(FATAL_ERROR "expected 89 exported symbols, found ${_count}")
endif()
message(STATUS "liborvane_core exports exactly the ${_count} C ABI symbols")
