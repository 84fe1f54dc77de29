# zlib: gzip for the update packages and Deflate for the sync package entries.
# Self-update: Ed25519 and BLAKE2b-512 for their minisign
# signatures come from libcrypto (sync.cmake).
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(cairnote_core PUBLIC PkgConfig::ZLIB_PC)
