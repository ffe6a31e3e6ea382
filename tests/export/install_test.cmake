# Installs the built library into a fresh prefix, builds a C consumer against
# it with find_package and with pkg-config, and runs both. Then builds the C
# example program the way the README says: its own CMake project, and one
# compiler command with pkg-config flags and an rpath.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DEXAMPLE_DIR= -DC_COMPILER= -DC_FLAGS=
#         -P install_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(_prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${_out}\n${_err}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${_prefix} --component orvane_core)
foreach(_f include/orvane_core.h)
  if(NOT EXISTS ${_prefix}/${_f})
    message(FATAL_ERROR "missing ${_f} in the installed tree")
  endif()
endforeach()
file(GLOB_RECURSE _pc ${_prefix}/*/orvane_core.pc)
file(GLOB_RECURSE _cfg ${_prefix}/*/orvane_coreConfig.cmake)
file(GLOB_RECURSE _so ${_prefix}/*/liborvane_core.so)
if(NOT _pc OR NOT _cfg OR NOT _so)
  message(FATAL_ERROR "incomplete install: pc='${_pc}' config='${_cfg}' so='${_so}'")
endif()
get_filename_component(_pc_dir ${_pc} DIRECTORY)
get_filename_component(_lib_dir ${_so} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${_pc_dir})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${_prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}"
    -DCMAKE_BUILD_RPATH=${_lib_dir})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
run(${WORK_DIR}/build/consumer_pc)

# The example program, through the CMake package.
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -G Ninja
    -DCMAKE_PREFIX_PATH=${_prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
run(${WORK_DIR}/example/vitals)
# The example program, through pkg-config in one compiler command.
find_program(_sh sh REQUIRED)
run(${_sh} -c "${C_COMPILER} ${C_FLAGS} -std=c99 -Wall -Wextra -Wpedantic -Werror \
  '${EXAMPLE_DIR}/vitals.c' $(pkg-config --cflags --libs orvane_core) -lm \
  -Wl,-rpath,$(pkg-config --variable=libdir orvane_core) -o '${WORK_DIR}/vitals_pc'")
run(${WORK_DIR}/vitals_pc)
message(STATUS "installed package consumed through find_package and pkg-config")
