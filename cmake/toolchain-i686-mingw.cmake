# Cross toolchain: 32-bit Windows (i686) through MinGW-w64, for this project and for plug-ins
# built from the installed package (it ships as cmake/toolchain-i686-mingw.cmake):
#   cmake -S . -B build --toolchain <this file>
# Debian's posix thread model compilers are preferred (std::mutex and friends work); the plain
# names serve elsewhere. Plug-ins that brindlecast_add_plugin builds link the win32 model's
# runtime libraries all the same (beside the posix compiler), unless POSIX_THREADS: the posix
# model's take a thread-local-storage index at every load of a DLL. When Wine is installed, executables built with this toolchain run under
# it for ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(MINGW_C_COMPILER NAMES ${MINGW_PREFIX}-gcc-posix ${MINGW_PREFIX}-gcc REQUIRED)
find_program(MINGW_CXX_COMPILER NAMES ${MINGW_PREFIX}-g++-posix ${MINGW_PREFIX}-g++)
find_program(MINGW_RC_COMPILER NAMES ${MINGW_PREFIX}-windres)
set(CMAKE_C_COMPILER ${MINGW_C_COMPILER})
if(MINGW_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${MINGW_CXX_COMPILER})
endif()
if(MINGW_RC_COMPILER)
    set(CMAKE_RC_COMPILER ${MINGW_RC_COMPILER})
endif()

find_program(WINE_EXECUTABLE wine)
if(WINE_EXECUTABLE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()
