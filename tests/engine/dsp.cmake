# Tests of the DSP units, the oscillator with its tables and divisions, and
# the chorus engine.

zelm_add_gtest(engine_dsp_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dsp_units.cpp LIBS zelm_dsp)
zelm_add_gtest(engine_lfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lfo.cpp LIBS zelm_dsp)
zelm_add_gtest(engine_chorus SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_chorus.cpp LIBS zelm_dsp)
zelm_add_gtest(engine_lfo_tables_threads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lfo_tables_threads.cpp
               LIBS zelm_dsp LABELS concurrency)
zelm_add_gtest(engine_dsp_golden SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dsp_golden.cpp
               ${CMAKE_CURRENT_LIST_DIR}/FrozenChorus.h LIBS zelm_dsp)
zelm_add_gtest(engine_dsp_golden_scalar SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dsp_golden.cpp
               ${CMAKE_CURRENT_LIST_DIR}/FrozenChorus.h LIBS zelm_dsp_scalar)
zelm_add_gtest(engine_lockfree_queues SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_lockfree_queues.cpp
               LIBS zelm_dsp LABELS concurrency)
