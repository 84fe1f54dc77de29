# What the core library needs for the desktop program.

# The page and asset handlers of src/context decompress the embedded interface files (brotli).
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
target_link_libraries(cairnote_core PUBLIC PkgConfig::BROTLIDEC)

# The recursive source glob of the core also reaches src/platform/gtk; those files include GTK and
# belong to the desktop program only (src/app/CMakeLists.txt builds them).
get_target_property(cairnote_core_sources cairnote_core SOURCES)
list(FILTER cairnote_core_sources EXCLUDE REGEX "/src/platform/gtk/")
set_property(TARGET cairnote_core PROPERTY SOURCES ${cairnote_core_sources})
