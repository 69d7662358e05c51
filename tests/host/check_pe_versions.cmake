# Fails unless every binary in BINARIES (a ;-list) declares MAJOR.MINOR as both its operating-system
# and its subsystem version in its PE header.
foreach(binary IN LISTS BINARIES)
    execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objdump failed on ${binary}")
    endif()
    foreach(field IN ITEMS OSystem Subsystem)
        string(REGEX MATCH "Major${field}Version[ \t]+([0-9]+)" major "${dump}")
        set(found_major ${CMAKE_MATCH_1})
        string(REGEX MATCH "Minor${field}Version[ \t]+([0-9]+)" minor "${dump}")
        set(found_minor ${CMAKE_MATCH_1})
        if(NOT "${found_major}.${found_minor}" STREQUAL "${MAJOR}.${MINOR}")
            message(FATAL_ERROR
                "${binary}: ${field} version ${found_major}.${found_minor}, expected ${MAJOR}.${MINOR}")
        endif()
    endforeach()
    message(STATUS "${binary}: ${MAJOR}.${MINOR}")
endforeach()
