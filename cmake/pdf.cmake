# PDF text for the PDF import comes from poppler-cpp.
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
target_link_libraries(cairnote_core PUBLIC PkgConfig::POPPLER_CPP)

# The conversion suite opens the converted document as the ZIP archive it must be. The unit
# suites are defined later, in tests/, so the link is added once the whole tree has been read.
if(CAIRNOTE_TESTS)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  function(cairnote_link_converter_test)
    if(TARGET cairnote_tests)
      target_link_libraries(cairnote_tests PRIVATE PkgConfig::LIBZIP)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cairnote_link_converter_test)
endif()
