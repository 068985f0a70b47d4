# The kernels and the scope buffers.
target_sources(zelm_engine PRIVATE
    ISpscQueue.h
    IAudioKernel.h IAudioKernel.cpp
    ZMKernel.h ZMKernel.cpp
    IRingBuffer.h IRingBuffer.cpp
    IAudioBuffer.h IAudioBuffer.cpp
)
# ZMKernel drives the oscilloscope item of ui/; the two libraries link each other.
target_link_libraries(zelm_engine PUBLIC zelm_presets zelm_ui)

# The audio manager and the inert engine base.
target_sources(zelm_engine PRIVATE
    IAudioDevice.h IAudioDevice.cpp
    IAudioEngine.h IAudioEngine.cpp
    IAudioManager.h IAudioManager.cpp
)
target_link_libraries(zelm_engine PUBLIC zelm_core Qt5::Qml)
