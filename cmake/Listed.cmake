# Source lists are written out, file by file. This check makes the lists
# complete: a source file of a folder that no list names stops the
# configuration, and the build too (ninja re-checks the folder and
# configures again when a file appears), instead of being left out unseen.
#
#   glimra_check_listed(DIR folder PATTERNS *.cpp sub/*.cpp ... LISTED a.cpp sub/b.cpp ...)
#
# LISTED is every file of every list that takes sources from the folder,
# for every host, relative to it. PATTERNS are relative to it too, and each
# also matches in the subfolders of the folder it names.
function(glimra_check_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "DIR" "PATTERNS;LISTED")
  list(TRANSFORM arg_PATTERNS PREPEND "${arg_DIR}/" OUTPUT_VARIABLE globs)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS RELATIVE "${arg_DIR}" ${globs})
  list(REMOVE_ITEM present ${arg_LISTED})
  if(present)
    list(JOIN present " " unlisted)
    message(SEND_ERROR "${arg_DIR}: in no source list: ${unlisted}\n"
                        "Add each to its list in ${CMAKE_CURRENT_LIST_FILE}.")
  endif()
endfunction()
