# lumora_add_test(<name> SOURCES ... LIBS ... LABEL unit|ui|integration [TIMEOUT s])
#   unit:        plain process, GoogleTest's own main().
#   ui and integration tests get a main() that creates a QApplication (tests/support).
#   ui:          widgets on Qt's offscreen platform.
#   integration: wrapped in scripts/headless-session, so every such test gets its own
#                Xvfb and PulseAudio and the suite can run them in parallel.
#   FULL_STACKS: leak reports unwind through libraries built without frame pointers, so a
#                leak inside a library that our code only reached through Qt (e.g. Qt
#                Multimedia's PulseAudio device watcher) is attributed to that library and
#                matches its suppression instead of ending the stack in libpulse.
function(lumora_add_test name)
  cmake_parse_arguments(T "FULL_STACKS" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_LABEL STREQUAL "unit")
    set(test_main GTest::gtest_main)
  else()
    set(test_main lumora_qt_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${test_main})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_LABEL STREQUAL "integration")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless-session $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0$<$<BOOL:${T_FULL_STACKS}>::fast_unwind_on_malloc=0>"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "LUMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_LABEL STREQUAL "ui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
