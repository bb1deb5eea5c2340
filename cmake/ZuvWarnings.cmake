# The stricter set of warnings, as errors, on the project's own targets (ZUV_STRICT_WARNINGS).
# Each finds real faults: values cut short or changing sign on the way between sizes (the image's
# offsets are 64-bit, a 32-bit Windows build's sizes are not), names hiding others, casts that
# say nothing of what they do, a class deleted through a base without a virtual destructor.
if(MSVC)
  set(ZUV_STRICT_WARNING_FLAGS /W4 /WX)
else()
  set(ZUV_STRICT_WARNING_FLAGS
    -Wall -Wextra -Wpedantic
    -Wshadow
    -Wconversion -Wsign-conversion
    -Wcast-align
    -Wnon-virtual-dtor
    -Woverloaded-virtual
    -Wold-style-cast
    -Wnull-dereference
    -Wdouble-promotion
    -Wformat=2
    -Wimplicit-fallthrough
    -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A condition or branch written twice, and && / || of operands that make one of them pointless.
  # -Wuseless-cast is left out: a cast needed on one system (a size of 32 bits, a handle's type)
  # is useless on the other, and the code is shared.
  list(APPEND ZUV_STRICT_WARNING_FLAGS -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 warns of an overlapping copy inside its own library whenever text is put before a
    # temporary string ("/" + std::to_string(i)) in an optimised build (its bug 105329): the
    # copy is the library's, and it is sound.
    list(APPEND ZUV_STRICT_WARNING_FLAGS -Wno-restrict)
  endif()
endif()

# Gives every target defined in the project's own folders (below FOLDER, recursively) the
# stricter set; folders outside the project's tree (GoogleTest's sources in a cross build) keep
# their own. Called once, after every folder has been added, so that new targets are covered.
function(zuv_strict_warnings folder)
  if(NOT IS_DIRECTORY "${folder}")
    return()
  endif()
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${folder}" NORMALIZE inside)
  if(NOT inside)
    return()
  endif()
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      target_compile_options(${target} PRIVATE ${ZUV_STRICT_WARNING_FLAGS})
    endif()
  endforeach()
  get_property(folders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS folders)
    zuv_strict_warnings("${subfolder}")
  endforeach()
endfunction()
