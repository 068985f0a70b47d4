# The DSP units, the oscillator with its wave tables, the tempo divisions and
# the chorus engine (all Qt-free).

target_sources(zelm_dsp PRIVATE
    IAudioGenerator.h
    IChorus.cpp IChorus.h
    IConstants.cpp IConstants.h
    IDelay.cpp IDelay.h
    IDspMath.h
    IFilterRC.cpp IFilterRC.h
    ILFOscillator.cpp ILFOscillator.h
    ILFOTables.cpp ILFOTables.h
    INoise.h
    IProperty.cpp IProperty.h
    ISaturator.h
)

# The wave tables are computed with an inverse real FFT (double precision).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET GLOBAL fftw3)
target_link_libraries(zelm_dsp PRIVATE PkgConfig::FFTW3)
