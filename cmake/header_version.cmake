# mxk7_check_header_version(header): fails the configure step unless the header's
# MXK7_VERSION_ macros spell out project(VERSION).
#
# The version has one home, project(). The public header spells it out instead of
# including a generated file, because consumers and outside checks compile against the
# header straight from the source tree; this check keeps the two from drifting apart.
function(mxk7_check_header_version header)
    file(STRINGS ${header} lines REGEX "^#define MXK7_VERSION_[A-Z]+ ")
    set(expected_MAJOR ${PROJECT_VERSION_MAJOR})
    set(expected_MINOR ${PROJECT_VERSION_MINOR})
    set(expected_PATCH ${PROJECT_VERSION_PATCH})
    set(expected_STRING "\"${PROJECT_VERSION}\"")
    foreach(part MAJOR MINOR PATCH STRING)
        set(found "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^#define MXK7_VERSION_${part} +(.+)$")
                string(STRIP "${CMAKE_MATCH_1}" found)
            endif()
        endforeach()
        if(NOT found STREQUAL expected_${part})
            message(FATAL_ERROR "${header}: MXK7_VERSION_${part} is '${found}', but the project "
                "version is ${PROJECT_VERSION}: write ${expected_${part}} there")
        endif()
    endforeach()
endfunction()
