# Precompiled headers (QUILLON_PCH). The standard library's and GoogleTest's
# headers take half or more of the compile time of a typical file here,
# parsed again in every one. Each kind of file has one donor target that
# precompiles them once, and every target of that kind reuses the donor's
# header (REUSE_FROM) instead of making its own:
#
#   quillon_pch_std    every C++ target that links neither GoogleTest nor Qt
#   quillon_pch_test   every target that links GoogleTest but not Qt
#
# Targets that link Qt take none: Qt's definitions differ from the others',
# and a Qt header of their own cost about what it saved (measured): the
# windows' library is compiled in unity batches (QUILLON_UNITY) that share
# their parse anyway, and each Qt program is one file.
#
# quillon_apply_pch() at the end of the top-level file hands them out, so a
# module's CMakeLists need not know. GCC takes a precompiled header only when
# the flags and the macros it looks at match; a mismatch is reported
# (-Winvalid-pch, an error with QUILLON_WARNINGS_AS_ERRORS) rather than
# silently costing the time again. That is why every file is compiled with
# -pthread (see the top-level file). GCC 12 also reports some false
# positives of std::string against files that use one; the top-level file
# turns those three warnings off.

set(QUILLON_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)

# quillon_pch_donor(<name> HEADERS <headers...> [LIBS <targets...>]): an
# object library of one empty file whose precompiled header others reuse;
# LIBS give it the compile flags of the targets that will.
function(quillon_pch_donor name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/${name}_anchor.cc)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// The translation unit that carries ${name}'s precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${anchor})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

if(QUILLON_PCH)
  quillon_pch_donor(quillon_pch_std HEADERS ${QUILLON_PCH_STD_HEADERS})
  if(QUILLON_BUILD_TESTS)
    quillon_pch_donor(quillon_pch_test HEADERS <gtest/gtest.h> ${QUILLON_PCH_STD_HEADERS} LIBS GTest::gtest)
  endif()
endif()

# _quillon_link_kinds(<target> <out>): "gtest" and/or "qt" for what the
# target links, directly or through the libraries it links.
function(_quillon_link_kinds target out)
  get_property(known GLOBAL PROPERTY _QUILLON_KINDS_${target} SET)
  if(known)
    get_property(kinds GLOBAL PROPERTY _QUILLON_KINDS_${target})
    set(${out} "${kinds}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _QUILLON_KINDS_${target} "")  # a cycle ends here
  set(kinds "")
  if(target MATCHES "^Qt6::")
    list(APPEND kinds qt)
  elseif(target MATCHES "^GTest::")
    list(APPEND kinds gtest)
  endif()
  if(TARGET ${target})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      _quillon_link_kinds(${aliased} kinds)
    else()
      get_target_property(type ${target} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND links ${iface})
      endif()
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(link MATCHES "^\\$<" OR link MATCHES "^::@")
          continue()
        endif()
        _quillon_link_kinds(${link} sub)
        list(APPEND kinds ${sub})
      endforeach()
    endif()
  endif()
  list(REMOVE_DUPLICATES kinds)
  set_property(GLOBAL PROPERTY _QUILLON_KINDS_${target} "${kinds}")
  set(${out} "${kinds}" PARENT_SCOPE)
endfunction()

# quillon_apply_pch(<dir>): the donor of its kind for every C++ target
# defined in <dir> and below that has no precompiled header yet.
function(quillon_apply_pch dir)
  if(NOT QUILLON_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" OR t MATCHES "^quillon_pch_")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp)$")
    if(NOT sources)
      continue()
    endif()
    _quillon_link_kinds(${t} kinds)
    if("qt" IN_LIST kinds)
      continue()
    elseif("gtest" IN_LIST kinds)
      if(TARGET quillon_pch_test)
        target_precompile_headers(${t} REUSE_FROM quillon_pch_test)
      endif()
    else()
      target_precompile_headers(${t} REUSE_FROM quillon_pch_std)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quillon_apply_pch(${sub})
  endforeach()
endfunction()
