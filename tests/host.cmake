# Tests of the PLC service: unit tests of its rooms, and end-to-end tests that run the real
# binary against the real library.
if(TARGET tavorin-plc)
    function(tavorin_host_test name)
        cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
        add_executable(${name} ${ARG_SOURCES})
        target_compile_options(${name} PRIVATE ${TAVORIN_WARNINGS})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock
                              GTest::gtest_main)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                             PROPERTIES TIMEOUT 300)
    endfunction()

    tavorin_host_test(host_values_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/iec_value_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/catalog_test.cpp
        LIBS tavorin_host_module)
    target_compile_definitions(host_values_test PRIVATE
        TAVORIN_DESCRIPTION="${CMAKE_SOURCE_DIR}/debugger/debug_variables.json")
endif()
