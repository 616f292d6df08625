# The runtime archive and its toolchain file: a program in the generated form built against
# them outside this build (with g++), loaded and run on the real timer.
find_package(nlohmann_json CONFIG REQUIRED)
tavorin_integration_test(runtime_archive_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/runtime_archive_test.cpp
    LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(runtime_archive_test PRIVATE
    TAVORIN_RUNTIME_JSON="${CMAKE_BINARY_DIR}/tavorin_runtime.json"
    TAVORIN_COUNTER_PROGRAM="${CMAKE_CURRENT_SOURCE_DIR}/programs/counter_program.cpp"
    TAVORIN_EXPORTS_FILE="${CMAKE_CURRENT_SOURCE_DIR}/exports.txt")
add_dependencies(runtime_archive_test tavorin_runtime_archive)
