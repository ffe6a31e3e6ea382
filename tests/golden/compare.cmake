# Runs the golden program (through EMULATOR, '|'-separated, when given) and
# compares the SHA-256 of its output with the expected digest. On a mismatch
# the output is kept for a diff against a run on a reference target.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(MODE STREQUAL "long")
  execute_process(COMMAND ${EMULATOR} ${RUN} --long OUTPUT_VARIABLE out RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${EMULATOR} ${RUN} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "golden_run failed with ${rc}")
endif()
string(SHA256 got "${out}")
file(READ ${EXPECTED} want)
string(STRIP "${want}" want)
if(NOT got STREQUAL want)
  file(WRITE ${CMAKE_BINARY_DIR}/golden_${MODE}_actual.txt "${out}")
  message(FATAL_ERROR "golden run (${MODE}) digest ${got}, expected ${want}; output in "
                      "${CMAKE_BINARY_DIR}/golden_${MODE}_actual.txt")
endif()
