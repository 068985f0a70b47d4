# Audio host, metronome and Ableton Link wrapper.
zelm_add_qtest(engine_transport_host SOURCES test_transport_host.cpp LIBS zelm_engine)
zelm_add_qtest(engine_transport_midiclock SOURCES test_transport_midiclock.cpp LIBS zelm_engine)
zelm_add_qtest(engine_transport_concurrency SOURCES test_transport_concurrency.cpp LIBS zelm_engine
    LABELS concurrency)
zelm_add_qtest(engine_metronome SOURCES test_metronome_click.cpp LIBS zelm_engine)
zelm_add_qtest(engine_link_wrapper SOURCES test_link_wrapper.cpp LIBS zelm_engine)

# Enables Link: the test moves itself into a network namespace with only
# loopback and exits with 77 (skipped) where it cannot.
zelm_add_qtest(engine_link_session SOURCES test_link_session.cpp test_link_netns.h LIBS zelm_engine zelm_test_support
    LABELS netns SKIPS)
