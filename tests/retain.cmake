# Tests of the retain store: CRC, identity and file validation, the save cycle, crash safety
# through a fault-injecting file layer, and crash safety with real processes killed at random.
find_package(ZLIB REQUIRED)
set(TAVORIN_FAULT_LAYER ${CMAKE_CURRENT_SOURCE_DIR}/support/retain_fault_layer.cpp)

tavorin_unit_test(retain_file_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/retain_file_test.cpp ${TAVORIN_FAULT_LAYER}
    LIBS ZLIB::ZLIB)
tavorin_unit_test(retain_cycle_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/retain_cycle_test.cpp ${TAVORIN_FAULT_LAYER}
    LIBS ZLIB::ZLIB)
tavorin_unit_test(retain_crash_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/retain_crash_test.cpp ${TAVORIN_FAULT_LAYER}
    LIBS ZLIB::ZLIB)

# The child the real-process test starts and kills: it loads the library like a host.
add_executable(retain_kill_child ${CMAKE_CURRENT_SOURCE_DIR}/integration/retain_kill_child.cpp)
target_compile_options(retain_kill_child PRIVATE ${TAVORIN_WARNINGS})
target_include_directories(retain_kill_child PRIVATE ${CMAKE_SOURCE_DIR} ${TAVORIN_GENERATED_DIR})
add_dependencies(retain_kill_child tavorin_program_objs)
target_link_libraries(retain_kill_child PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
tavorin_integration_test(retain_kill_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/retain_kill_test.cpp LIBS ZLIB::ZLIB)
target_compile_definitions(retain_kill_test PRIVATE
    RETAIN_KILL_CHILD="$<TARGET_FILE:retain_kill_child>")
add_dependencies(retain_kill_test retain_kill_child)
