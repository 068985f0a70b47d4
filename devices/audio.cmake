# The stand-alone audio engine on the computer's audio devices (RtAudio).
find_package(PkgConfig REQUIRED)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)

target_sources(zelm_devices PRIVATE
    IAudioEngineRtAudio.cpp
    IAudioEngineRtAudio.h
)
target_link_libraries(zelm_devices PUBLIC zelm_engine PkgConfig::RTAUDIO)
