# The service's parsers. The service's rooms come in without being built by default; a target
# pulls in the rooms it links.
add_subdirectory(${CMAKE_SOURCE_DIR}/host ${CMAKE_BINARY_DIR}/host EXCLUDE_FROM_ALL)
set(description ${CMAKE_SOURCE_DIR}/debugger/debug_variables.json)

tavorin_fuzz_target(iec_value SOURCES iec_value_fuzz.cpp LIBS tavorin_host_module)
tavorin_fuzz_target(variable_name SOURCES variable_name_fuzz.cpp LIBS tavorin_host_module)
foreach(target iec_value variable_name)
    target_compile_definitions(${target} PRIVATE TAVORIN_DEBUG_DESCRIPTION="${description}")
endforeach()
target_compile_definitions(iec_value PRIVATE
    TAVORIN_TYPED_DESCRIPTION="${CMAKE_SOURCE_DIR}/tests/host/data/typed_program.json")

# The configuration file of `run`, through the service's whole command line: every room's
# options are registered, so the target links every room there is.
set(rooms)
foreach(room module debug log python sync web modbus ops service)
    if(TARGET tavorin_host_${room})
        list(APPEND rooms tavorin_host_${room})
    endif()
endforeach()
tavorin_fuzz_target(config_file SOURCES config_file_fuzz.cpp
                    LIBS -Wl,--start-group ${rooms} -Wl,--end-group)
target_include_directories(config_file PRIVATE ${CMAKE_SOURCE_DIR})

# The web debugger's and the Modbus server's inputs, against the module linked in and running:
# whole HTTP requests, the JSON bodies of the API, Modbus TCP frames.
set(web_root ${CMAKE_SOURCE_DIR}/web)
tavorin_fuzz_target(http_request SOURCES http_request_fuzz.cpp
                    LIBS tavorin_core tavorin_host_web)
tavorin_fuzz_target(json_body SOURCES json_body_fuzz.cpp LIBS tavorin_core tavorin_host_web)
tavorin_fuzz_target(modbus_frame SOURCES modbus_frame_fuzz.cpp
                    LIBS tavorin_core tavorin_host_web tavorin_host_modbus)
target_compile_definitions(modbus_frame PRIVATE
    TAVORIN_MODBUS_MAP="${CMAKE_SOURCE_DIR}/application/lumorak.modbus.json")
foreach(target http_request json_body modbus_frame)
    target_compile_definitions(${target} PRIVATE TAVORIN_DEBUG_DESCRIPTION="${description}"
                                                 TAVORIN_WEB_ROOT="${web_root}")
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
