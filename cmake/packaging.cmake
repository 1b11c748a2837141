# Packages of the install tree.
#   Linux   the Debian packages: tools/debian_packages.sh builds them with Debian's own
#           tools from packaging/debian (cmake --install of a build for /usr, split into
#           libmxk7-1, libmxk7-dev, python3-mxk7 and mxk7-tools)
#   Windows (MinGW cross build, cmake --build build-win --target package) a .zip:
#           mxk7.dll, mxk7_demo.exe, mxk7.h, the import libraries for MinGW and for
#           Microsoft's linker, the .def, the examples and a note on Npcap
if(NOT WIN32)
    return()
endif()

set(CPACK_PACKAGE_NAME mxk7)
set(CPACK_PACKAGE_VENDOR "mxk7 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library for the MX-K7 single-axis electric gripper")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Release packages carry no debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME mxk7-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt DESTINATION .)

include(CPack)
