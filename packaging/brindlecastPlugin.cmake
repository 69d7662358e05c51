# brindlecast_add_plugin(NAME SOURCES file... [ENTRY_POINTS name...] [NO_CHECK])
#
# A plug-in: a 32-bit Windows DLL named NAME.dll that exports the entry points of the external
# function interface undecorated, from a .def file written from the interface's names: all seven,
# or those that ENTRY_POINTS names for a plug-in that leaves out optional ones (set_gv,
# simulation_setup, simulation_shutdown). The four required ones cannot be left out.
# MinGW-w64 links it self-contained (-static) with the stdcall decorations dropped (--kill-at);
# MSVC links the static runtime and takes the .def (/DEF). After each build, exthost check runs on
# it where exthost can run (on Windows, or through CMAKE_CROSSCOMPILING_EMULATOR, Wine for the
# package's MinGW-w64 toolchain file): a FAIL fails the build. NO_CHECK leaves that out.

# IN_LIST below; find_package gives this file a policy scope of its own.
if(POLICY CMP0057)
    cmake_policy(SET CMP0057 NEW)
endif()

set(BRINDLECAST_ENTRY_POINTS version_info funcversion_info set_gv user_definition
    simulation_setup simulation_shutdown korbat_external)
set(BRINDLECAST_REQUIRED_ENTRY_POINTS version_info funcversion_info user_definition
    korbat_external)

# The entry points a plug-in exports, in the interface's order: all of them unless it names some.
function(_brindlecast_plugin_exports name out)
    if(NOT ARGN)
        set(${out} ${BRINDLECAST_ENTRY_POINTS} PARENT_SCOPE)
        return()
    endif()
    foreach(entry IN LISTS ARGN)
        if(NOT entry IN_LIST BRINDLECAST_ENTRY_POINTS)
            message(FATAL_ERROR "brindlecast_add_plugin(${name}): ${entry} is not an entry point "
                                "of the interface (${BRINDLECAST_ENTRY_POINTS})")
        endif()
    endforeach()
    foreach(entry IN LISTS BRINDLECAST_REQUIRED_ENTRY_POINTS)
        if(NOT entry IN_LIST ARGN)
            message(FATAL_ERROR "brindlecast_add_plugin(${name}): ENTRY_POINTS lacks ${entry}, "
                                "which every plug-in must export")
        endif()
    endforeach()
    set(exports)
    foreach(entry IN LISTS BRINDLECAST_ENTRY_POINTS)
        if(entry IN_LIST ARGN)
            list(APPEND exports ${entry})
        endif()
    endforeach()
    set(${out} ${exports} PARENT_SCOPE)
endfunction()

function(brindlecast_add_plugin name)
    cmake_parse_arguments(PLUGIN "NO_CHECK" "" "SOURCES;ENTRY_POINTS" ${ARGN})
    if(NOT PLUGIN_SOURCES)
        message(FATAL_ERROR "brindlecast_add_plugin(${name}): name its SOURCES")
    endif()
    if(PLUGIN_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "brindlecast_add_plugin(${name}): unknown arguments "
                            "${PLUGIN_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
        message(FATAL_ERROR "brindlecast_add_plugin(${name}): a plug-in is a 32-bit Windows DLL; "
                            "configure with MSVC for Win32 (-A Win32) or with the package's "
                            "toolchain file cmake/toolchain-i686-mingw.cmake")
    endif()

    _brindlecast_plugin_exports(${name} entries ${PLUGIN_ENTRY_POINTS})
    set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
    set(exports "EXPORTS\n")
    foreach(entry IN LISTS entries)
        string(APPEND exports "    ${entry}\n")
    endforeach()
    file(GENERATE OUTPUT "${def}" CONTENT "${exports}")
    set_source_files_properties("${def}" PROPERTIES GENERATED TRUE)

    add_library(${name} SHARED ${PLUGIN_SOURCES} "${def}")
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    target_link_libraries(${name} PRIVATE brindlecast::extfunc)
    if(MSVC)
        set_target_properties(${name} PROPERTIES
            MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    elseif(MINGW)
        target_link_options(${name} PRIVATE -static -Wl,--kill-at -Wl,--enable-stdcall-fixup)
    endif()

    if(NOT PLUGIN_NO_CHECK AND brindlecast_EXTHOST
       AND (CMAKE_HOST_WIN32 OR CMAKE_CROSSCOMPILING_EMULATOR))
        add_custom_command(TARGET ${name} POST_BUILD
            COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${brindlecast_EXTHOST}" check
                    "$<TARGET_FILE:${name}>"
            COMMENT "exthost check ${name}.dll"
            VERBATIM)
    endif()
endfunction()
