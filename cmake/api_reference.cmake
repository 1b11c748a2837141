# The C API reference, generated from mxk7.h by Doxygen (tools/setup.sh --full installs it):
#   cmake --build build --target api_reference     build/doc/api/html/index.html
# The ctest docs.api builds it with warnings as errors: every declaration of the header is
# documented, and its comments are well-formed.
find_program(MXK7_DOXYGEN doxygen)
set(MXK7_API_OUTPUT ${CMAKE_BINARY_DIR}/doc/api)
configure_file(${PROJECT_SOURCE_DIR}/cmake/api_reference/Doxyfile.in ${CMAKE_BINARY_DIR}/doc/Doxyfile @ONLY)
if(MXK7_DOXYGEN)
    add_custom_target(api_reference
        COMMAND ${MXK7_DOXYGEN} ${CMAKE_BINARY_DIR}/doc/Doxyfile
        DEPENDS ${PROJECT_SOURCE_DIR}/library/include/mxk7.h
        COMMENT "Doxygen: the C API reference in ${MXK7_API_OUTPUT}/html"
        VERBATIM)
endif()
