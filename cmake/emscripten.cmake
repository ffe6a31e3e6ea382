# Settings for WebAssembly builds with emscripten (tested with Debian's 3.1.6
# under Node.js 20). Included from the top-level CMakeLists.txt when the
# emscripten toolchain is active; WebAssembly targets extend it here.

# Exceptions on: a conversion failure must come back as status 2, not abort
# the host. (Contraction and fast-math stay off through the global options.)
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# -O3 and -Os minify the names of exported functions; -O2 keeps them.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_FLAGS_RELEASE "-O2 -DNDEBUG")
endforeach()

# Long runs (the golden run) need more than the initial memory.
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
