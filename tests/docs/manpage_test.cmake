# The manual page renders without a single warning, and it and the callers'
# guide name every diagnostic reason that the sources raise.
#   cmake -DGROFF=... -DPAGE=... -DGUIDE=... -DSOURCES=src -P manpage_test.cmake
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff: status ${status}\n${warnings}")
endif()

# Reasons: every fail("..."), every "glimra: ..." line, and every
# hyphenated reason word of the axtree document's "error" key.
file(GLOB_RECURSE sources ${SOURCES}/*.cpp ${SOURCES}/*.h)
set(reasons "")
foreach(source ${sources})
  file(READ ${source} text)
  string(REGEX MATCHALL "fail\\(\"[a-z]+(-[a-z]+)+|\"glimra: [a-z]+(-[a-z]+)+|failed\\(\"[a-z]+(-[a-z]+)+|encode-failed" found "${text}")
  foreach(match ${found})
    string(REGEX REPLACE "^(fail\\(|failed\\(|)\"(glimra: )?" "" reason "${match}")
    string(REPLACE "\"" "" reason "${reason}")
    list(APPEND reasons ${reason})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES reasons)
list(LENGTH reasons count)
if(count LESS 10)
  message(FATAL_ERROR "found only ${count} reasons in ${SOURCES}: ${reasons}")
endif()

file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")
file(READ ${GUIDE} guide)
foreach(reason ${reasons})
  string(FIND "${page}" "${reason}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the manual page does not describe ${reason}")
  endif()
  string(FIND "${guide}" "${reason}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the callers' guide does not describe ${reason}")
  endif()
endforeach()
message(STATUS "checked ${count} reasons: ${reasons}")
