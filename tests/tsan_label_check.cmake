# The test TsanLabel.EveryListedSuiteHasTests (see tsan_label.cmake): fails
# naming each suite listed for the ThreadSanitizer stage that has no test in
# its program, as "program:suite".
if(NOT UNMATCHED STREQUAL "")
  message(FATAL_ERROR "listed in tests/tsan_label.cmake but no test of theirs was discovered:${UNMATCHED}\n"
                      "Rename them there as in the tests, or remove them.")
endif()
