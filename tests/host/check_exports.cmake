# Fails unless MODULE's export table names exactly the seven entry points, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
# The rows below the name table's heading look like "\t[   0] version_info".
string(REGEX MATCH "Ordinal/Name Pointer. Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\t.[ 0-9]+. [^\n]+" rows "${table}")
set(entries)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\t.[ 0-9]+. " "" name "${row}")
    list(APPEND entries "${name}")
endforeach()
set(expected funcversion_info korbat_external set_gv simulation_setup simulation_shutdown
    user_definition version_info)
if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "exports: ${entries}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${entries}")
