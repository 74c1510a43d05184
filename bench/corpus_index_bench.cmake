target_link_libraries(corpus_index_bench PRIVATE vorl_engine)
target_compile_definitions(corpus_index_bench PRIVATE
  VORL_DICTIONARY_FILE="${VORL_DATA_DIR}/dict/dictionary.txt")
