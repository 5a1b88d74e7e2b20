// Defaults for the sanitizer runtimes on Linux, compiled into every program
// of a sanitizer build so that the tests, the tool and the benchmarks all
// run with them without any environment (cmake/sanitizer_defaults_apple.cpp
// has macOS's).

extern "C" {

// Full stacks at each allocation: GCC's libobjc has no frame pointers, and
// the suppressions below must see the function that allocated. Leaks are
// checked where a program's normal path ends (platform::process::checkLeaks),
// not at exit, after GNUstep's exit handlers have dropped what they hold.
const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0:detect_leaks=1:leak_check_at_exit=0";
}

// Quiet when nothing leaked: the list of suppressions used would land on
// standard error, which the end-to-end tests compare byte for byte.
const char* __lsan_default_options() { return "print_suppressions=0"; }

// Only libobjc's and GNUstep's own allocations: the class tables and method
// lists that libobjc builds as classes load or are made at run time (GNUstep
// Base's, our stand-in frameworks', fakes'), and the methods GNUstep adds to
// its classes when they initialise. They live as long as the process, behind
// pointers that LeakSanitizer cannot see.
const char* __lsan_default_suppressions() {
  return "leak:__objc_exec_class\n"
         "leak:class_addMethod\n"
         "leak:objc_allocateClassPair\n"
         "leak:objc_registerClassPair\n"
         "leak:GSObjCAddClassBehavior\n"
         // Not ours either: the sanitizer runtime's own start of a thread asks
         // glibc for the thread's attributes, which glibc keeps in a buffer
         // that is still live when a queue thread is running at the check.
         "leak:__asan::AsanThread::SetThreadStackAndTls\n";
}

// ThreadSanitizer: a report fails the program, as the other sanitizers'
// do. History is kept long enough that a race between a waiter and a late
// completion still shows both stacks.
const char* __tsan_default_options() {
  return "halt_on_error=1:abort_on_error=0:exitcode=66:history_size=4:second_deadlock_stack=1";
}

// Only libobjc's and GNUstep's own locking: our code holds no lock while it
// calls into them (compat's queues let go of theirs before running a block).
// libobjc holds its runtime lock while it sends +initialize, and GNUstep
// Base's +initialize methods take GNUstep's locks; elsewhere GNUstep takes
// the runtime lock while it holds one of its own. Both orders happen on the
// first thread that makes an autorelease pool, inside those two libraries.
const char* __tsan_default_suppressions() {
  return "deadlock:libobjc.so\n"
         "deadlock:libgnustep-base.so\n";
}

}
