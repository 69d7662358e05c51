# How the project's targets are put together: which headers a layer offers its users, and how a
# module exports the entry points of the external function interface.

# bc_public_headers(TARGET [BARE]): TARGET offers its users the headers of its own folder and
# nothing else, as "<folder>/<name>.h"; with BARE also as "<name>.h". The folders stand on one
# another (README.md, Layout), and a target sees only the headers of the targets it links: an
# include of a layer it does not stand on is not found, and the file fails to compile. The build
# tree holds, per target, a folder that links to those headers alone (a copy where the file
# system has no links, refreshed at each configure).
function(bc_public_headers target)
    cmake_parse_arguments(H "BARE" "" "" ${ARGN})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(stage ${CMAKE_BINARY_DIR}/public_headers/${target})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    file(REMOVE_RECURSE ${stage})
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header IN LISTS headers)
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${stage}/${folder}/${name} RESULT linked SYMBOLIC)
        if(NOT linked EQUAL 0)
            configure_file(${header} ${stage}/${folder}/${name} COPYONLY)
        endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    set(scope PUBLIC)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} ${stage})
    # __FILE__ (an assertion's text) names the header where it stands, not its link.
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} ${scope}
            $<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${stage}/=${CMAKE_SOURCE_DIR}/>)
    endif()
    if(H_BARE)
        target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
endfunction()

# The entry points every module of the interface exports, in the interface's order; the package's
# function for plug-in authors holds the list (BRINDLECAST_ENTRY_POINTS).
include(${CMAKE_SOURCE_DIR}/packaging/brindlecastPlugin.cmake)

# bc_link_def(TARGET DEF): TARGET exports what the .def file DEF names. A .def names the entry
# points undecorated, as MSVC's linker takes them; GNU ld binds each to its stdcall symbol
# (name@bytes) and, without --enable-stdcall-fixup, warns that it did.
function(bc_link_def target def)
    target_sources(${target} PRIVATE ${def})
    if(MINGW)
        target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
endfunction()

# bc_entry_points_def(OUT FILE [LIBRARY NAME] [OMIT entry...]): writes FILE (in the current binary
# folder), a .def file of the entry points (all of them, or all but those OMIT names) with NAME as
# the module's name where given, and sets OUT to its path.
function(bc_entry_points_def out file)
    cmake_parse_arguments(E "" "LIBRARY" "OMIT" ${ARGN})
    set(exports ${BRINDLECAST_ENTRY_POINTS})
    foreach(omitted IN LISTS E_OMIT)
        if(NOT omitted IN_LIST exports)
            message(FATAL_ERROR "bc_entry_points_def(${file}): ${omitted} is not an entry point "
                                "(${BRINDLECAST_ENTRY_POINTS})")
        endif()
        list(REMOVE_ITEM exports ${omitted})
    endforeach()
    set(content "")
    if(E_LIBRARY)
        string(APPEND content "LIBRARY ${E_LIBRARY}\n")
    endif()
    string(APPEND content "EXPORTS\n")
    foreach(entry IN LISTS exports)
        string(APPEND content "    ${entry}\n")
    endforeach()
    # Written only when it changes, so that a new configure relinks nothing.
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${file})
    file(CONFIGURE OUTPUT ${def} CONTENT "${content}")
    set(${out} ${def} PARENT_SCOPE)
endfunction()

# bc_export_entry_points(TARGET [LIBRARY NAME] [OMIT entry...]): TARGET exports the entry points
# undecorated, through a .def file of its own (see bc_entry_points_def).
function(bc_export_entry_points target)
    bc_entry_points_def(def ${target}.def ${ARGN})
    bc_link_def(${target} ${def})
endfunction()
