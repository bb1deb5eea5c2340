# libarchive and SQLite, found the same way on both systems and linked as LibArchive::LibArchive
# and SQLite::SQLite3 by the rooms that use them: on Linux Debian's libarchive-dev and
# libsqlite3-dev; on Windows the static libraries that scripts/mingw-libraries builds from
# Debian's source packages into build/mingw-libraries/TRIPLET, where the toolchain file points.
if(CMAKE_CROSSCOMPILING AND WIN32 AND ZUV_MINGW_TRIPLET)
  # Built on the first configure (a few minutes); after that the script finds them built and
  # returns at once.
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/mingw-libraries" ${ZUV_MINGW_TRIPLET}
                  RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "scripts/mingw-libraries ${ZUV_MINGW_TRIPLET} made no libarchive and "
                        "SQLite for the Windows build (its messages are above).")
  endif()
endif()

find_package(LibArchive 3 REQUIRED GLOBAL)
find_package(SQLite3 REQUIRED GLOBAL)

if(WIN32)
  # The programs are linked -static: libarchive's static library wants this definition in its
  # header, and zlib's static library after it, not the import library of zlib1.dll.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED GLOBAL)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()
