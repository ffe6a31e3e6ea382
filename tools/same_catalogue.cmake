# Fails when the committed web/catalogue.json differs from the generated one.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COPY} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${COPY} differs from the catalogue (${GENERATED}); "
                      "refresh it with: cmake --build --preset release --target web_catalogue")
endif()
