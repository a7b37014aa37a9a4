# Cross-compiling Teskuio for 64-bit Windows with Debian's MinGW-w64
# (packages g++-mingw-w64-x86-64 and libz-mingw-w64-dev):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-win
# The POSIX thread model of the compiler gives the whole C++ library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESKUIO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESKUIO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESKUIO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESKUIO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESKUIO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs built here run under wine.
find_program(TESKUIO_WINE wine)
if(TESKUIO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESKUIO_WINE})
endif()
