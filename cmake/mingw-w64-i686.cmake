# The 32-bit Windows build: the same as mingw-w64.cmake, for i686.
set(ZUV_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
