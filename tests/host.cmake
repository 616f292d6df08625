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
                             PROPERTIES TIMEOUT 120)
        tavorin_unity_build(${name})
    endfunction()

    tavorin_host_test(host_values_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/iec_value_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/catalog_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/typed_values_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/installation_test.cpp
        LIBS tavorin_host_module tavorin_host_web tavorin_host_service tavorin_host_debug)
    target_compile_definitions(host_values_test PRIVATE
        TAVORIN_DESCRIPTION="${CMAKE_SOURCE_DIR}/debugger/debug_variables.json"
        TAVORIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/host/data")

    tavorin_host_test(host_audit_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/audit_test.cpp
        LIBS tavorin_host_audit)
    target_include_directories(host_audit_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(host_audit_test PRIVATE
        TAVORIN_DESCRIPTION="${CMAKE_SOURCE_DIR}/debugger/debug_variables.json")

    tavorin_host_test(host_trace_plan_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/trace_plan_test.cpp LIBS tavorin_host_service)
    target_include_directories(host_trace_plan_test PRIVATE ${CMAKE_SOURCE_DIR})

    tavorin_host_test(host_debug_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/sample_decoder_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/host/sample_hub_test.cpp
        LIBS tavorin_host_debug)

    # A build of the module whose variables are all retained, next to the real one so that it
    # finds the same description and identity.
    add_library(tavorin_plc_retained SHARED ${TAVORIN_ALL_OBJECTS}
                ${CMAKE_CURRENT_SOURCE_DIR}/host/retained_module.cpp)
    target_include_directories(tavorin_plc_retained PRIVATE ${CMAKE_SOURCE_DIR} ${TAVORIN_GENERATED_DIR})
    target_link_libraries(tavorin_plc_retained PRIVATE Threads::Threads)
    target_link_options(tavorin_plc_retained PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
    set_target_properties(tavorin_plc_retained PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/tests/host)
    # Stand-ins for the module: one lacking an export, one whose start fails. The second
    # finds the description and identity copied next to it below.
    add_library(tavorin_plc_incomplete SHARED ${CMAKE_CURRENT_SOURCE_DIR}/host/stand_in_module.cpp)
    add_library(tavorin_plc_failing_start SHARED
                ${CMAKE_CURRENT_SOURCE_DIR}/host/stand_in_module.cpp)
    target_compile_definitions(tavorin_plc_failing_start PRIVATE STAND_IN_COMPLETE)
    set_target_properties(tavorin_plc_incomplete tavorin_plc_failing_start PROPERTIES
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/host)
    # The retained build finds its description, identity and Modbus map next to it.
    add_custom_command(TARGET tavorin_plc_retained POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/debug_variables.json
                ${CMAKE_BINARY_DIR}/tavorin_plc.id ${CMAKE_BINARY_DIR}/lumorak.modbus.json
                ${CMAKE_BINARY_DIR}/tests/host/)
    add_dependencies(tavorin_plc_retained tavorin_plc_identity)

    # End to end: the real binary in temporary directories, one CTest per group.
    set(TAVORIN_E2E ${CMAKE_CURRENT_SOURCE_DIR}/host/service_e2e_test.py)
    foreach(group TraceAndForce Signals Ports BadInput RuntimeFailures Retain Install)
        add_test(NAME host_e2e_${group} COMMAND /usr/bin/python3 ${TAVORIN_E2E} ${group})
        set_tests_properties(host_e2e_${group} PROPERTIES COST 10 TIMEOUT 120
            ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>;TAVORIN_RETAINED_LIB=$<TARGET_FILE:tavorin_plc_retained>;TAVORIN_INCOMPLETE_LIB=$<TARGET_FILE:tavorin_plc_incomplete>;TAVORIN_FAILING_LIB=$<TARGET_FILE:tavorin_plc_failing_start>;TAVORIN_BUILD_DIR=${CMAKE_BINARY_DIR};CMAKE_COMMAND=${CMAKE_COMMAND}")
    endforeach()

    # Programs in Structured Text (check, build, run --program and its cache) and the counted
    # and virtual-time runs. Each group builds with g++ or runs on the real timer.
    set(TAVORIN_PROGRAM_E2E ${CMAKE_CURRENT_SOURCE_DIR}/host/program_e2e_test.py)
    foreach(group Choice RunMode Commands Cache InstalledProgram)
        add_test(NAME host_program_e2e_${group}
                 COMMAND /usr/bin/python3 ${TAVORIN_PROGRAM_E2E} ${group})
        set_tests_properties(host_program_e2e_${group} PROPERTIES COST 20 TIMEOUT 300
            ENVIRONMENT "TAVORIN_PLC=$<TARGET_FILE:tavorin-plc>;TAVORIN_LIB=$<TARGET_FILE:tavorin_plc>;TAVORIN_RETAINED_LIB=$<TARGET_FILE:tavorin_plc_retained>;TAVORIN_FAILING_LIB=$<TARGET_FILE:tavorin_plc_failing_start>;TAVORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TAVORIN_BUILD_DIR=${CMAKE_BINARY_DIR};CMAKE_COMMAND=${CMAKE_COMMAND}")
    endforeach()

    # The order a run calls its rooms in, with stand-in rooms.
    add_executable(host_room_list_test ${CMAKE_CURRENT_SOURCE_DIR}/host/room_list_test.cpp)
    target_compile_options(host_room_list_test PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(host_room_list_test PRIVATE tavorin_host_service GTest::gtest
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(host_room_list_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 30)

    # The log reader against the module's log rings linked in, on the platform test double.
    tavorin_unit_test(host_log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host/log_reader_test.cpp
                      LIBS tavorin_host_log)

    # The module on the platform test double, loaded with dlopen as the service does: the room
    # tests deliver each cycle themselves (tests/support/manual_cycles.h).
    add_library(tavorin_plc_double SHARED ${TAVORIN_ALL_OBJECTS} ${TAVORIN_TEST_PLATFORM_SOURCES}
                ${CMAKE_CURRENT_SOURCE_DIR}/support/double_module.cpp)
    target_include_directories(tavorin_plc_double PRIVATE ${CMAKE_SOURCE_DIR} ${TAVORIN_GENERATED_DIR})
    target_compile_options(tavorin_plc_double PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(tavorin_plc_double PRIVATE Threads::Threads)
    target_link_options(tavorin_plc_double PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
    set_target_properties(tavorin_plc_double PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/tests/double)
    add_dependencies(tavorin_plc_double tavorin_plc_identity)
    # It finds its description and identity next to it.
    add_custom_command(TARGET tavorin_plc_double POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/debug_variables.json
                ${CMAKE_BINARY_DIR}/tavorin_plc.id ${CMAKE_BINARY_DIR}/tests/double/)

    # The debug session against the module (dlopen) on the test double.
    add_executable(host_debug_session_test ${CMAKE_CURRENT_SOURCE_DIR}/host/debug_session_test.cpp)
    target_compile_options(host_debug_session_test PRIVATE ${TAVORIN_WARNINGS})
    target_include_directories(host_debug_session_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(host_debug_session_test PRIVATE tavorin_host_debug tavorin_host_audit
                          GTest::gtest GTest::gtest_main)
    add_dependencies(host_debug_session_test tavorin_plc_double)
    gtest_discover_tests(host_debug_session_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "TAVORIN_LIB=$<TARGET_FILE:tavorin_plc_double>"
                                    TIMEOUT 60)

    # The command line's traces and forces beside the web debugger's, on the test double.
    add_executable(host_command_line_room_test
                   ${CMAKE_CURRENT_SOURCE_DIR}/host/command_line_room_test.cpp)
    target_compile_options(host_command_line_room_test PRIVATE ${TAVORIN_WARNINGS})
    target_include_directories(host_command_line_room_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(host_command_line_room_test PRIVATE tavorin_host_service
                          tavorin_host_audit tavorin_host_debug tavorin_host_log GTest::gtest
                          GTest::gtest_main)
    add_dependencies(host_command_line_room_test tavorin_plc_double)
    gtest_discover_tests(host_command_line_room_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "TAVORIN_LIB=$<TARGET_FILE:tavorin_plc_double>"
                                    TIMEOUT 60)
endif()
