# Same corpus as the segmenter benchmarks (bench/segmenter.cmake extracts it
# at build time into corpus/ of this build folder).
target_link_libraries(route_cut_bench PRIVATE vorl_segmenter)
target_compile_definitions(route_cut_bench PRIVATE
  VORL_DICTIONARY_FILE="${VORL_DATA_DIR}/dict/dictionary.txt"
  VORL_CORPUS_FILE="${CMAKE_CURRENT_BINARY_DIR}/corpus/zh_text.txt")
function(vorl_route_cut_bench_corpus)
  if(TARGET segmenter_corpus)
    add_dependencies(route_cut_bench segmenter_corpus)
  endif()
endfunction()
# The corpus target is defined by a file included after this one.
cmake_language(DEFER CALL vorl_route_cut_bench_corpus)
