# Where an install puts things (GNUInstallDirs, relative to the prefix), and how the
# installed programs find the installed library.
#
# Every path that one installed file uses to reach another is relative, so the tree
# works under any prefix: `cmake --install --prefix`, an unpacked package.
include(GNUInstallDirs)

set(MXK7_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mxk7 CACHE STRING
    "Where the CMake package files go, relative to the prefix")
# Debian's version-independent folder for pure Python modules (/usr/lib/python3/dist-packages
# for the package); any other prefix needs it on PYTHONPATH, see the README.
set(MXK7_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python package mxk7 goes, relative to the prefix")

# The prefix /usr is the system's own (the Debian packages are built for it): the loader
# finds the library in its folder (lib/<multiarch> from GNUInstallDirs) without help, so
# the programs carry no run path and the Python package asks the loader by name.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(MXK7_SYSTEM_PREFIX ON)
else()
    set(MXK7_SYSTEM_PREFIX OFF)
endif()

# mxk7_install_program(target [MANUAL page]): installs a program into bin/, with its
# manual page on Linux. Outside /usr it gets a run path relative to its own folder. A
# program given file capabilities (setcap) runs in secure mode, where the loader expands
# $ORIGIN only into trusted folders such as /usr/lib: any prefix but /usr needs its
# library folder registered with ldconfig.
function(mxk7_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "MANUAL" "")
    if(NOT MXK7_SYSTEM_PREFIX)
        file(RELATIVE_PATH to_libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(arg_MANUAL AND NOT WIN32)
        install(FILES ${arg_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endfunction()
