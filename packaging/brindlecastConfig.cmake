# The brindlecast package for plug-in builds: find_package(brindlecast) gives the target
# brindlecast::extfunc (the public header) and the path of the reference host.
get_filename_component(_brindlecast_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET brindlecast::extfunc)
    include("${CMAKE_CURRENT_LIST_DIR}/brindlecastTargets.cmake")
endif()

set(brindlecast_EXTHOST "${_brindlecast_prefix}/bin/exthost.exe")
set(brindlecast_DLL "${_brindlecast_prefix}/bin/brindlecast.dll")
unset(_brindlecast_prefix)

include("${CMAKE_CURRENT_LIST_DIR}/brindlecastPlugin.cmake")
