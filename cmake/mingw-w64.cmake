# Cross-compiles the Windows sources with Debian's MinGW-w64, so that they are built and linked
# on a Linux machine too. x86-64 unless ZUV_MINGW_ARCH says i686 (see mingw-w64-i686.cmake).
if(NOT ZUV_MINGW_ARCH)
  set(ZUV_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${ZUV_MINGW_ARCH})
set(CMAKE_C_COMPILER ${ZUV_MINGW_ARCH}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUV_MINGW_ARCH}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${ZUV_MINGW_ARCH}-w64-mingw32-windres)
set(ZUV_MINGW_TRIPLET ${ZUV_MINGW_ARCH}-w64-mingw32)
# libarchive and SQLite for the target, static, built from Debian's sources by
# scripts/mingw-libraries into the build folder (cmake/Libraries.cmake runs it), found first.
get_filename_component(ZUV_MINGW_LIBRARIES
  "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-libraries/${ZUV_MINGW_TRIPLET}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${ZUV_MINGW_LIBRARIES} /usr/${ZUV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Header-only packages of the build machine, such as CLI11, serve the target as well.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# One program file each, with no runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Test programs run under Wine, in a prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wine")
