# Install rules: the program with its data and manual page, and the engine
# and segmenter libraries with their headers, a CMake package (vorl::engine,
# vorl::segmenter) and a pkg-config file (vorl-engine).
include(CMakePackageConfigHelpers)

set(VORL_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
set(VORL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vorl")

# The program and what it reads at run time.
install(TARGETS vorl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiled dictionary image, when the build makes one, goes beside the text.
if(VORL_DICTIONARY_IMAGE)
  set_property(GLOBAL APPEND PROPERTY VORL_DICT_FILES "${VORL_DICTIONARY_IMAGE}")
endif()
get_property(vorl_share_files GLOBAL PROPERTY VORL_SHARE_FILES)
if(vorl_share_files)
  install(FILES ${vorl_share_files} DESTINATION ${VORL_INSTALL_DATADIR})
endif()
get_property(vorl_dict_files GLOBAL PROPERTY VORL_DICT_FILES)
install(FILES ${vorl_dict_files} DESTINATION ${VORL_INSTALL_DATADIR}/dict)
# The installed dictionary, as the CMake package (VORL_DICTIONARY) and the
# .pc file (variable dictionary) hand it to users.
set(VORL_INSTALL_DICTIONARY "${VORL_INSTALL_DATADIR}/dict/dictionary.txt")
# The data's source and licences go with it.
install(FILES ${VORL_DATA_DIR}/README.md ${VORL_DATA_DIR}/LICENSE-GPL-3 ${VORL_DATA_DIR}/LICENSE-LGPL-3
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual page, with this build's version and data folder.
set(VORL_MAN_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/vorl")
configure_file(${PROJECT_SOURCE_DIR}/doc/vorl.1.in ${PROJECT_BINARY_DIR}/doc/vorl.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/vorl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Libraries, in link order (a library before those it needs). vorl_engine
# is the engine with everything below it; vorl_segmenter can be used alone.
set(VORL_INSTALL_LIBRARIES
  vorl_engine vorl_store vorl_core vorl_types vorl_segmenter vorl_hmm vorl_hash vorl_base)
foreach(lib IN LISTS VORL_INSTALL_LIBRARIES)
  string(REGEX REPLACE "^vorl_" "" name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${VORL_INSTALL_INCLUDEDIR}>)
  target_compile_features(${lib} INTERFACE cxx_std_20)
endforeach()
install(TARGETS ${VORL_INSTALL_LIBRARIES} EXPORT vorl-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The module of the "bg" store kind, which the store library loads from
# there when such a store is first opened.
install(TARGETS vorl_store_bg LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/vorl)

# Headers: the public API is include/vorl/ and nothing else; consumers write
# #include <vorl/vorl.h> with the installed include folder on their path.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vorl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

# The pkg-config modules behind the PkgConfig::<PREFIX> targets the
# libraries link (PREFIX=module). Only those the libraries really use go
# into the CMake package and the .pc file.
set(VORL_PKG_CONFIG_MODULES RE2=re2 ROCKSDB=rocksdb LMDB=lmdb NETTLE=nettle XXHASH=libxxhash)
set(vorl_linked "")
foreach(lib IN LISTS VORL_INSTALL_LIBRARIES)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${lib} ${property})
    if(links)
      string(APPEND vorl_linked ";${links}")
    endif()
  endforeach()
endforeach()
string(REGEX MATCHALL "PkgConfig::[A-Za-z0-9_]+" vorl_pkg_targets "${vorl_linked}")
list(REMOVE_DUPLICATES vorl_pkg_targets)
set(VORL_CONFIG_PKG_MODULES "")  # PREFIX=module pairs for vorl-config.cmake
set(VORL_PC_REQUIRES "")         # module names for vorl-engine.pc
foreach(target IN LISTS vorl_pkg_targets)
  string(REPLACE "PkgConfig::" "" prefix ${target})
  set(module "")
  foreach(pair IN LISTS VORL_PKG_CONFIG_MODULES)
    if(pair MATCHES "^${prefix}=(.+)$")
      set(module ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT module)
    message(WARNING "${target} is linked by an installed library but has no module in VORL_PKG_CONFIG_MODULES; "
                    "the installed CMake package and vorl-engine.pc will lack it")
    continue()
  endif()
  list(APPEND VORL_CONFIG_PKG_MODULES "${prefix}=${module}")
  string(APPEND VORL_PC_REQUIRES " ${module}")
endforeach()

# CMake package.
install(EXPORT vorl-targets NAMESPACE vorl:: FILE vorl-targets.cmake DESTINATION ${VORL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vorl-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/vorl-config.cmake INSTALL_DESTINATION ${VORL_INSTALL_CMAKEDIR}
  PATH_VARS VORL_INSTALL_DICTIONARY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/vorl-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vorl-config.cmake ${PROJECT_BINARY_DIR}/cmake/vorl-config-version.cmake
        DESTINATION ${VORL_INSTALL_CMAKEDIR})

# pkg-config file; its prefix is found from its own folder, so the installed
# tree can be moved.
file(RELATIVE_PATH VORL_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" VORL_PC_PREFIX_FROM_PCDIR "${VORL_PC_PREFIX_FROM_PCDIR}")
set(VORL_PC_LIBS "")
foreach(lib IN LISTS VORL_INSTALL_LIBRARIES)
  string(APPEND VORL_PC_LIBS " -l${lib}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vorl-engine.pc.in ${PROJECT_BINARY_DIR}/cmake/vorl-engine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/vorl-engine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
