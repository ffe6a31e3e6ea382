# WebAssembly module of the C ABI (emscripten; general settings in
# emscripten.cmake): an ES module loader orvane_core.mjs and orvane_core.wasm
# exporting every function declared in include/orvane_core.h and
# include/orvane_quality.h, linked from the static orvane_core as an
# executable without main.

# The export list is read from the headers, so a new operation needs no edit here;
# a change of either header configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/orvane_core.h ${PROJECT_SOURCE_DIR}/include/orvane_quality.h)
file(READ ${PROJECT_SOURCE_DIR}/include/orvane_core.h _header)
file(READ ${PROJECT_SOURCE_DIR}/include/orvane_quality.h _quality_header)
string(APPEND _header "${_quality_header}")
# A name follows a space, a '*' or a line break (clang-format may start a line with it).
string(REGEX MATCHALL "[ *\n]((ffi_)?orvane_(core|quality)_[a-z0-9_]+)\\(" _calls "${_header}")
set(_exports "")
foreach(_c IN LISTS _calls)
  string(REGEX REPLACE "^[ *\n]([a-z0-9_]+)\\($" "_\\1" _name "${_c}")
  list(APPEND _exports "'${_name}'")
endforeach()
list(REMOVE_DUPLICATES _exports)
# malloc/free: the binding's call frame (status, argument and result slots);
# mallinfo: heap statistics, so tests can show that no call leaves memory behind.
list(APPEND _exports "'_mallinfo'" "'_malloc'" "'_free'")
list(JOIN _exports "," _export_list)

# An executable needs a source; the exports come from the library.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/wasm_module.c
     "/* orvane_core.wasm: the C ABI of liborvane_core */\n#include \"orvane_core.h\"\n")
add_executable(orvane_core_wasm ${CMAKE_CURRENT_BINARY_DIR}/wasm_module.c)
target_link_libraries(orvane_core_wasm PRIVATE orvane_core)
set_target_properties(orvane_core_wasm PROPERTIES OUTPUT_NAME orvane_core SUFFIX .mjs)
# -O2 keeps the export names (-O3/-Os would minify them). The host passes the
# .wasm bytes itself (wasmBinary), so one loader serves browsers, workers and
# Node without Node's require/__dirname in an ES module.
# The link's code generation (LTO) at -O3 and binaryen's -O3 passes after
# its -O2 ones: a 1-frame live call measured 2 to 3 % faster, and the names
# stay.
target_link_options(orvane_core_wasm PRIVATE
  -O2
  -Wl,--lto-O3
  -sBINARYEN_EXTRA_PASSES=-O3
  --no-entry
  -sMODULARIZE=1
  -sEXPORT_ES6=1
  -sEXPORT_NAME=createOrvaneCore
  -sENVIRONMENT=web,worker
  -sINITIAL_MEMORY=4MB
  -sTOTAL_STACK=1MB
  -sWASM_BIGINT=1
  -sFILESYSTEM=0
  -sDYNAMIC_EXECUTION=0
  -sEXPORTED_FUNCTIONS=[${_export_list}]
  -sEXPORTED_RUNTIME_METHODS=[])
