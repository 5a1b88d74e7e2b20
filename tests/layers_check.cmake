# The layers of src/ include only what is below them, and the logic no
# system header (cmake -DSOURCE_DIR=.../src -P layers_check.cmake).
#
# Arrows run one way: cli uses hid, keyboard and accessibility; keyboard's
# typing is a part of the HID object; those use platform and text. fail
# (cli/fail.h) is the one file of cli below them. The build already refuses
# the host libraries' headers above platform; this also catches the headers
# that are on every search path (unistd.h, Block.h) and our own that point
# the wrong way, which the linker alone would let through.

set(below_text text)
set(below_platform platform text)
set(below_fail cli/fail.h platform text)
set(below_hid cli/fail.h hid platform text)
set(below_keyboard cli/fail.h keyboard hid platform text)
set(below_accessibility cli/fail.h accessibility platform text)
set(below_cli cli hid keyboard accessibility platform text)

set(faults "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[a-z]+" layer "${source}")
  if(source MATCHES "^cli/fail\\.")
    set(layer fail)
  endif()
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
