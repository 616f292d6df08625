# The service's parsers. The service's rooms come in without being built by default; a target
# pulls in the rooms it links.
add_subdirectory(${CMAKE_SOURCE_DIR}/host ${CMAKE_BINARY_DIR}/host EXCLUDE_FROM_ALL)
set(description ${CMAKE_SOURCE_DIR}/debugger/debug_variables.json)

tavorin_fuzz_target(iec_value SOURCES iec_value_fuzz.cpp LIBS tavorin_host_module)
tavorin_fuzz_target(variable_name SOURCES variable_name_fuzz.cpp LIBS tavorin_host_module)
foreach(target iec_value variable_name)
    target_compile_definitions(${target} PRIVATE TAVORIN_DEBUG_DESCRIPTION="${description}")
endforeach()
