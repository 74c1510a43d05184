# The engine library: life cycle, intake, search pipeline and its helpers.
set(vorl_engine_sources
  ${CMAKE_CURRENT_LIST_DIR}/info.cc
  ${CMAKE_CURRENT_LIST_DIR}/pinyin.cc
  ${CMAKE_CURRENT_LIST_DIR}/stop_tokens.cc)
add_library(vorl_engine ${vorl_engine_sources})
target_link_libraries(vorl_engine PUBLIC vorl_base)
