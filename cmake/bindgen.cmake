# Foreign bindings rendered by bindgen/ from the interface descriptions of the
# freshly built liborvane_core: one target per back end, not built by default.
#   cmake --build --preset release --target bindings_kotlin
# writes build/release/bindings/kotlin.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND OR NOT TARGET orvane_core)
  return()
endif()
file(GLOB _bindgen_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindgen/*.py
     ${PROJECT_SOURCE_DIR}/bindgen/backends/*.py)
file(GLOB _bindgen_backends RELATIVE ${PROJECT_SOURCE_DIR}/bindgen/backends CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/bindgen/backends/[a-z]*.py)
foreach(_file ${_bindgen_backends})
  string(REGEX REPLACE "\\.py$" "" _lang ${_file})
  add_custom_target(bindings_${_lang}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}
            ${Python3_EXECUTABLE} -m bindgen --library $<TARGET_FILE:orvane_core>
            --lang ${_lang} --out ${CMAKE_BINARY_DIR}/bindings/${_lang}
    DEPENDS orvane_core ${_bindgen_sources}
    COMMENT "Generating the ${_lang} binding from liborvane_core's interface descriptions"
    VERBATIM)
endforeach()
