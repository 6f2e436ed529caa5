# How test code is compiled. The test programs outnumber the product's
# translation units and most of their compile time went into optimising and
# describing test bodies in full debug info; they run the product libraries,
# which keep the build type's flags. Test code gets -Og and line tables only
# (enough for backtraces and sanitizer reports), one precompiled header for
# GoogleTest, nlohmann/json and the standard library (a second one with Qt for
# the Manager's tests, whose code is compiled position-independent and with
# Qt's macros), and a unity build: the files of one program are compiled
# together, so what they share is compiled once.

set(ORVALET_TEST_CODE_OPTIONS -Og -g1 CACHE STRING "Compiler options for test code (after the build type's)")
option(ORVALET_TEST_PCH "Precompiled headers for test code" ON)
# A unity build compiles the test files of one program together, a few to a
# translation unit: the headers, GoogleTest's and nlohmann/json's templates and
# the inline code they instantiate are compiled once per batch rather than once
# per file. Names at file scope (anonymous namespaces) must therefore be unique
# within a program. Turn it off (-DORVALET_TEST_UNITY=OFF) to rebuild single
# files faster while working on one test.
option(ORVALET_TEST_UNITY "Unity build of the test programs" ON)
set(ORVALET_TEST_UNITY_BATCH 16 CACHE STRING "Test files per unity translation unit")

set(ORVALET_TEST_PCH_HEADERS
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional>
    <regex> <set> <sstream> <stdexcept> <string> <thread> <vector>)
# Not <QTest>: Qt6::Test defines QT_TESTCASE_BUILDDIR per test folder, which
# would make the header unusable in the other folders.
set(ORVALET_QT_TEST_PCH_HEADERS
    <QApplication> <QDir> <QFile> <QProcess> <QString> <QStringList> <QTimer> <QWidget>)

# True in `out` when the target links Qt, directly or through its libraries.
function(_orvalet_links_qt out target)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${t})
      get_target_property(type ${t} TYPE)
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(own ${t} LINK_LIBRARIES)
        if(own)
          list(APPEND libs ${own})
        endif()
      endif()
      foreach(l ${libs})
        if(l AND NOT l MATCHES "^\\$<|-NOTFOUND$")
          list(APPEND pending ${l})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The precompiled headers, each in a target of its own that defines no more
# macros than every test target does: GCC refuses a precompiled header made
# with a macro that the compiling target lacks.
if(ORVALET_TEST_PCH)
  add_library(orvalet_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cpp)
  target_link_libraries(orvalet_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_options(orvalet_test_pch PRIVATE ${ORVALET_TEST_CODE_OPTIONS})
  target_precompile_headers(orvalet_test_pch PRIVATE ${ORVALET_TEST_PCH_HEADERS})
  if(TARGET orvalet_manager)
    add_library(orvalet_qt_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cpp)
    target_link_libraries(orvalet_qt_test_pch PRIVATE orvalet_manager GTest::gtest GTest::gmock)
    target_compile_options(orvalet_qt_test_pch PRIVATE ${ORVALET_TEST_CODE_OPTIONS})
    target_precompile_headers(orvalet_qt_test_pch PRIVATE ${ORVALET_TEST_PCH_HEADERS} ${ORVALET_QT_TEST_PCH_HEADERS})
  endif()
endif()

# Applies the test-code options to a test program or test library, with the
# precompiled headers that fit it (the Qt ones when it links Qt).
function(orvalet_test_code target)
  target_compile_options(${target} PRIVATE ${ORVALET_TEST_CODE_OPTIONS})
  if(ORVALET_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVALET_TEST_UNITY_BATCH})
    # A test file included into the unity file counts as a header to GCC,
    # which then warns about every test deriving from a fixture in the file's
    # anonymous namespace; in a file of its own that is the usual form.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(NOT ORVALET_TEST_PCH)
    return()
  endif()
  _orvalet_links_qt(qt ${target})
  if(qt AND TARGET orvalet_qt_test_pch)
    target_precompile_headers(${target} REUSE_FROM orvalet_qt_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM orvalet_test_pch)
  endif()
endfunction()
