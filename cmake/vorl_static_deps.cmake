# Static third-party libraries for the programs. Each shared library a
# program needs costs every start its loading, relocation and symbol
# lookups; linking the small ones from the archives Debian ships beside them
# (lib*.a) takes about 40% off the process's own start-up. Only the build's
# targets change: the installed CMake package and .pc file still name the
# shared libraries for consumers.
#
# vorl_prefer_static(TARGET [NAME...]) points the imported TARGET at the
# archives beside its shared libraries and adds the archives of NAME... (the
# libraries those archives need); it does nothing with VORL_STATIC_DEPS off
# or when an archive is missing.
option(VORL_STATIC_DEPS "Link the programs against static archives of the third-party libraries" ON)

function(vorl_archive_of out lib)
  set(archive "")
  if(lib MATCHES "^(.*)/lib([^/]+)\\.so(\\.[0-9.]+)?$")
    if(EXISTS "${CMAKE_MATCH_1}/lib${CMAKE_MATCH_2}.a")
      set(archive "${CMAKE_MATCH_1}/lib${CMAKE_MATCH_2}.a")
    endif()
  elseif(lib MATCHES "^-l(.+)$" OR lib MATCHES "^([A-Za-z0-9_+]+)$")
    find_library(vorl_archive_${CMAKE_MATCH_1} NAMES lib${CMAKE_MATCH_1}.a)
    if(vorl_archive_${CMAKE_MATCH_1})
      set(archive "${vorl_archive_${CMAKE_MATCH_1}}")
    endif()
  endif()
  set(${out} "${archive}" PARENT_SCOPE)
endfunction()

function(vorl_prefer_static target)
  if(NOT VORL_STATIC_DEPS)
    return()
  endif()
  set(extra "")
  foreach(name IN LISTS ARGN)
    vorl_archive_of(archive ${name})
    if(NOT archive)
      message(STATUS "${target}: no static archive of ${name}; linking the shared libraries")
      return()
    endif()
    list(APPEND extra "${archive}")
  endforeach()
  # A target with a location (find_package's): the location itself.
  foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                   IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NOCONFIG)
    get_target_property(location ${target} ${property})
    if(location)
      vorl_archive_of(archive "${location}")
      if(NOT archive)
        message(STATUS "${target}: no static archive beside ${location}")
        return()
      endif()
      set_target_properties(${target} PROPERTIES ${property} "${archive}" IMPORTED_SONAME "")
    endif()
  endforeach()
  # What it links: shared libraries by path (pkg-config's) or by name.
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  set(static_links "")
  if(links)
    foreach(lib IN LISTS links)
      if(lib MATCHES "\\.so(\\.[0-9.]+)?$" OR lib MATCHES "^-l" OR lib STREQUAL "snappy")
        vorl_archive_of(archive "${lib}")
        if(archive)
          set(lib "${archive}")
        endif()
      endif()
      list(APPEND static_links "${lib}")
    endforeach()
  endif()
  list(APPEND static_links ${extra})
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${static_links}")
endfunction()
