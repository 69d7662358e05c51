# Fails if MODULE links the C++ runtime's guard for a function-local static's first
# initialisation. GCC 12's win32-model runtime makes that guard's lock of a semaphore and never
# closes it, so each load of a module that reaches such a static loses a handle; the counting
# host sees it only on the paths it walks, this sees every one. The symbol table must be there:
# without it the check would pass whatever the module holds.
execute_process(COMMAND ${OBJDUMP} -t ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
if(NOT symbols MATCHES " _DllMain@12\n")
    message(FATAL_ERROR "${MODULE} has no symbol table to look in")
endif()
if(symbols MATCHES "___cxa_guard_acquire")
    message(FATAL_ERROR "${MODULE} initialises a function-local static under the runtime's "
        "guard, whose lock every load then loses: make it constant-initialised, a "
        "namespace-scope object or a value asked at each use")
endif()
