# Tests of running the service on a machine for real: the configuration file, the systemd
# notification, real-time scheduling, the retain file report, and (end to end) the unit file
# and the package.
if(TARGET tavorin-plc)
    # The rooms' parts one at a time, in one executable compiled in batches.
    find_package(ZLIB REQUIRED)
    tavorin_host_test(ops_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/config_file_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/ops/systemd_notifier_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/ops/retain_file_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/ops/state_dir_test.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/ops/realtime_test.cpp
        LIBS tavorin_host_ops ZLIB::ZLIB)
    target_include_directories(ops_test PRIVATE ${CMAKE_SOURCE_DIR})

    # The real command line of run, with the options of every room that exists.
    set(TAVORIN_OPS_ROOMS)
    foreach(room module program debug log python sync web modbus ops service)
        if(TARGET tavorin_host_${room})
            list(APPEND TAVORIN_OPS_ROOMS tavorin_host_${room})
        endif()
    endforeach()
    tavorin_host_test(ops_run_config_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/run_config_test.cpp
        LIBS -Wl,--start-group ${TAVORIN_OPS_ROOMS} -Wl,--end-group)
    target_include_directories(ops_run_config_test PRIVATE ${CMAKE_SOURCE_DIR})

    # The same program with another retained layout (LEVEL_IN and SPARE_1 only), beside the
    # fully retained build so that it finds the same description and identity.
    add_library(tavorin_plc_retained_part SHARED ${TAVORIN_ALL_OBJECTS}
                ${CMAKE_CURRENT_SOURCE_DIR}/host/retained_module.cpp)
    target_compile_definitions(tavorin_plc_retained_part PRIVATE RETAIN_ONLY_SOME)
    target_include_directories(tavorin_plc_retained_part PRIVATE ${CMAKE_SOURCE_DIR} ${TAVORIN_GENERATED_DIR})
    target_link_libraries(tavorin_plc_retained_part PRIVATE Threads::Threads)
    target_link_options(tavorin_plc_retained_part PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
    set_target_properties(tavorin_plc_retained_part PROPERTIES LIBRARY_OUTPUT_DIRECTORY
                          ${CMAKE_BINARY_DIR}/tests/host)
    add_dependencies(tavorin_plc_retained_part tavorin_plc_retained)

    # End to end with the real binary and library, on the real timer.
    add_executable(ops_service_test ${CMAKE_CURRENT_SOURCE_DIR}/ops/service_ops_test.cpp)
    target_compile_options(ops_service_test PRIVATE ${TAVORIN_WARNINGS})
    target_include_directories(ops_service_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(ops_service_test PRIVATE GTest::gtest GTest::gtest_main)
    target_compile_definitions(ops_service_test PRIVATE
        TAVORIN_PLC_BINARY="$<TARGET_FILE:tavorin-plc>"
        TAVORIN_DEFAULT_CONFIG="${CMAKE_BINARY_DIR}/tavorin-plc.toml"
        TAVORIN_RETAINED_LIB="$<TARGET_FILE:tavorin_plc_retained>"
        TAVORIN_RETAINED_PART_LIB="$<TARGET_FILE:tavorin_plc_retained_part>")
    add_dependencies(ops_service_test tavorin-plc tavorin_package_files tavorin_plc_retained
                     tavorin_plc_retained_part)
    gtest_discover_tests(ops_service_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120)
endif()

# The unit file through systemd-analyze verify, and the Debian package installed and removed
# (as root; skipped otherwise and in sanitizer builds, with the reason).
add_test(NAME ops_unit_file_test
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ops/unit_file_test.sh
                 ${CMAKE_SOURCE_DIR}/packaging/tavorin-plc.service $<TARGET_FILE:tavorin-plc>)
if(TARGET tavorin_package_files)
    add_test(NAME ops_package_test
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ops/package_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_SOURCE_DIR} "${TAVORIN_SANITIZE}")
    # It takes a machine-wide lock of its own around the install, so it runs beside others.
    set_tests_properties(ops_package_test PROPERTIES SKIP_RETURN_CODE 77 COST 20 TIMEOUT 600)
endif()
