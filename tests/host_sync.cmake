# Tick alignment to UDP datagrams: the addresses alone, and against the real module.
add_executable(udp_address_test ${CMAKE_CURRENT_SOURCE_DIR}/host/udp_address_test.cpp)
target_compile_options(udp_address_test PRIVATE ${TAVORIN_WARNINGS})
target_link_libraries(udp_address_test PRIVATE tavorin_host_sync GTest::gtest GTest::gtest_main)
gtest_discover_tests(udp_address_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)

tavorin_integration_test(udp_sync_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/udp_sync_test.cpp
    LIBS tavorin_host_sync)
