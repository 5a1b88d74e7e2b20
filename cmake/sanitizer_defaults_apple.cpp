// Defaults for the sanitizer runtimes on macOS, compiled into every program
// of a sanitizer build so that the tests, the tool and the benchmarks all
// run with them without any environment (cmake/sanitizer_defaults_linux.cpp
// has Linux's).

extern "C" {

// Apple's AddressSanitizer has no leak detection (detect_leaks=1 aborts every
// program), and the system's frame pointers make the fast unwinder enough.
// GoogleTest comes uninstrumented from the package manager: its containers
// lack libc++'s container annotations, so this check reports overflows that
// are none.
const char* __asan_default_options() { return "detect_container_overflow=0"; }

// ThreadSanitizer: a report fails the program, as the other sanitizers'
// do. History is kept long enough that a race between a waiter and a late
// completion still shows both stacks.
const char* __tsan_default_options() {
  return "halt_on_error=1:abort_on_error=0:exitcode=66:history_size=4:second_deadlock_stack=1";
}

}
