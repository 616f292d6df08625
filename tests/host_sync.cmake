# Tick alignment to UDP datagrams: the addresses alone, and end to end with the real binary.
add_executable(udp_address_test ${CMAKE_CURRENT_SOURCE_DIR}/host/udp_address_test.cpp)
target_compile_options(udp_address_test PRIVATE ${TAVORIN_WARNINGS})
target_link_libraries(udp_address_test PRIVATE tavorin_host_sync GTest::gtest GTest::gtest_main)
gtest_discover_tests(udp_address_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 60)

# The service's clock option end to end, with the real binary on the real timer.
if(TARGET tavorin-plc)
    add_test(NAME host_e2e_Sync
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/host/sync_e2e_test.py Sync)
    set_tests_properties(host_e2e_Sync PROPERTIES COST 10 TIMEOUT 120
        ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>")
endif()
