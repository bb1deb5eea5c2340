# libarchive and SQLite, found the same way on both systems and linked as LibArchive::LibArchive
# and SQLite::SQLite3 by the rooms that use them: on Linux Debian's libarchive-dev and
# libsqlite3-dev; on Windows the static libraries that scripts/mingw-libraries builds from
# Debian's source packages into build/mingw-libraries/TRIPLET, where the toolchain file points.
if(CMAKE_CROSSCOMPILING AND WIN32 AND ZUV_MINGW_TRIPLET)
  # Built on the first configure (a few minutes); after that the script finds them built and
  # returns at once. A configure isn't told how many jobs the build may run: those of
  # CMAKE_BUILD_PARALLEL_LEVEL where it is set, else 6, so that it doesn't take over a machine.
  set(jobs 6)
  if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env JOBS=${jobs}
                          "${PROJECT_SOURCE_DIR}/scripts/mingw-libraries" ${ZUV_MINGW_TRIPLET}
                  RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "scripts/mingw-libraries ${ZUV_MINGW_TRIPLET} made no libarchive and "
                        "SQLite for the Windows build (its messages are above).")
  endif()
endif()

find_package(LibArchive 3 REQUIRED GLOBAL)
find_package(SQLite3 REQUIRED GLOBAL)

if(NOT WIN32)
  # On Linux libarchive is linked statically: only the readers the collections ask for come in,
  # and none of the libraries its shared library loads at every start of every command (libxml2
  # with ICU and a shared C++ runtime among them: 3 ms and a few MiB a start, for builds that
  # open no archive). What those readers use is linked as needed, the rest left out.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZUV_ARCHIVE REQUIRED libarchive)
  find_library(ZUV_ARCHIVE_STATIC NAMES libarchive.a HINTS ${ZUV_ARCHIVE_STATIC_LIBRARY_DIRS}
               REQUIRED)
  set(archive_uses ${ZUV_ARCHIVE_STATIC_LIBRARIES})
  list(REMOVE_ITEM archive_uses archive)
  set_target_properties(LibArchive::LibArchive PROPERTIES IMPORTED_LOCATION "${ZUV_ARCHIVE_STATIC}")
  set_property(TARGET LibArchive::LibArchive PROPERTY INTERFACE_LINK_LIBRARIES
    "-Wl,--push-state,--as-needed" ${archive_uses} "-Wl,--pop-state")
endif()

if(WIN32)
  # The programs are linked -static: libarchive's static library wants this definition in its
  # header, and zlib's static library after it, not the import library of zlib1.dll.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED GLOBAL)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY
    INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
  set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()

# The header-only libraries: CLI11 for the command line, nlohmann-json for the JSON it writes and
# the card sets the jobs read, linked as ${zuv_cli11_target} and ${zuv_json_target}.
find_package(CLI11 REQUIRED CONFIG GLOBAL)
find_package(nlohmann_json 3 REQUIRED CONFIG GLOBAL)
if(CMAKE_CROSSCOMPILING)
  # CLI11 and nlohmann-json are header-only, but their folder is the build machine's
  # /usr/include, whose C headers must not stand in for the target's: take their headers alone,
  # through links.
  get_target_property(cli11_include CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  list(GET json_include 0 json_include)  # the package names its folder more than once
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/header-libraries")
  file(CREATE_LINK "${cli11_include}/CLI" "${CMAKE_BINARY_DIR}/header-libraries/CLI" SYMBOLIC)
  file(CREATE_LINK "${json_include}/nlohmann" "${CMAKE_BINARY_DIR}/header-libraries/nlohmann"
       SYMBOLIC)
  add_library(zuv_cli11 INTERFACE)
  target_include_directories(zuv_cli11 INTERFACE "${CMAKE_BINARY_DIR}/header-libraries")
  set(zuv_cli11_target zuv_cli11)
  set(zuv_json_target zuv_cli11)
else()
  set(zuv_cli11_target CLI11::CLI11 nlohmann_json::nlohmann_json)
  set(zuv_json_target nlohmann_json::nlohmann_json)
endif()

