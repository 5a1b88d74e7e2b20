# Each program of a sanitizer build runs with the project's defaults
# (cmake/sanitizer_defaults_*.cpp), compiled into it: asked to print its
# options (help=1, at start-up, whatever the program then does with
# --help), it reports the project's values. Under ThreadSanitizer on Linux
# it also exports the blocks shim (cmake/tsan_blocks.cpp) to what it loads.
#
# cmake -DPROGRAMS="a|b" -DSANITIZERS=address,undefined -DHOST=linux -DNM=nm -P ...

# The options each runtime prints, as it prints their values.
if(SANITIZERS MATCHES "address")
  set(variable ASAN_OPTIONS)
  if(HOST STREQUAL "apple")
    set(expected "detect_container_overflow=false")
  else()
    set(expected "fast_unwind_on_malloc=false" "detect_leaks=true" "leak_check_at_exit=false"
                 "print_suppressions=false")
  endif()
elseif(SANITIZERS MATCHES "thread")
  set(variable TSAN_OPTIONS)
  set(expected "halt_on_error=true" "abort_on_error=false" "exitcode=66" "history_size=0x4"
               "second_deadlock_stack=true")
else()
  message(FATAL_ERROR "no sanitizer with options to check in '${SANITIZERS}'")
endif()

string(REPLACE "|" ";" programs "${PROGRAMS}")
list(LENGTH programs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no programs to check")
endif()
set(faults "")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${variable}=help=1 ${program} --help
                  OUTPUT_QUIET ERROR_VARIABLE help TIMEOUT 300 RESULT_VARIABLE status)
  foreach(option IN LISTS expected)
    string(REPLACE "=" ";" pair "${option}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    if(NOT help MATCHES "\t${name}\n\t\t- [^\n]*\\(Current Value: ${value}\\)")
      list(APPEND faults "${program}: ${name} is not ${value} (status ${status})")
    endif()
  endforeach()
  if(SANITIZERS MATCHES "thread" AND HOST STREQUAL "linux")
    execute_process(COMMAND ${NM} -D --defined-only ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT symbols MATCHES "[ \t][TW] _Block_release\n")
      list(APPEND faults "${program}: does not export the blocks shim's _Block_release")
    endif()
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "programs without the project's sanitizer defaults:\n  ${text}")
endif()
message(STATUS "${count} programs run with the project's sanitizer defaults")
