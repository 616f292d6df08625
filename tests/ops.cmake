# Tests of running the service on a machine for real: the configuration file, the systemd
# notification, real-time scheduling, the retain file report, and (end to end) the unit file
# and the package.
if(TARGET tavorin-plc)
    tavorin_host_test(ops_config_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/config_file_test.cpp
        LIBS tavorin_host_ops)
    target_include_directories(ops_config_test PRIVATE ${CMAKE_SOURCE_DIR})
    tavorin_host_test(ops_notifier_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/systemd_notifier_test.cpp
        LIBS tavorin_host_ops)
    target_include_directories(ops_notifier_test PRIVATE ${CMAKE_SOURCE_DIR})
    find_package(ZLIB REQUIRED)
    tavorin_host_test(ops_retain_file_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/retain_file_test.cpp
        LIBS tavorin_host_ops ZLIB::ZLIB)
    target_include_directories(ops_retain_file_test PRIVATE ${CMAKE_SOURCE_DIR})
    tavorin_host_test(ops_realtime_test
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ops/realtime_test.cpp
        LIBS tavorin_host_ops)
    target_include_directories(ops_realtime_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
