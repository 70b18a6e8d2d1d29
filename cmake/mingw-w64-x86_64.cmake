# Cross build for 64-bit Windows with Debian's MinGW-w64. The posix threads flavour is the one
# whose libstdc++ has std::thread and std::mutex. The runtime libraries are linked in statically
# so the programs start under Wine (or on a bare Windows) without DLLs copied beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMARO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMARO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMARO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMARO_MINGW_PREFIX}-windres)
# Resource scripts are UTF-8, like every other source.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

set(CMAKE_FIND_ROOT_PATH /usr/${LUMARO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# winpthread must come in whole and static: -static covers it, libgcc and libstdc++ alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

