if(TARGET vorl_engine)
  target_link_libraries(store_bench PRIVATE vorl_engine vorl_store)
  target_compile_definitions(store_bench PRIVATE VORL_DATA_DIR="${VORL_DATA_DIR}")
endif()
