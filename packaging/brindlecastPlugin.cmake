# brindlecast_add_plugin(NAME SOURCES file... [ENTRY_POINTS name...] [POSIX_THREADS]
#                        [NO_CHECK] [CHECK_ARGS arg...])
#
# A plug-in: a 32-bit Windows DLL named NAME.dll that exports the entry points of the external
# function interface undecorated, from a .def file written from the interface's names: all seven,
# or those that ENTRY_POINTS names for a plug-in that leaves out optional ones (set_gv,
# simulation_setup, simulation_shutdown). The four required ones cannot be left out.
#
# MinGW-w64 links it self-contained (-static) with the stdcall decorations dropped (--kill-at),
# with a source that gives back libstdc++'s emergency exception pool at unloading (a C++ DLL
# allocates it at every load and never frees it otherwise), against the runtime libraries of the
# win32 thread model: those of the posix model take a
# thread-local-storage index at every load of the DLL and never give it back, so a host that
# loads and unloads the module dies after about 1,085 loads. The win32 model has no std::thread
# (GCC 12 has no std::mutex either). POSIX_THREADS links the posix model's runtime instead, for
# std::thread and std::mutex, at that cost: its check then runs with --loaded-once, and the DLL
# suits only a host that never unloads the module. OpenMP linked through a shared libgomp (as
# find_package(OpenMP) gives it) is made static, or the configure step stops and says why.
# MSVC links the static runtime and takes the .def (/DEF).
#
# After each build, exthost check runs on the DLL where exthost can run (on Windows, or through
# CMAKE_CROSSCOMPILING_EMULATOR, Wine for the package's MinGW-w64 toolchain file), with
# CHECK_ARGS (--strict, --timeout S, ...) added. A FAIL fails the build and keeps the DLL, for
# exthost call and a debugger; the check runs again at the next build. NO_CHECK leaves it out.
# The configure step says when the check cannot run.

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

# _brindlecast_win32_model_runtime(OUT [COMPILER]): the directory of the win32 thread model's
# runtime libraries for a MinGW-w64 compiler, COMPILER or else the project's C++ compiler (its C
# compiler when it has none): "" when the compiler is of that model already, NOTFOUND when it is
# of another and no win32-model compiler stands beside it (Debian's i686-w64-mingw32-g++-posix has
# i686-w64-mingw32-g++-win32). The brindlecast build asks it for the module too.
function(_brindlecast_win32_model_runtime out)
    if(ARGC GREATER 1)
        set(compiler "${ARGV1}")
    elseif(CMAKE_CXX_COMPILER)
        set(compiler "${CMAKE_CXX_COMPILER}")
    else()
        set(compiler "${CMAKE_C_COMPILER}")
    endif()
    set(known_dir "_BRINDLECAST_WIN32_MODEL_RUNTIME ${compiler}")
    get_property(known GLOBAL PROPERTY "${known_dir}" SET)
    if(known)
        get_property(dir GLOBAL PROPERTY "${known_dir}")
        set(${out} "${dir}" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND "${compiler}" -v ERROR_VARIABLE about OUTPUT_QUIET
                    RESULT_VARIABLE failed)
    set(dir "")
    if(NOT failed AND about MATCHES "Thread model: ([a-z0-9]+)" AND
       NOT CMAKE_MATCH_1 STREQUAL "win32")
        set(dir NOTFOUND)
        string(REGEX REPLACE "-posix((\\.exe)?)$" "-win32\\1" sibling "${compiler}")
        if(NOT sibling STREQUAL compiler)
            execute_process(COMMAND "${sibling}" -print-libgcc-file-name
                            OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                            RESULT_VARIABLE missing ERROR_QUIET)
            if(NOT missing AND EXISTS "${libgcc}")
                get_filename_component(dir "${libgcc}" DIRECTORY)
            endif()
        endif()
    endif()
    set_property(GLOBAL PROPERTY "${known_dir}" "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# Replaces, in the list named by var, each import library of a MinGW runtime DLL (libgomp.dll.a,
# as FindOpenMP gives it by full path, defeats -static) by its static archive beside it; stops
# when there is none. Answers in *changed whether anything was replaced.
function(_brindlecast_static_runtime_items name var changed)
    set(items)
    set(replaced FALSE)
    # The runtime libraries of MinGW-w64 that exist as DLLs.
    set(runtimes "gomp|stdc\\+\\+|gcc_s|winpthread|pthread")
    foreach(item IN LISTS ${var})
        if(item MATCHES "(^|[/\\\\])lib(${runtimes})\\.dll\\.a$")
            string(REGEX REPLACE "\\.dll\\.a$" ".a" archive "${item}")
            if(NOT EXISTS "${archive}")
                message(FATAL_ERROR "brindlecast_add_plugin(${name}): it links ${item}, the "
                    "import library of a runtime DLL, and there is no static ${archive} to link "
                    "instead. A shared MinGW runtime DLL beside a plug-in changes how the other "
                    "plug-ins of the process unwind their exceptions: link it statically.")
            endif()
            set(item "${archive}")
            set(replaced TRUE)
        endif()
        list(APPEND items "${item}")
    endforeach()
    set(${var} "${items}" PARENT_SCOPE)
    set(${changed} ${replaced} PARENT_SCOPE)
endfunction()

# Run at the end of the directory that made the plug-in, when its libraries are all named: every
# runtime DLL it would import through a library given by full path is linked statically.
function(_brindlecast_make_runtimes_static name)
    get_target_property(libraries ${name} LINK_LIBRARIES)
    if(NOT libraries)
        return()
    endif()
    _brindlecast_static_runtime_items(${name} libraries changed)
    if(changed)
        set_property(TARGET ${name} PROPERTY LINK_LIBRARIES "${libraries}")
    endif()
    foreach(library IN LISTS libraries)
        if(TARGET ${library})
            get_target_property(imported ${library} IMPORTED)
            get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
            if(imported AND interface)
                _brindlecast_static_runtime_items(${name} interface changed)
                if(changed)
                    set_property(TARGET ${library} PROPERTY INTERFACE_LINK_LIBRARIES
                                 "${interface}")
                    message(STATUS "brindlecast_add_plugin(${name}): ${library} is linked "
                                   "statically (${interface})")
                endif()
            endif()
        endif()
    endforeach()
endfunction()

# The source that frees, when a MinGW C++ plug-in is unloaded, the emergency exception pool that
# its static libstdc++ allocated at load: some 70 kB a load that a host reloading the module
# would lose each time.
function(_brindlecast_runtime_memory_source out)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/brindlecast_runtime_memory.cpp")
    get_property(written DIRECTORY PROPERTY _BRINDLECAST_RUNTIME_MEMORY_SOURCE SET)
    if(NOT written)
        set_property(DIRECTORY PROPERTY _BRINDLECAST_RUNTIME_MEMORY_SOURCE "${file}")
        set_source_files_properties("${file}" PROPERTIES GENERATED TRUE)
        file(GENERATE OUTPUT "${file}" CONTENT [=[
// Written by brindlecast_add_plugin: when the DLL is unloaded, libstdc++'s emergency exception
// pool, allocated at every load of a DLL that links libstdc++ statically, is given back.
#include <cstddef>
#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres() noexcept;
}
namespace {
struct ReleaseRuntimeMemory {
    ~ReleaseRuntimeMemory() { __gnu_cxx::__freeres(); }
};
ReleaseRuntimeMemory releaseAtUnload;
} // namespace
#endif
]=])
    endif()
    set(${out} "${file}" PARENT_SCOPE)
