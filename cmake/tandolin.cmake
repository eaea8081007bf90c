# Warnings for our own targets only; third-party headers are included as system headers.
function(tandolin_warnungen ziel)
  # GCC 12 reports false "maybe uninitialized" for std::optional in optimised coroutines, and a
  # false "mismatched new/delete" for coroutine frames with their own operator new and delete
  # (asio's awaitable frames), depending on how large the frame's arguments are.
  target_compile_options(${ziel} PRIVATE -Wall -Wextra -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=mismatched-new-delete>)
endfunction()

# tandolin_test(NAME SOURCES... LIBS ...): one GoogleTest program, registered with CTest.
function(tandolin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tandolin_warnungen(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tandolin::testhilfen GTest::gtest GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TANDOLIN_TESTDATEN="${CMAKE_SOURCE_DIR}/../shared/testdata"
    TANDOLIN_QUELLE="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
