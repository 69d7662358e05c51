# The sample plug-ins, built from the installed package like the template:
#   cmake -S . -B build -A Win32 -DCMAKE_PREFIX_PATH=<the brindlecast package>
# With MinGW-w64, in place of -A Win32:
#   --toolchain <the brindlecast package>/cmake/toolchain-i686-mingw.cmake -DCMAKE_BUILD_TYPE=Release
cmake_minimum_required(VERSION 3.16)
project(brindlecast_samples LANGUAGES C CXX)

find_package(brindlecast REQUIRED)

# The C++ sample, through the package's own function.
brindlecast_add_plugin(geometry SOURCES geometry.cpp)
target_compile_features(geometry PRIVATE cxx_std_11)

foreach(sample stats growth)
    add_library(${sample} SHARED ${sample}.c plugin.def)
    set_target_properties(${sample} PROPERTIES PREFIX "")
    target_link_libraries(${sample} PRIVATE brindlecast::extfunc)
    if(MSVC)
        set_target_properties(${sample} PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded")
    elseif(MINGW)
        target_link_options(${sample} PRIVATE -static -Wl,--enable-stdcall-fixup)
    endif()
endforeach()
