# Corpus for the segmenter benchmarks: plain text of the Chinese manual pages
# (Debian package manpages-zh), extracted at build time, not committed.
set(VORL_CORPUS_DIR ${CMAKE_CURRENT_BINARY_DIR}/corpus)
add_custom_command(
  OUTPUT ${VORL_CORPUS_DIR}/zh_text.txt ${VORL_CORPUS_DIR}/mixed_text.txt
  COMMAND ${CMAKE_SOURCE_DIR}/tools/extract_zh_text ${VORL_CORPUS_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/extract_zh_text
  COMMENT "Extracting the Chinese benchmark corpus from manpages-zh")
add_custom_target(segmenter_corpus
  DEPENDS ${VORL_CORPUS_DIR}/zh_text.txt ${VORL_CORPUS_DIR}/mixed_text.txt)
add_dependencies(segmenter_bench segmenter_corpus)

pkg_check_modules(FRISO IMPORTED_TARGET friso)
target_link_libraries(segmenter_bench PRIVATE vorl_segmenter)
target_compile_definitions(segmenter_bench PRIVATE
  VORL_CORPUS_DIR="${VORL_CORPUS_DIR}"
  VORL_DICTIONARY_FILE="${VORL_DICTIONARY_FILE}"
  VORL_DICTIONARY_IMAGE="${VORL_DICTIONARY_IMAGE}")
add_dependencies(segmenter_bench vorl_dictionary_image)
# The comparison segmenter with its packaged default configuration.
if(FRISO_FOUND)
  target_link_libraries(segmenter_bench PRIVATE PkgConfig::FRISO)
  target_compile_definitions(segmenter_bench PRIVATE VORL_HAVE_FRISO=1
    VORL_FRISO_INI="/etc/friso/friso.ini")
endif()
