vorl_add_test(engine_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stop_tokens_test.cc ${CMAKE_CURRENT_LIST_DIR}/pinyin_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/info_test.cc ${CMAKE_CURRENT_LIST_DIR}/zem_mode_test.cc
  LIBS vorl_engine)
vorl_add_test(engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc ${CMAKE_CURRENT_LIST_DIR}/open_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/search_test.cc ${CMAKE_CURRENT_LIST_DIR}/engine_model_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/call_order_test.cc ${CMAKE_CURRENT_LIST_DIR}/substring_test.cc
  LIBS vorl_engine TSAN)
