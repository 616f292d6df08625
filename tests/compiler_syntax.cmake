# Tests of the compiler's front end: source positions, diagnostics, the literal grammar, the
# lexer and the parser. Pure functions over texts; each test binary runs in well under a second.
function(tavorin_syntax_test name)
    add_executable(${name} ${ARGN})
    target_compile_options(${name} PRIVATE ${TAVORIN_WARNINGS})
    target_link_libraries(${name} PRIVATE tavorin_stc_syntax GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE TAVORIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 60)
endfunction()

file(GLOB TAVORIN_SYNTAX_TESTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/compiler/syntax/*_test.cpp)
foreach(test_source ${TAVORIN_SYNTAX_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    tavorin_syntax_test(compiler_${test_name} ${test_source})
endforeach()
