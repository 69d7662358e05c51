# Cross toolchain: 32-bit Windows (i686) through clang, with the MinGW-w64 headers, C runtime and
# GCC's C++ runtime of the posix thread model (the same libraries the GCC toolchain links, so the
# two builds differ only in the compiler). The second build of the project:
#   cmake --preset clang-ub
# clang does not find GCC's libraries on its own here: Debian keeps them in a directory named for
# the thread model (12-posix), which clang's search does not take for a GCC version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
# Without a sysroot clang also searches the build machine's /usr/include, where libstdc++ finds
# glibc's headers and reaches for symbols Windows has not got.
set(CMAKE_SYSROOT /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(BC_CLANG_C NAMES clang REQUIRED)
find_program(BC_CLANG_CXX NAMES clang++ REQUIRED)
find_program(MINGW_RC_COMPILER NAMES ${MINGW_PREFIX}-windres REQUIRED)
# The GCC whose runtime clang links; the project asks it where its runtime files are.
find_program(BC_RUNTIME_COMPILER NAMES ${MINGW_PREFIX}-g++-posix REQUIRED)

set(CMAKE_C_COMPILER ${BC_CLANG_C})
set(CMAKE_CXX_COMPILER ${BC_CLANG_CXX})
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_RC_COMPILER})
# The GNU binutils of the GCC build: llvm-strip cannot strip what GNU ld links, and the tests read
# GNU objdump's layout.
find_program(CMAKE_OBJDUMP NAMES ${MINGW_PREFIX}-objdump REQUIRED)
find_program(CMAKE_STRIP NAMES ${MINGW_PREFIX}-strip REQUIRED)

execute_process(COMMAND ${BC_RUNTIME_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE bc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(BC_GCC_RUNTIME_DIR "${bc_libgcc}" DIRECTORY)
set(bc_cxx_headers ${BC_GCC_RUNTIME_DIR}/include/c++)

# -B: GCC's crtbegin.o and crtend.o, which register the frames with GCC's unwinder (the C runtime's
# own pair is for LLVM's). -pthread: the posix model's unwinder needs the threads library.
set(bc_common "-B${BC_GCC_RUNTIME_DIR} -pthread")
set(CMAKE_C_FLAGS_INIT "${bc_common}")
set(CMAKE_CXX_FLAGS_INIT "${bc_common} -stdlib++-isystem ${bc_cxx_headers} -stdlib++-isystem ${bc_cxx_headers}/${MINGW_PREFIX} -stdlib++-isystem ${bc_cxx_headers}/backward")
# GCC's runtime directory last on the link line, after every target's own -L (the module's
# win32-model runtime is searched first); then the system libraries CMake's MinGW defaults name.
foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES
        "-L${BC_GCC_RUNTIME_DIR} -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
        CACHE STRING "")
endforeach()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_C_STANDARD_LIBRARIES CMAKE_CXX_STANDARD_LIBRARIES)

find_program(WINE_EXECUTABLE wine)
if(WINE_EXECUTABLE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_EXECUTABLE})
endif()
