# Test helpers. Every test runs through tests/isolate.sh, which gives it a
# fresh HOME, XDG folders and TMPDIR, so no test ever touches the real home.
#
#   zelm_add_gtest(name SOURCES ... [LIBS ...] [ARGS ...] [LABELS ...] [GUI] [JACK] [SKIPS] [TIMEOUT s])
#   zelm_add_qtest(name SOURCES ... [LIBS ...] [ARGS ...] [LABELS ...] [GUI] [JACK] [SKIPS] [TIMEOUT s])
#   zelm_add_test_run(name TARGET executable [ARGS ...] [LABELS ...] [GUI] [JACK] [SKIPS] [TIMEOUT s])
#       one more test of an executable built by one of the above
#
# GUI tests run with the xcb platform on an X server of their own (Xvfb,
# started by tests/isolate.sh); the others use the offscreen platform. JACK
# tests get a JACK server with the dummy driver of their own (tests/isolate.sh).
# Where tests/isolate.sh cannot give a GUI or JACK test what it needs, it
# skips the test (exit code 77, which CTest reports as skipped). SKIPS marks a
# test that skips itself with exit code 77 when something it needs is
# missing; no other test may end with 77.
#
# The labels "gui", "jack", "keyring", "netns" and "mountns" name what a test needs;
# CI provides all of them (scripts/ctest-skips.py).

find_package(GTest REQUIRED)

set(ZELM_ISOLATE ${PROJECT_SOURCE_DIR}/tests/isolate.sh)
# The environment of a GUI test: a private X server and the xcb platform.
# Mesa's software rasteriser gets two threads, not one per core: GUI tests run
# side by side.
set(ZELM_GUI_TEST_ENV "ZELM_TEST_X=1" "QT_QPA_PLATFORM=xcb" "QSG_RENDER_LOOP=basic" "LP_NUM_THREADS=2")

# The ThreadSanitizer build compiles only the tests labelled "concurrency".
add_custom_target(zelm_concurrency_tests)

function(_zelm_register_test name)
    cmake_parse_arguments(T "GUI;JACK;SKIPS" "TIMEOUT;TARGET" "LABELS;ARGS" ${ARGN})
    if(NOT T_TARGET)
        set(T_TARGET ${name})
    endif()
    add_test(NAME ${name} COMMAND ${ZELM_ISOLATE} $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
    set(labels ${T_LABELS})
    set(env "ZELM_TEST_NAME=${name}")
    if(T_GUI)
        list(APPEND labels gui)
        list(APPEND env ${ZELM_GUI_TEST_ENV})
    else()
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(T_JACK)
        list(APPEND labels jack)
        list(APPEND env "ZELM_TEST_JACK=1")
        # Every JACK server of one user keeps its metadata database in one
        # folder (/dev/shm/jack_db-<uid>), and a server that stops removes
        # it, under the clients of any other server still running: the JACK
        # tests, each with a server of its own, take turns.
        set_property(TEST ${name} PROPERTY RESOURCE_LOCK jack_metadata)
    endif()
    if(T_SKIPS)
        list(APPEND env "ZELM_TEST_SKIPS_ITSELF=1")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # The time-out only ends a test that hangs. Under the sanitizers every
    # test runs several times slower, and more so on a loaded machine.
    if(ZELM_SANITIZE)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
    endif()
    if("concurrency" IN_LIST labels)
        add_dependencies(zelm_concurrency_tests ${T_TARGET})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT "${env}"
        TIMEOUT ${T_TIMEOUT})
    if(T_GUI OR T_JACK OR T_SKIPS)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endfunction()

function(zelm_add_gtest name)
    cmake_parse_arguments(T "GUI;JACK;SKIPS" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set(extra)
    if(T_GUI)
        list(APPEND extra GUI)
    endif()
    if(T_JACK)
        list(APPEND extra JACK)
    endif()
    if(T_SKIPS)
        list(APPEND extra SKIPS)
    endif()
    if(T_TIMEOUT)
        list(APPEND extra TIMEOUT ${T_TIMEOUT})
    endif()
    _zelm_register_test(${name} LABELS ${T_LABELS} ARGS ${T_ARGS} ${extra})
endfunction()

function(zelm_add_qtest name)
    cmake_parse_arguments(T "GUI;JACK;SKIPS" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test Threads::Threads)
    set(extra)
    if(T_GUI)
        list(APPEND extra GUI)
    endif()
    if(T_JACK)
        list(APPEND extra JACK)
    endif()
    if(T_SKIPS)
        list(APPEND extra SKIPS)
    endif()
    if(T_TIMEOUT)
        list(APPEND extra TIMEOUT ${T_TIMEOUT})
    endif()
    _zelm_register_test(${name} LABELS ${T_LABELS} ARGS ${T_ARGS} ${extra})
endfunction()

function(zelm_add_test_run name)
    _zelm_register_test(${name} ${ARGN})
endfunction()
