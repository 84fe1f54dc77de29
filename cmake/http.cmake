# HTTP for the AI providers and WebDAV: libcurl with the system's CA store and proxy settings.
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(cairnote_core PUBLIC PkgConfig::LIBCURL)
