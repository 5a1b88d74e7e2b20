# Read by ctest after the discovered tests (their files set the lists of
# names): gives the label tsan to the tests of the suites where threads meet,
# which scripts/tsan.sh runs under ThreadSanitizer. Discovery itself gives
# every test of a program the same properties and takes no list as a value.
#
# The suites: the dispatch stand-in, HID delivery (late completions,
# time-outs, completions after the deadline), typing and chords, stop
# signals landing on any thread during input (StopWindow, in the unit
# tests) or while a batch waits for input or pauses, or a wait command
# waits (LineReader, PauseOnTheClock, ElementsWait), the accessibility
# bridge and the capture, in the unit tests and end to end, the fault matrix, the libxpc stand-in and the
# virtual guest HID daemon (deliveries on a service's queue, replies,
# barriers and timers on others, the exit hook on the exiting thread), and
# the CoreDevice transport over them (its handlers on the connection's
# queue, its stop signals; the demo app's tree requests waiting for the
# daemon to handle what it took), kept open across the commands of a batch
# (SessionTest: interruptions and stalls reported on the connection's queue
# between commands). A suite added here joins the ThreadSanitizer
# stage. Not the end-to-end stop tests (Interrupt): ThreadSanitizer's runtime
# defers a signal that reaches a thread outside a blocking call, and was seen
# to hold a stop sent during a command's first message past the command's end.
#
# Whole suite names, each in the program it is in: a listed suite that has
# no test there (renamed, moved or removed) fails the test
# TsanLabel.EveryListedSuiteHasTests, labelled tsan too, instead of leaving
# the stage without it.
set(tsan_unit_suites
  Bridge BridgeDeadline BridgeOwnership
  Capture CaptureDeath Walk
  CompatDispatch CompatDispatchBlockCopy CompatDispatchDeath CompatDispatchExit CompatDispatchGroup
  CompatDispatchQueue CompatDispatchSemaphore CompatDispatchTime
  CompatXPCConnection CompatXPCDeathTest CompatXPCExit CompatXPCObjects CompatXPCPorts
  CoreDeviceTest HIDTest HeldInput Stop StopWindow StopWindowDeath Swipe Tap
  LineReader PauseOnTheClock ElementsWait SessionTest
  VirtualDTUHID VirtualDTUHIDLog)
set(tsan_e2e_suites
  Axtree Construction Delivery DemoApp FaultMatrix Key Probe Stop Swipe Tap Text VirtualLookup)

set(tsan_unmatched "")
foreach(kind unit e2e)
  foreach(suite IN LISTS tsan_${kind}_suites)
    set(matched FALSE)
    foreach(test IN LISTS glimra_${kind}_tests_TESTS)
      # A parameterized suite's tests carry the instantiation's name first.
      if(test MATCHES "^([A-Za-z0-9_]+/)?${suite}\\.")
        set_tests_properties(${test} PROPERTIES LABELS "${kind};tsan")
        set(matched TRUE)
      endif()
    endforeach()
    if(NOT matched)
      string(APPEND tsan_unmatched " ${kind}:${suite}")
    endif()
  endforeach()
endforeach()

# GLIMRA_CMAKE_COMMAND: set by the file that includes this one, since ctest
# defines no CMAKE_COMMAND.
add_test(TsanLabel.EveryListedSuiteHasTests "${GLIMRA_CMAKE_COMMAND}" "-DUNMATCHED=${tsan_unmatched}"
  -P "${CMAKE_CURRENT_LIST_DIR}/tsan_label_check.cmake")
set_tests_properties(TsanLabel.EveryListedSuiteHasTests PROPERTIES LABELS "unit;tsan")
