# The host's Objective-C runtime, Foundation, blocks and dispatch, as one
# interface target `glimra_host` that the platform layer links privately (so
# that their headers are seen nowhere else), and that the tests and fixtures
# which make Objective-C fakes link themselves.
#
# macOS: the system's own libraries and the real framework paths.
# Linux: GNUstep Base, GCC's libobjc, libBlocksRuntime and our compat/
#        library, with the virtual system root laid out in the build tree.

find_package(Threads REQUIRED)
add_library(glimra_host INTERFACE)

# The sanitizer runtimes' defaults, and under ThreadSanitizer on Linux the
# blocks shim, for every program of the build: the tool, the tests, the fuzz
# targets, the benchmarks and the virtual simulator's programs each link
# this. Programs only, and directly: compiled into a library, these would sit
# in its archive and never be linked. Empty outside the sanitizer builds.
add_library(glimra_sanitizer_defaults INTERFACE)
if(GLIMRA_SANITIZERS)
  if(APPLE)
    target_sources(glimra_sanitizer_defaults INTERFACE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults_apple.cpp)
  else()
    target_sources(glimra_sanitizer_defaults INTERFACE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults_linux.cpp)
  endif()
  if(GLIMRA_SANITIZERS MATCHES "thread" AND NOT APPLE)
    # The blocks runtime's reference count, made visible to ThreadSanitizer:
    # in the programs, which export it to everything they load.
    target_sources(glimra_sanitizer_defaults INTERFACE ${CMAKE_SOURCE_DIR}/cmake/tsan_blocks.cpp)
    target_link_options(glimra_sanitizer_defaults INTERFACE -Wl,--export-dynamic-symbol=_Block_release)
  endif()
endif()

# The build's sanitizer constants (include/glimra/sanitizers.h), for the
# platform layer and compat alike: a folder of their own, so that compat's
# include path holds no part of src/.
add_library(glimra_sanitizers INTERFACE)
target_include_directories(glimra_sanitizers INTERFACE ${CMAKE_SOURCE_DIR}/include)

if(APPLE)
  set(GLIMRA_SYSTEM_ROOT "" CACHE INTERNAL "")
  target_link_libraries(glimra_host INTERFACE "-framework Foundation" objc)
  # Objective-C selectors type-encode BOOL per architecture; see platform/objc.
else()
  set(GLIMRA_SYSTEM_ROOT "${CMAKE_BINARY_DIR}/sysroot" CACHE INTERNAL "")
  set(GLIMRA_DEMO_DEVELOPER_DIR "${CMAKE_BINARY_DIR}/demo/Developer" CACHE INTERNAL "")
  # The same device set in the Xcode 27 layout: SimulatorKit in the
  # SharedFrameworks folder beside the developer directory.
  set(GLIMRA_DEMO27_DEVELOPER_DIR "${CMAKE_BINARY_DIR}/demo27/Xcode.app/Contents/Developer" CACHE INTERNAL "")

  # GCC keeps objc/runtime.h in its own include directory, which clang does
  # not search; it goes after clang's own headers.
  execute_process(COMMAND gcc -print-file-name=include
                  OUTPUT_VARIABLE GCC_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${GCC_INCLUDE_DIR}/objc/runtime.h")
    message(FATAL_ERROR "GCC's Objective-C runtime headers not found (install libobjc-12-dev)")
  endif()
  execute_process(COMMAND gcc -print-file-name=libobjc.so
                  OUTPUT_VARIABLE GCC_LIBOBJC OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_library(GNUSTEP_BASE_LIBRARY gnustep-base REQUIRED)
  find_library(BLOCKS_RUNTIME_LIBRARY BlocksRuntime REQUIRED)
  set(GNUSTEP_INCLUDE_DIR /usr/include/GNUstep CACHE PATH "GNUstep headers")

  add_subdirectory(compat)

  target_compile_options(glimra_host INTERFACE "SHELL:-idirafter ${GCC_INCLUDE_DIR}")
  # Debian links --as-needed; without --no-as-needed GNUstep Base is dropped
  # and objc_getClass("NSObject") finds nothing at run time. GNUstep Base
  # exports a blocks runtime of its own (_Block_copy, _NSConcreteStackBlock)
  # that does not copy stack blocks as clang lays them out: libBlocksRuntime
  # comes first so that every block, ours and GNUstep's, uses it.
  target_link_libraries(glimra_host INTERFACE
    # One flag, so that CMake keeps the order and drops no duplicate.
    "-Wl,--push-state,--no-as-needed,${BLOCKS_RUNTIME_LIBRARY},${GNUSTEP_BASE_LIBRARY},${GCC_LIBOBJC},--pop-state"
    glimra_compat glimra_xpc Threads::Threads ${CMAKE_DL_LIBS})

  # Objective-C for the virtual frameworks: clang with GCC's runtime ABI and
  # GNUstep's headers. GNUstep's headers ask for a blocks header that only
  # libobjc2 has; ours forwards to libBlocksRuntime's.
  add_library(glimra_objc_host INTERFACE)
  target_compile_options(glimra_objc_host INTERFACE
    $<$<COMPILE_LANGUAGE:OBJC>:-fobjc-runtime=gcc -fobjc-exceptions -fconstant-string-class=NSConstantString>
    -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
    -fexceptions)
  target_include_directories(glimra_objc_host SYSTEM INTERFACE
    ${CMAKE_SOURCE_DIR}/virtualsim/include ${GNUSTEP_INCLUDE_DIR})
  target_link_libraries(glimra_objc_host INTERFACE glimra_host)
endif()
