# The audio host (transport and clock), the metronome and the Ableton Link wrapper.
find_package(AbletonLink CONFIG REQUIRED)
# asio (under Link) keeps its per-thread call stack in a __thread variable. In
# the plug-in module, which hosts load with dlopen, that is dynamic TLS: a
# block per thread found through __tls_get_addr. GCC's sanitizer runtime reads
# the size of such a block from a guessed allocator header, and when the block
# happens to start 16 bytes into a page the guess is garbage: LeakSanitizer's
# tracer crashes at the exit of a process (in about one run of twenty). With
# pthread keys instead the module has no thread-local variable at all. Every
# user of the target gets the same definition, so asio's classes are one.
set_property(TARGET Ableton::Link APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)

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
