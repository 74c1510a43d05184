# SegmenterImpl-only baseline for bench/console_bench.py (not a Google Benchmark
# program: it reports one run over a whole generated tree).
if(TARGET vorl_console AND TARGET vorl_segmenter)
  add_executable(console_baseline ${CMAKE_CURRENT_LIST_DIR}/console_baseline.cc)
  target_link_libraries(console_baseline PRIVATE vorl_console vorl_segmenter Threads::Threads)
endif()
