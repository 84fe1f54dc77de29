# Desktop notifications through libnotify: a small library of its own, so that the core never
# sees a GLib header; the desktop program links it. Its test runs on a private session bus.

pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)

# The core's recursive source glob also reaches this file; it belongs here only.
get_target_property(cairnote_core_sources cairnote_core SOURCES)
list(FILTER cairnote_core_sources EXCLUDE REGEX "/src/platform/gtk/libnotify_notifier\\.cpp$")
set_property(TARGET cairnote_core PROPERTY SOURCES ${cairnote_core_sources})

add_library(cairnote_notify STATIC ${CMAKE_SOURCE_DIR}/src/platform/gtk/libnotify_notifier.cpp)
target_link_libraries(cairnote_notify PUBLIC cairnote_core PkgConfig::LIBNOTIFY)

if(CAIRNOTE_TESTS)
  find_program(DBUS_RUN_SESSION dbus-run-session)
  find_package(GTest REQUIRED)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(notification_dbus_test ${CMAKE_SOURCE_DIR}/tests/notify/notification_dbus_test.cpp)
  target_link_libraries(notification_dbus_test PRIVATE cairnote_notify PkgConfig::GIO GTest::gtest GTest::gtest_main)
  if(DBUS_RUN_SESSION)
    # A bus of its own with no activatable services: only the test's server can answer.
    add_test(NAME notification_dbus_test
             COMMAND ${DBUS_RUN_SESSION} --config-file=${CMAKE_SOURCE_DIR}/tests/notify/session.conf
                     -- $<TARGET_FILE:notification_dbus_test>)
    set_tests_properties(notification_dbus_test PROPERTIES TIMEOUT 120)
  endif()
endif()
