# Read by ctest after the discovered tests (their files set the lists of
# names): gives the label tsan to the tests of the suites where threads meet,
# which scripts/tsan.sh runs under ThreadSanitizer. Discovery itself gives
# every test of a program the same properties and takes no list as a value.
#
# The suites: the dispatch stand-in, HID delivery (late completions,
# time-outs, completions after the deadline), typing and chords, stop
# signals landing on any thread during input (StopWindow, in the unit
# tests) or while a batch waits for input or pauses (LineReader,
# PauseOnTheClock), the accessibility bridge and the capture, in the unit
# tests and end to end, the fault matrix, the libxpc stand-in and the
# virtual guest HID daemon (deliveries on a service's queue, replies,
# barriers and timers on others, the exit hook on the exiting thread), and
# the CoreDevice transport over them (its handlers on the connection's
# queue, its stop signals), kept open across the commands of a batch
# (SessionTest: interruptions and stalls reported on the connection's queue
# between commands). A suite added here joins the ThreadSanitizer
# stage. Not the end-to-end stop tests (Interrupt): ThreadSanitizer's runtime
# defers a signal that reaches a thread outside a blocking call, and was seen
# to hold a stop sent during a command's first message past the command's end.
set(tsan_suites
  "CompatDispatch[A-Za-z]*|HIDTest|Construction|Delivery|Probe|Tap|Swipe|Text|Key|Bridge[A-Za-z]*|Capture[A-Za-z]*|Walk|Axtree|FaultMatrix|StopWindow[A-Za-z]*|HeldInput|LineReader|PauseOnTheClock|CompatXPC[A-Za-z]*|VirtualDTUHID[A-Za-z]*|VirtualLookup|CoreDeviceTest|SessionTest|Stop")

foreach(kind unit e2e)
  foreach(test IN LISTS glimra_${kind}_tests_TESTS)
    if(test MATCHES "^([A-Za-z]+/)?(${tsan_suites})\\.")
      set_tests_properties(${test} PROPERTIES LABELS "${kind};tsan")
    endif()
  endforeach()
endforeach()
