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
