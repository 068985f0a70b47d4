# The audio host (transport and clock), the metronome and the Ableton Link wrapper.
find_package(AbletonLink CONFIG REQUIRED)

target_sources(zelm_engine PRIVATE
    IClock.h IClock.cpp
    IMidiClockOutput.h
    IHostTimeFilter.h IHostTimeFilter.cpp
    ILinkRequests.h
    IAbletonLink.h IAbletonLink.cpp
    IMetronome.h IMetronome.cpp
    IAudioHost.h IAudioHost.cpp
)
target_link_libraries(zelm_engine PUBLIC Ableton::Link)
