# Included at the end of the top-level CMakeLists.txt in sanitizer builds,
# once every program is defined: a test that each program of the build runs
# with the project's sanitizer defaults (tests/sanitizer_defaults_check.cmake).
# Programs are found by walking the build's folders, so that one added later
# is checked without being listed here.

function(glimra_collect_programs dir out)
  set(found "")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    glimra_collect_programs("${subdir}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

glimra_collect_programs("${CMAKE_SOURCE_DIR}" glimra_programs)
list(JOIN glimra_programs "|" glimra_programs)
if(APPLE)
  set(glimra_host_name apple)
else()
  set(glimra_host_name linux)
endif()
add_test(NAME SanitizerDefaults.EveryProgramRunsWithThem
  COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${glimra_programs}" "-DSANITIZERS=${GLIMRA_SANITIZERS}"
          -DHOST=${glimra_host_name} -DNM=${CMAKE_NM}
          -P ${CMAKE_SOURCE_DIR}/tests/sanitizer_defaults_check.cmake)
# Both sanitizer stages run it: the whole suite under AddressSanitizer, the
# tests labelled tsan under ThreadSanitizer.
set_tests_properties(SanitizerDefaults.EveryProgramRunsWithThem PROPERTIES LABELS "unit;tsan" TIMEOUT 600)