endfunction()

# Why exthost cannot check the DLL after each build here, or "".
function(_brindlecast_why_no_check out)
    if(NOT EXISTS "${brindlecast_EXTHOST}")
        set(${out} "the package's exthost (${brindlecast_EXTHOST}) is missing" PARENT_SCOPE)
    elseif(NOT CMAKE_HOST_WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(${out} "this machine does not run Windows programs and CMAKE_CROSSCOMPILING_EMULATOR "
                   "is not set (the package's toolchain file sets Wine when it is installed)"
            PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(brindlecast_add_plugin name)
    cmake_parse_arguments(PLUGIN "NO_CHECK;POSIX_THREADS" "" "SOURCES;ENTRY_POINTS;CHECK_ARGS"
                          ${ARGN})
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
    set(check_args ${PLUGIN_CHECK_ARGS})
    if(MSVC)
        set_target_properties(${name} PROPERTIES
            MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    elseif(MINGW)
        target_link_options(${name} PRIVATE -static -Wl,--kill-at -Wl,--enable-stdcall-fixup)
        if(PLUGIN_SOURCES MATCHES "\\.(cpp|cxx|cc|C|c\\+\\+)(;|$)")
            _brindlecast_runtime_memory_source(runtime_memory)
            target_sources(${name} PRIVATE "${runtime_memory}")
        endif()
        if(PLUGIN_POSIX_THREADS)
            list(APPEND check_args --loaded-once)
        else()
            _brindlecast_win32_model_runtime(runtime_dir)
            if(runtime_dir)
                # Searched before the compiler's own directories: the win32 model's libraries.
                target_link_options(${name} PRIVATE "-L${runtime_dir}")
            elseif(NOT runtime_dir STREQUAL "")
                message(WARNING "brindlecast_add_plugin(${name}): this compiler's runtime is not "
                    "of the win32 thread model and no win32-model compiler stands beside it: "
                    "each load of ${name}.dll then takes a thread-local-storage index that is "
                    "never given back, and exthost check fails it. Use a win32-model compiler "
                    "(i686-w64-mingw32-g++-win32), or POSIX_THREADS for a host that never "
                    "unloads the module.")
            endif()
        endif()
        if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
            cmake_language(EVAL CODE
                "cmake_language(DEFER CALL _brindlecast_make_runtimes_static [[${name}]])")
        endif()
    endif()

    # Inside the brindlecast source tree there is no package's exthost: the tests check there.
    if(PLUGIN_NO_CHECK OR NOT DEFINED brindlecast_EXTHOST)
        return()
    endif()
    _brindlecast_why_no_check(why)
    if(why)
        message(STATUS "brindlecast_add_plugin(${name}): exthost check will not run after the "
                       "build: ${why}. Run it on ${name}.dll where Windows programs run.")
        return()
    endif()
    # Its own step, so that a failing check fails the build but keeps the DLL.
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.checked")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${brindlecast_EXTHOST}" check ${check_args}
                "$<TARGET_FILE:${name}>"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS ${name}
        COMMENT "exthost check ${name}.dll"
        VERBATIM)
    add_custom_target(${name}_check ALL DEPENDS "${stamp}")
endfunction()
