# cmake -DCOMPILER=... -DINCLUDES=a|b -DDEFINITIONS=x|y -DOWN=header "-DOTHERS=h1;h2" -DWORK=dir
#   -P check_layer.cmake
# OWN must compile with the layer's include folders and definitions; each of OTHERS must fail as
# a file that is not found (any other error would prove nothing about the layers).
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" definitions "${DEFINITIONS}")
set(flags -fsyntax-only -x c++ -std=c++17)
foreach(dir IN LISTS includes)
    list(APPEND flags -I${dir})
endforeach()
foreach(definition IN LISTS definitions)
    list(APPEND flags -D${definition})
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(compile header out_result out_text)
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(source ${WORK}/${stem}.cpp)
    file(WRITE ${source} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} ${flags} ${source}
        RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${out_result} ${result} PARENT_SCOPE)
    set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
compile(${OWN} result text)
if(NOT result EQUAL 0)
    string(APPEND failures "its own ${OWN} does not compile:\n${text}\n")
endif()
foreach(other IN LISTS OTHERS)
    compile(${other} result text)
    if(result EQUAL 0)
        string(APPEND failures "${other} compiles, though the layer does not stand on it\n")
    elseif(NOT text MATCHES "${other}: No such file or directory" # GCC
           AND NOT text MATCHES "'${other}' file not found") # clang
        string(APPEND failures "${other} fails otherwise than as a file not found:\n${text}\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
