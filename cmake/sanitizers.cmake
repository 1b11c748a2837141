# MXK7_SANITIZE=address builds with ASan+UBSan, MXK7_SANITIZE=thread with TSan.
if(MXK7_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # g++ 12's flow analysis of the instrumented code reports std::regex's internal
    # std::function members as maybe uninitialized; the plain build, clang and ASan itself
    # see nothing there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
    endif()
elseif(MXK7_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT MXK7_SANITIZE STREQUAL "")
    message(FATAL_ERROR "MXK7_SANITIZE must be empty, 'address' or 'thread'")
endif()
