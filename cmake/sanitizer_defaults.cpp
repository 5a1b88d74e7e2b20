// Defaults for the sanitizer runtimes, compiled into every program of a
// sanitizer build so that the tests, the tool and the benchmarks all run
// with them without any environment.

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

}
