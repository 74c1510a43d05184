# Puts a copy of SRC at DST unless DST already holds the same bytes. The
# copy is written beside DST and renamed over it: a process that has the old
# DST mapped keeps reading its pages, where overwriting the file in place
# would cut it short under that process (SIGBUS).
#   cmake -DSRC=from -DDST=to -P vorl_replace_file.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SRC}" "${DST}"
                RESULT_VARIABLE different OUTPUT_QUIET ERROR_QUIET)
if(different)
  file(COPY_FILE "${SRC}" "${DST}.tmp")
  file(RENAME "${DST}.tmp" "${DST}")
endif()
