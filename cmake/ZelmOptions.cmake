# Build options shared by every target: ccache, warnings and sanitizers.

option(ZELM_BUILD_BENCHMARKS "Build the Google Benchmark executables in bench/" ON)
set(ZELM_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan + UBSan), 'thread' (TSan) or 'fuzzer' (clang: ASan + UBSan + fuzzer coverage)")
option(ZELM_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (needs clang and ZELM_SANITIZE=fuzzer)" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# A warning in the project's own code fails the build where this is on: CI
# turns it on (scripts/test.sh passes it; CI=true in the environment at the
# first configuration makes it the default). Qt's and the other packages'
# headers come in as system headers and never count.
if("$ENV{CI}" STREQUAL "true")
    set(_zelm_werror_default ON)
else()
    set(_zelm_werror_default OFF)
endif()
option(ZELM_WERROR "Treat warnings in the project's own code as errors" ${_zelm_werror_default})
if(ZELM_WERROR)
    add_compile_options(-Werror)
endif()

if(ZELM_SANITIZE STREQUAL "address")
    # vptr checks are off: Qt's own libraries are not instrumented and its
    # type information would give false reports across the library boundary.
    set(_zelm_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                  -fno-omit-frame-pointer)
    add_compile_options(${_zelm_san})
    add_link_options(${_zelm_san})
    add_compile_definitions(ZELM_SANITIZER_BUILD=1)
elseif(ZELM_SANITIZE STREQUAL "thread")
    set(_zelm_san -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${_zelm_san})
    # GCC 12 warns that ThreadSanitizer does not model atomic_thread_fence;
    # the fences are asio's (under Ableton Link), inlined into our objects.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
        add_compile_options(-Wno-tsan)
    endif()
    add_link_options(${_zelm_san})
    add_compile_definitions(ZELM_SANITIZER_BUILD=1)
elseif(ZELM_SANITIZE STREQUAL "fuzzer")
    # The libraries get the coverage instrumentation only; the fuzz targets
    # add -fsanitize=fuzzer themselves, which brings libFuzzer's main.
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZELM_SANITIZE=fuzzer needs clang (scripts/fuzz.sh sets it)")
    endif()
    set(_zelm_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                  -fno-omit-frame-pointer)
    add_compile_options(${_zelm_san} -fsanitize=fuzzer-no-link)
    add_link_options(${_zelm_san})
    add_compile_definitions(ZELM_SANITIZER_BUILD=1)
elseif(NOT ZELM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZELM_SANITIZE must be empty, 'address', 'thread' or 'fuzzer'")
endif()
