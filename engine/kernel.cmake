# The kernels and the scope buffers.
target_sources(zelm_engine PRIVATE
    IParameterStore.h IParameterStore.cpp
    IScopeDisplay.h
    IAudioKernel.h IAudioKernel.cpp
    ZMKernel.h ZMKernel.cpp ZMParameterTable.h
    IRingBuffer.h IRingBuffer.cpp
    IAudioBuffer.h IAudioBuffer.cpp
)

# The audio graph's node base, the audio manager and the inert engine base.
target_sources(zelm_engine PRIVATE
    IAudioObject.h
    IControllerInterface.h IControllerInterface.cpp
    IAudioDevice.h IAudioDevice.cpp
    IAudioEngine.h IAudioEngine.cpp
    IAudioManager.h IAudioManager.cpp
)
