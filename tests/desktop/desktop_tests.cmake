# The desktop program's suites. They link the GTK forms, so they stay out of the core test glob;
# the program suite starts the real `cairnote` under its own Xvfb.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

file(GLOB cairnote_desktop_suites CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop/*_test.cpp)
foreach(suite ${cairnote_desktop_suites})
  get_filename_component(name ${suite} NAME_WE)
  set(target desktop_${name})
  add_executable(${target} ${suite})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE cairnote_gtk cairnote_test_support GTest::gtest_main PkgConfig::BROTLIENC
                                          PkgConfig::LIBCRYPTO PkgConfig::X11 PkgConfig::GDK_PIXBUF)
  target_compile_definitions(${target} PRIVATE
    CAIRNOTE_PROGRAM="$<TARGET_FILE:cairnote>"
    CAIRNOTE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    CAIRNOTE_FRONTEND_DIST="${frontend_dist}")
  # Built unoptimised, as the core suites are (tests/CMakeLists.txt).
  target_compile_options(${target} PRIVATE -O0)
  add_dependencies(${target} cairnote)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS desktop)
endforeach()

# The interface in the real program: WebKitWebDriver starts `cairnote` with its automation
# argument under a private Xvfb and session bus, on a fresh data folder per scenario.
find_program(NODE_PROGRAM node)
if(NODE_PROGRAM)
  file(GLOB cairnote_webdriver_scenarios CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/webdriver/*.test.mjs)
  add_test(NAME webdriver_scenarios
           COMMAND ${NODE_PROGRAM} --test --test-concurrency=3 ${cairnote_webdriver_scenarios}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(webdriver_scenarios PROPERTIES
    ENVIRONMENT "CAIRNOTE_PROGRAM=$<TARGET_FILE:cairnote>;CAIRNOTE_BUILD_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 900 LABELS desktop
    # The longest test by far: a high cost makes ctest start it first, beside the short ones.
    COST 10000)
endif()
