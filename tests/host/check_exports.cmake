# Fails unless MODULE's export table names exactly the seven entry points, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\] [^\n]+" entries "${table}")
list(TRANSFORM entries SUBSTRING 2 -1)
list(REMOVE_AT entries 0)  # the heading's own bracket
set(expected funcversion_info korbat_external set_gv simulation_setup simulation_shutdown
    user_definition version_info)
if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "exports: ${entries}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${entries}")
