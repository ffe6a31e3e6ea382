# Settings for WebAssembly builds with emscripten (tested with Debian's 3.1.6
# under Node.js 20). Included from the top-level CMakeLists.txt when the
# emscripten toolchain is active; WebAssembly targets extend it here.

# Exceptions on: a conversion failure must come back as status 2, not abort
# the host. (Contraction and fast-math stay off through the global options.)
# WebAssembly's own exception handling, not emscripten's JavaScript emulation,
# which routes every call that may throw through a JavaScript trampoline and
# keeps the callee from being inlined. Every object must use the same model,
# GoogleTest's included, hence the global flags.
string(APPEND CMAKE_C_FLAGS " -fwasm-exceptions")
string(APPEND CMAKE_CXX_FLAGS " -fwasm-exceptions")
add_link_options(-fwasm-exceptions)

# 128-bit SIMD: element-wise vector code rounds each lane as the scalar code
# would (and nothing is reassociated without fast-math), so the bits stay the
# same while a session call gets faster. Bulk memory: memcpy and memset as
# single instructions instead of calls out to JavaScript for large blocks.
# Saturating float-to-int conversion: one instruction instead of a range test
# and branch around every conversion (the library's conversions clamp first,
# so no result changes); sign extension of narrow integers in one instruction
# too. Node 20 and current browsers run all of these features.
add_compile_options(-msimd128 -mbulk-memory -mnontrapping-fptoint -msign-ext)
add_link_options(-mbulk-memory)

# -O3 and -Os minify the names of exported functions; -O2 keeps them. (-O3
# on the objects, all or only the spectrum and peak kernels, measured no
# faster than -O2 in Node.)
foreach(_lang C CXX)
  set(CMAKE_${_lang}_FLAGS_RELEASE "-O2 -DNDEBUG")
endforeach()

# Link-time optimisation: calls between the layers' files (session, series,
# spectra, peaks) are inlined and specialised across files. A 1-frame live
# call in Node measured 5 to 8 % faster. Every program of the build uses it,
# so the tests and the golden run execute the code the module ships. wasm has
# no fused multiply-add instruction, so nothing can be contracted at the link.
option(ORVANE_WASM_LTO "Link-time optimisation of the WebAssembly build" ON)
if(ORVANE_WASM_LTO)
  add_compile_options(-flto)
  add_link_options(-flto)
endif()

# Long runs (the golden run) need more than the initial memory. Growth costs
# nothing per access in Node (V8 guards the whole 32-bit range instead of
# checking bounds): a fixed 256 MB memory measured no faster. dlmalloc stays:
# emmalloc measured no faster either, and mimalloc needs a newer emscripten.
add_link_options(-sALLOW_MEMORY_GROWTH=1)

# The optimising link runs emscripten's JavaScript tools under Node, which
# find their modules (acorn, ...) only through NODE_PATH. Debian keeps them in
# its shared Node.js module folder.
if(DEFINED ENV{NODE_PATH})
  set(_node_path "$ENV{NODE_PATH}")
else()
  set(_node_path "/usr/share/nodejs")
endif()
set(ORVANE_NODE_PATH "${_node_path}" CACHE PATH "NODE_PATH for emscripten's link-time tools")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
             "${CMAKE_COMMAND} -E env NODE_PATH=${ORVANE_NODE_PATH}")

# Node runs the programs (tests, golden run). emcmake's emulator setting adds
# --experimental-wasm-threads, which Node 20 rejects; and with Node's fetch
# the generated loader tries to fetch the .wasm file instead of reading it.
find_program(ORVANE_NODE NAMES node nodejs REQUIRED)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR MATCHES "--no-experimental-fetch")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVANE_NODE};--no-experimental-fetch"
      CACHE STRING "Runs the built programs" FORCE)
endif()
