# The version is the one of project(glimra VERSION ...); the manual page's
# .TH line repeats it by hand, and so does the README's release example.
#   cmake -DPAGE=docs/glimra.1 -DREADME=README.md -DVERSION=x.y.z -P version_test.cmake
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "^\\.TH GLIMRA 1 [^ ]+ \"glimra ([^\"]*)\"")
  message(FATAL_ERROR "${PAGE}: no \"glimra VERSION\" in its .TH line: ${title}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${PAGE} says version ${CMAKE_MATCH_1}, project(glimra VERSION ...) says ${VERSION}")
endif()

file(STRINGS ${README} example REGEX "^v=[^ ]+ +# the version in the tarball's name")
if(NOT example MATCHES "^v=([^ ]+) ")
  message(FATAL_ERROR "${README}: no release example (v=VERSION  # the version in the tarball's name)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${README}'s release example says version ${CMAKE_MATCH_1}, the project ${VERSION}")
endif()
