# `cmake --install` into a fresh prefix puts exactly the tool, its manual page
# and its completions in place (on Linux also the dispatch and libxpc
# stand-ins that the tool links): nothing of the virtual simulator, the test fixtures or the
# benchmarks.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSOURCE_DIR=... [-DHOST_FILES=lib/...]
#         [-DRUN_DEVELOPER_DIR=...] -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install: status ${status}\n${errors}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} LIST_DIRECTORIES false ${PREFIX}/*)
list(SORT installed)
set(expected
  bin/glimra
  share/bash-completion/completions/glimra
  share/man/man1/glimra.1
  share/zsh/site-functions/_glimra
  ${HOST_FILES})
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "installed files:\n  ${installed}")
endif()

foreach(pair "share/man/man1/glimra.1=docs/glimra.1"
             "share/bash-completion/completions/glimra=docs/completion/glimra.bash"
             "share/zsh/site-functions/_glimra=docs/completion/_glimra")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 copy)
  list(GET pair 1 original)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/${copy} ${SOURCE_DIR}/${original}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${copy} is not ${original}")
  endif()
endforeach()

# The installed binary runs (it finds its libraries from the prefix): against a developer directory whose device set
# has no booted device it reports just that.
if(RUN_DEVELOPER_DIR)
  file(MAKE_DIRECTORY ${RUN_DEVELOPER_DIR}/VirtualSimulator)
  file(WRITE ${RUN_DEVELOPER_DIR}/VirtualSimulator/devices.json "{\"devices\": []}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIMRA_DEVELOPER_DIR=${RUN_DEVELOPER_DIR} ${PREFIX}/bin/glimra probe
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 3 OR NOT out STREQUAL "" OR NOT err STREQUAL "glimra: no-booted-device\n")
    message(FATAL_ERROR "installed glimra probe: status ${status}, out '${out}', err '${err}'")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
