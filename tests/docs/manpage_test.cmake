# The manual page renders without a single warning, on a UTF-8 terminal and
# on a plain ASCII one (where a character without an ASCII form is lost), and
# passes mandoc's lint (mandoc is what macOS's man renders with); it and the
# callers' guide name every diagnostic reason that the sources raise.
#   cmake -DGROFF=... [-DMANDOC=...] -DPAGE=... -DGUIDE=... -DSOURCES=src -P manpage_test.cmake
foreach(device utf8 ascii)
  execute_process(COMMAND ${GROFF} -man -T${device} -ww ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR rendered STREQUAL "")
    message(FATAL_ERROR "groff -T${device}: status ${status}\n${warnings}")
  endif()
endforeach()
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE lint ERROR_VARIABLE lint_errors)
  if(NOT status EQUAL 0 OR NOT lint STREQUAL "" OR NOT lint_errors STREQUAL "")
    message(FATAL_ERROR "mandoc lint: status ${status}\n${lint}${lint_errors}")
  endif()
endif()

# Reasons: every fail("...") and Reason("...") (the reasons that the layers
# below cli hand up), every Refusal{"..."} (the argument checks), every
# lineDiagnostic(N, "...") (a batch's own), every "glimra: ..." line, and
# every hyphenated reason word of the axtree document's "error" key.
file(GLOB_RECURSE sources ${SOURCES}/*.cpp ${SOURCES}/*.h)
set(reasons "")
foreach(source ${sources})
  file(READ ${source} text)
  string(REGEX MATCHALL "fail\\(\"[a-z]+(-[a-z]+)+|Reason\\(\"[a-z]+(-[a-z]+)+|Refusal{\"[a-z]+(-[a-z]+)+|lineDiagnostic\\([a-z_ +0-9]+, \"[a-z]+(-[a-z]+)+|\"glimra: [a-z]+(-[a-z]+)+|failed\\(\"[a-z]+(-[a-z]+)+|encode-failed" found "${text}")
  foreach(match ${found})
    string(REGEX REPLACE "^(fail\\(|failed\\(|Reason\\(|Refusal{|lineDiagnostic\\([a-z_ +0-9]+, |)\"(glimra: )?" "" reason "${match}")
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
