# The engine library: life cycle, intake, search pipeline and its helpers.
add_library(vorl_engine
  ${CMAKE_CURRENT_LIST_DIR}/engine.cc
  ${CMAKE_CURRENT_LIST_DIR}/handle.cc
  ${CMAKE_CURRENT_LIST_DIR}/indexer_worker.cc
  ${CMAKE_CURRENT_LIST_DIR}/info.cc
  ${CMAKE_CURRENT_LIST_DIR}/pinyin.cc
  ${CMAKE_CURRENT_LIST_DIR}/ranker_worker.cc
  ${CMAKE_CURRENT_LIST_DIR}/segment.cc
  ${CMAKE_CURRENT_LIST_DIR}/stop_tokens.cc
  ${CMAKE_CURRENT_LIST_DIR}/store_worker.cc
  ${CMAKE_CURRENT_LIST_DIR}/word_table.cc)
target_link_libraries(vorl_engine PUBLIC vorl_types vorl_core vorl_store vorl_segmenter vorl_hash vorl_base Threads::Threads)
