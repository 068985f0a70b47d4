# The kernels and the scope buffers.
zelm_add_qtest(engine_kernel SOURCES KernelTest.cpp LIBS zelm_engine zelm_ui zelm_presets)
zelm_add_qtest(engine_scope_buffers SOURCES ScopeBufferTest.cpp LIBS zelm_engine zelm_ui zelm_presets)
# Counts the render thread's allocations; the sanitizer runtimes own malloc,
# so the sanitizer trees have no such test.
if(NOT ZELM_SANITIZE)
    zelm_add_qtest(engine_kernel_realtime SOURCES KernelRealtimeTest.cpp
                   LIBS zelm_engine zelm_ui zelm_presets zelm_test_allocation_counter)
endif()
zelm_add_qtest(engine_kernel_concurrency SOURCES KernelConcurrencyTest.cpp LIBS zelm_engine zelm_ui zelm_presets
               LABELS concurrency)
# The golden test holds the kernel to the frozen reference chorus of the DSP tests.
zelm_add_qtest(engine_kernel_golden SOURCES KernelGoldenTest.cpp dsp/FrozenChorus.h LIBS zelm_engine zelm_ui zelm_presets)
target_include_directories(engine_kernel_golden PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dsp)
