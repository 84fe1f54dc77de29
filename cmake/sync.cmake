# Sync packages are ZIP archives written and read with libzip; the stored WebDAV password is
# sealed with AES-256-GCM from OpenSSL's libcrypto, which also gives SHA-256 and random bytes.
if(NOT TARGET PkgConfig::LIBZIP)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
endif()
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# Entries are deflated with zlib (update.cmake links it) on the writer's own threads and handed to
# libzip compressed.
target_link_libraries(cairnote_core PUBLIC PkgConfig::LIBZIP PkgConfig::LIBCRYPTO)
