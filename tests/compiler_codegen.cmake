# The code generator's tests: ST programs built with the driver into modules, loaded with dlopen
# and run cycle by cycle on virtual time. The modules link a small runtime stub (the log and the
# PLC time) described by a toolchain file of the same form the runtime archive's build writes.
add_library(tavorin_stc_test_runtime STATIC
    ${CMAKE_SOURCE_DIR}/tests/compiler/codegen/stub_runtime.cpp
    ${CMAKE_SOURCE_DIR}/application/logger.cpp
    ${CMAKE_SOURCE_DIR}/application/if_blocks.cpp)
target_include_directories(tavorin_stc_test_runtime PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(tavorin_stc_test_runtime PRIVATE ${TAVORIN_WARNINGS})
set_target_properties(tavorin_stc_test_runtime PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(codegen_sanitize "")
if(TAVORIN_SANITIZE STREQUAL "address")
    set(codegen_sanitize "\"-fsanitize=address,undefined\", \"-fno-sanitize-recover=undefined\", ")
elseif(TAVORIN_SANITIZE STREQUAL "thread")
    set(codegen_sanitize "\"-fsanitize=thread\", ")
endif()
set(codegen_toolchain ${CMAKE_CURRENT_BINARY_DIR}/codegen_test_runtime.json)
file(GENERATE OUTPUT ${codegen_toolchain} CONTENT "{
  \"archive\": \"$<TARGET_FILE:tavorin_stc_test_runtime>\",
  \"include_dirs\": [\"${CMAKE_SOURCE_DIR}/tests/compiler/codegen/stub\", \"${CMAKE_SOURCE_DIR}\"],
  \"cxx\": \"${CMAKE_CXX_COMPILER}\",
  \"cxx_flags\": [\"-std=c++20\", \"-fPIC\", \"-O1\", \"-fvisibility=hidden\", ${codegen_sanitize}\"-Wall\", \"-Wextra\", \"-Werror\"],
  \"link_flags\": [\"-shared\", \"-Wl,-Bsymbolic\", \"-Wl,--no-undefined\", ${codegen_sanitize}\"-pthread\"]
}
")

file(GLOB codegen_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/compiler/codegen/*_test.cpp)
add_executable(compiler_codegen_test ${codegen_test_sources})
tavorin_unity_build(compiler_codegen_test)
target_compile_options(compiler_codegen_test PRIVATE ${TAVORIN_WARNINGS}
    # GCC 12 at -O3 reports false -Wrestrict errors in std::string concatenation.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_include_directories(compiler_codegen_test PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(compiler_codegen_test PRIVATE
    TAVORIN_CODEGEN_TOOLCHAIN="${codegen_toolchain}"
    TAVORIN_CODEGEN_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/codegen_work"
    TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(compiler_codegen_test PRIVATE tavorin_stc GTest::gtest GTest::gtest_main
                      ${CMAKE_DL_LIBS})
add_dependencies(compiler_codegen_test tavorin_stc_test_runtime)
# Each test process reuses the batch's build (cached by key under a lock); the first one to run
# pays the C++ compiler's seconds.
gtest_discover_tests(compiler_codegen_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 300 COST 30 LABELS compiler)
