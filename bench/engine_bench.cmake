# Same corpus and dictionary as the segmenter benchmarks (bench/segmenter.cmake
# extracts the corpus at build time into corpus/ of this build folder).
target_link_libraries(engine_bench PRIVATE vorl_engine vorl_console)
target_compile_definitions(engine_bench PRIVATE
  VORL_CORPUS_DIR="${CMAKE_CURRENT_BINARY_DIR}/corpus"
  VORL_DICTIONARY_FILE="${VORL_DATA_DIR}/dict/dictionary.txt")
if(TARGET segmenter_corpus OR EXISTS ${CMAKE_CURRENT_LIST_DIR}/segmenter.cmake)
  add_dependencies(engine_bench segmenter_corpus)
endif()
