# The DSP units, the oscillator with its wave tables, the tempo divisions and
# the chorus engine, and the lock-free queues the threads hand records
# through (all Qt-free).

set(_zelm_dsp_sources
    IAudioGenerator.h
    IChorus.cpp IChorus.h
    IConstants.cpp IConstants.h
    IDelay.cpp IDelay.h
    IDspMath.h
    IFilterRC.cpp IFilterRC.h
    ILockFreeQueue.h
    ILFOscillator.cpp ILFOscillator.h
    ILFOTables.cpp ILFOTables.h
    INoise.h
    IProperty.cpp IProperty.h
    ISaturator.h
    IStereo.h
)
target_sources(zelm_dsp PRIVATE ${_zelm_dsp_sources})

# The wave tables are computed with an inverse real FFT (double precision).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET GLOBAL fftw3)
target_link_libraries(zelm_dsp PRIVATE PkgConfig::FFTW3)

# The arithmetic of the units is fixed operation by operation (the block
# paths give the per-sample results bit for bit): a * b + c must stay two
# roundings, never one fused multiply-add, in every file that includes them.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(zelm_dsp PUBLIC -ffp-contract=off)
endif()

# For the tests: the same units with the stereo pairs of IStereo.h in their
# plain scalar form (the form for processors without SSE2), so that both
# forms are held to the same results.
if(BUILD_TESTING)
    add_library(zelm_dsp_scalar STATIC EXCLUDE_FROM_ALL ${_zelm_dsp_sources})
    target_include_directories(zelm_dsp_scalar PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(zelm_dsp_scalar PUBLIC ZELM_SCALAR_STEREO=1)
    target_link_libraries(zelm_dsp_scalar PUBLIC Threads::Threads PRIVATE PkgConfig::FFTW3)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(zelm_dsp_scalar PUBLIC -ffp-contract=off)
    endif()
    # GCC 12's basic-block vectorizer at -O2 packs some of the two-member
    # code into 8-byte float vectors on x86-64 and then rounds one lane
    # differently; the plain form is checked as plain scalar code.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(zelm_dsp_scalar PUBLIC -fno-tree-slp-vectorize)
    endif()
endif()
