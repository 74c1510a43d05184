target_link_libraries(substring_bench PRIVATE vorl_engine)
target_compile_definitions(substring_bench PRIVATE
  VORL_DICTIONARY_FILE="${VORL_DATA_DIR}/dict/dictionary.txt")
