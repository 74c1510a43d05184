target_link_libraries(route_cut_bench PRIVATE vorl_segmenter)
target_compile_definitions(route_cut_bench PRIVATE VORL_DATA_DIR="${VORL_DATA_DIR}"
                                                   VORL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
