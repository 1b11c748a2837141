# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, so std::thread and
# std::mutex work), tests run under Wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MXK7_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MXK7_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MXK7_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MXK7_MINGW_PREFIX}-windres)
set(CMAKE_AR ${MXK7_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MXK7_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MXK7_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The one place that links the runtime in: every program and DLL carries its own C and
# C++ runtime (and winpthread), so mxk7.dll, mxk7_demo.exe and the test programs run
# alone, with nothing beside them (tests/windows checks the imports).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs every .exe through this launcher: Wine in a throwaway prefix inside the
# build folder, created on first use (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows_wine.sh)

# Test lists are read from the programs when ctest runs, not at build time, so building
# needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
