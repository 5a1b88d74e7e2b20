# The version is the one of project(glimra VERSION ...); the manual page's
# .TH line repeats it by hand, and so do the README's release example and
# the MCP server's package (whose tarball a release carries beside glimra's).
#   cmake -DPAGE=docs/glimra.1 -DREADME=README.md -DPACKAGE=mcp/package.json -DVERSION=x.y.z -P version_test.cmake

# The first line of FILE that matches LINE (whose group 1 is the version)
# must name VERSION.
function(expect_version file line what)
  file(STRINGS ${file} found REGEX "${line}")
  if(NOT found MATCHES "${line}")
    message(FATAL_ERROR "${file}: no ${what}")
  elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "${file}: ${what} says ${CMAKE_MATCH_1}, project(glimra VERSION ...) says ${VERSION}")
  endif()
endfunction()

expect_version(${PAGE} "^\\.TH GLIMRA 1 [^ ]+ \"glimra ([^\"]*)\"" ".TH line with \"glimra VERSION\"")
expect_version(${README} "^v=([^ ]+) +# the version in the tarball's name" "release example (v=VERSION)")
expect_version(${PACKAGE} "^  \"version\": \"([^\"]*)\"," "\"version\" of the MCP server's package")
