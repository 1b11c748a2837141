# Packages of the install tree (cmake --build build --target package):
#   Linux   a .deb: library, header, CMake and pkg-config files, both programs, the Python
#           package and the documentation
#   Windows (MinGW cross build) a .zip: mxk7.dll, mxk7_demo.exe, mxk7.h, the import
#           libraries for MinGW and for Microsoft's linker, the .def, the examples and a
#           note on Npcap
set(CPACK_PACKAGE_NAME mxk7)
set(CPACK_PACKAGE_VENDOR "mxk7 developers")
set(CPACK_PACKAGE_CONTACT "mxk7 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library for the MX-K7 single-axis electric gripper")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Release packages carry no debug information.
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME mxk7-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt DESTINATION .)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_PACKAGE_DESCRIPTION "The shared library mxk7 drives an MX-K7 gripper over \
EtherCAT through its own small master, which sends raw Ethernet frames through libpcap \
(loaded at run time), or a simulated gripper that needs no hardware. The package holds \
the library with its C header, CMake and pkg-config files, the Python package mxk7, the \
console program mxk7_demo and the simulator mxk7_slave_sim.")
    # The C and C++ runtime from the binaries; libpcap is loaded at run time, needed only
    # for a physical gripper or the adapter list.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpcap0.8")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3 (>= 3.9), python3-matplotlib, libcap2-bin")
endif()

include(CPack)
