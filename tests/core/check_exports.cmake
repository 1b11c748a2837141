# Checks the dynamic tables of the Linux library:
#   cmake -DLIBRARY=libmxk7.so -P check_exports.cmake
# It exports exactly the functions of library/exports.txt and does not need the capture
# library, which is loaded at run time.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
mxk7_read_exports(${CMAKE_CURRENT_LIST_DIR}/../../library/exports.txt expected)
list(SORT expected)

execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm -D ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exports "")
foreach(line IN LISTS lines)
    # "address type name"; the linker's own version node (type A) is no export.
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND exports "${CMAKE_MATCH_2}")
    endif()
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports [${exports}], expected [${expected}]")
endif()

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf -d ${LIBRARY} failed")
endif()
if(dynamic MATCHES "libpcap")
    message(FATAL_ERROR "${LIBRARY} needs the capture library:\n${dynamic}")
endif()
