# lumora_add_test(<name> SOURCES ... | SCRIPT <file.py>  LIBS ... LABEL unit|ui|integration|wayland|sway
#                 [TIMEOUT s] [FULL_STACKS] [SESSION_ARGS args...]
#   SESSION_ARGS: options for the session script (scripts/wayland-session for wayland and sway).
#   unit:        plain process, GoogleTest's own main().
#   ui, integration and wayland tests get a main() that creates a QApplication (tests/support).
#   ui:          widgets on Qt's offscreen platform.
#   integration: wrapped in scripts/headless-session, so every such test gets its own
#                Xvfb and PulseAudio and the suite can run them in parallel.
#   gnome, kde:  the same with a desktop on that X server (headless-session --desktop gnome|kde:
#                GNOME Shell or KDE Plasma on X11). Skipped, not failed, where the desktop is
#                not installed (the session exits 77 and says what is missing).
#   wayland:     wrapped in scripts/wayland-session: a headless Wayland desktop of its own with
#                Xwayland, PipeWire, pipewire-pulse and the screen-cast portal.
#   sway:        the same on sway (scripts/wayland-session --compositor sway): a wlroots desktop,
#                the portal's wlroots backend. The test runs as the unprivileged user lumora-test,
#                so it must not write into the build tree.
#   pipewire:    wrapped in scripts/pipewire-session (a private PipeWire, WirePlumber and
#                session bus, no compositor), with a QApplication on the offscreen platform.
#   REUSE:       the executable of an earlier test (its target's name) instead of SOURCES: the
#                same cases in another kind of session.
#   SCRIPT:      a Python test (the system's python3, which has the D-Bus bindings) instead of
#                C++ sources; it runs in the same session its label names.
#   FULL_STACKS: leak reports unwind through libraries built without frame pointers, so a
#                leak inside a library that our code only reached through Qt (e.g. Qt
#                Multimedia's PulseAudio device watcher) is attributed to that library and
#                matches its suppression instead of ending the stack in libpulse.
function(lumora_add_test name)
  cmake_parse_arguments(T "FULL_STACKS" "LABEL;TIMEOUT;SCRIPT;REUSE" "SOURCES;LIBS;SESSION_ARGS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SCRIPT)
    set(command /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${T_SCRIPT})
  elseif(T_REUSE)
    set(command $<TARGET_FILE:${T_REUSE}>)
  else()
    add_executable(${name} ${T_SOURCES})
    if(T_LABEL STREQUAL "unit")
      set(test_main GTest::gtest_main)
    else()
      set(test_main lumora_qt_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock ${test_main})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(T_LABEL STREQUAL "integration")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless-session ${command})
  elseif(T_LABEL STREQUAL "gnome" OR T_LABEL STREQUAL "kde")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/headless-session --desktop ${T_LABEL} ${command})
  elseif(T_LABEL STREQUAL "wayland")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wayland-session ${T_SESSION_ARGS} ${command})
  elseif(T_LABEL STREQUAL "sway")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wayland-session --compositor sway ${T_SESSION_ARGS}
                                  ${command})
  elseif(T_LABEL STREQUAL "pipewire")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/pipewire-session ${command})
  else()
    add_test(NAME ${name} COMMAND ${command})
  endif()
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0$<$<BOOL:${T_FULL_STACKS}>::fast_unwind_on_malloc=0>"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "LUMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "LUMORA_TEST_ANIMATION=$<TARGET_FILE:lumora-test-animation>")
  if(T_LABEL STREQUAL "ui" OR T_LABEL STREQUAL "pipewire")
    # One 1920 × 1080 screen, as the windows are laid out for (Qt's default is 800 × 600).
    list(APPEND env "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/offscreen-screen.json")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABEL STREQUAL "gnome" OR T_LABEL STREQUAL "kde")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
