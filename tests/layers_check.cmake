# The layers of src/ include only what is below them, and the logic no
# system header (cmake -DSOURCE_DIR=.../src -P layers_check.cmake).
#
# Arrows run one way: cli uses input, hid, keyboard and accessibility; input
# drives hid's transports and reads keyboard's key map; those use platform
# and text. Nothing below cli includes cli/fail.h: failures travel up as
# reasons, and only cli ends the process. The build already refuses
# the host libraries' headers above platform; this also catches the headers
# that are on every search path (unistd.h, Block.h) and our own that point
# the wrong way, which the linker alone would let through. A header
# name_internal.h declares what only name.cpp and the unit tests reach.

set(below_text text)
set(below_platform platform text)
set(below_hid hid platform text)
set(below_keyboard keyboard text)
set(below_input input hid keyboard platform text)
set(below_accessibility accessibility platform text)
set(below_cli cli input hid keyboard accessibility platform text)

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[a-z]+" layer "${source}")
  if(NOT DEFINED below_${layer})
    list(APPEND faults "${source}: a folder of src/ that this check does not know")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      set(allowed FALSE)
      foreach(target IN LISTS below_${layer})
        if(header STREQUAL target OR header MATCHES "^${target}/")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND faults "${source}: ${header} is not below the ${layer} layer")
      endif()
      # A folder's name_internal.h is for name.cpp and the tests alone.
      if(header MATCHES "^(.+)_internal\\.h$")
        set(owner "${CMAKE_MATCH_1}.cpp")
        if(NOT source STREQUAL owner)
          list(APPEND faults "${source}: ${header} is for ${owner} alone")
        endif()
      endif()
    elseif(line MATCHES "<([^>]+\\.h)>" AND NOT layer STREQUAL "platform")
      # The C++ standard library's headers have no suffix.
      list(APPEND faults "${source}: <${CMAKE_MATCH_1}> is a system header outside platform/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files follow the layers")
