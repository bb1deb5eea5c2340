# libarchive and SQLite, found the same way on both systems and linked as LibArchive::LibArchive
# and zuv_sqlite (SQLite::SQLite3, below) by the rooms that use them: on Linux Debian's
# libarchive-dev and libsqlite3-dev; on Windows the static libraries that scripts/mingw-libraries
# builds from Debian's source packages into build/mingw-libraries/TRIPLET, where the toolchain
# file points.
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
  # A program whose ZUV_STATIC_LIBRARIES property is on (the command-line tool, see
  # cli/CMakeLists.txt) links these of libarchive's and SQLite's libraries statically where
  # Debian ships them as static libraries: each shared library costs its start a file to map and
  # its symbols to bind, more than a small build takes. The rest stay shared, zlib and bzip2
  # among them: Debian's packages are to load those from the system's one copy (lintian's
  # embedded-library check), so that a fix to them reaches the tool without a rebuild.
  set(ZUV_STATIC_CANDIDATES sqlite3 nettle lzma zstd)
  set(zuv_static "$<BOOL:$<TARGET_PROPERTY:ZUV_STATIC_LIBRARIES>>")
  # Sets `out` to the libraries named, each a candidate with a static library found in place of
  # its name for such a program.
  function(zuv_static_or_shared out)
    set(items)
    foreach(name IN LISTS ARGN)
      if(name IN_LIST ZUV_STATIC_CANDIDATES)
        find_library(ZUV_STATIC_${name} NAMES lib${name}.a
                     HINTS ${ZUV_ARCHIVE_STATIC_LIBRARY_DIRS} ${ZUV_SQLITE_STATIC_LIBRARY_DIRS})
      endif()
      if(name IN_LIST ZUV_STATIC_CANDIDATES AND ZUV_STATIC_${name})
        list(APPEND items "$<IF:${zuv_static},${ZUV_STATIC_${name}},${name}>")
      else()
        list(APPEND items ${name})
      endif()
    endforeach()
    set(${out} ${items} PARENT_SCOPE)
  endfunction()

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
  zuv_static_or_shared(archive_uses ${archive_uses})
  set_target_properties(LibArchive::LibArchive PROPERTIES IMPORTED_LOCATION "${ZUV_ARCHIVE_STATIC}")
  set_property(TARGET LibArchive::LibArchive PROPERTY INTERFACE_LINK_LIBRARIES
    "-Wl,--push-state,--as-needed" ${archive_uses} "-Wl,--pop-state")
endif()

# SQLite as the rooms link it, zuv_sqlite: on Linux, in a program that asks for the static
# libraries (above), Debian's libsqlite3.a with what it uses; elsewhere SQLite::SQLite3.
add_library(zuv_sqlite INTERFACE)
if(NOT WIN32)
  pkg_check_modules(ZUV_SQLITE REQUIRED sqlite3)
  target_link_libraries(zuv_sqlite INTERFACE "$<$<NOT:${zuv_static}>:SQLite::SQLite3>")
  zuv_static_or_shared(sqlite_uses ${ZUV_SQLITE_STATIC_LIBRARIES})
  foreach(item IN LISTS sqlite_uses)
    target_link_libraries(zuv_sqlite INTERFACE "$<${zuv_static}:${item}>")
  endforeach()
else()
  target_link_libraries(zuv_sqlite INTERFACE SQLite::SQLite3)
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

