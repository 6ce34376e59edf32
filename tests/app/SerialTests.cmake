# Read by CTest after the discovered tests. One test runs alone: the login test, whose
# listener's ports are fixed and lie in the range the system gives outgoing connections,
# which every other test running beside it may open.
# Tests that play on a device's real-time clock must make their audio in time, as on stage:
# each counts as four of the run's parallel slots, so the tests beside it leave it the cores.
# The test that keeps every core busy on purpose runs alone, so that it disturbs no other; so
# do those that bound every message turn while a FUSE folder's reads hang, whose
# folder is served by a helper process that a machine full of other tests slows.
# The tests whose threads ask for real-time scheduling as on stage (tests/support/RealtimeAsOnStage.h)
# keep their audio in time beside any other work, so they run beside the rest, but one at a
# time: two of them would take the same cores at the same priority. They are those on the
# device's own clock that keep practice tracks or stretched stems in time, the loop-behind tempo
# tests and the live-stretched landings, a loop set behind the play head among them.
set(corvantix_realtime_lock "corvantix-realtime-threads")
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^ShellOnTheBridge\\.LoginListener" OR test MATCHES "BesideTwiceTheCoresOfBusyProcesses"
     OR test MATCHES "DiskThatStopsAnswering" OR test MATCHES "/LiveStretchedBusesSongToSong\\.OnTheDevicesClock")
    # The change of song of stretched buses on the device's clock also waits on the message
    # thread's work at the seam, which real-time workers do not cover: beside other tests
    # sixteen buses fell silent there for a few blocks.
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  elseif(test MATCHES "^StretchEndToEnd\\.OnTheDevicesClock" OR test MATCHES "^LiveStretchedBuses\\.OnTheDevicesClock"
         OR test MATCHES "/LiveTempoLoopBehindAStandingSong\\." OR test MATCHES "/LiveStretchedSeek(Landing|Order)\\."
         OR test MATCHES "/LiveTempoKeyEndToEnd\\.ALoopSetBehindThePlayHead")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 4 RESOURCE_LOCK "${corvantix_realtime_lock}")
  elseif(test MATCHES "OnTheDevicesClock")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 4)
  elseif(test MATCHES "TheFirstLiveTempoOfAPracticeSong" OR test MATCHES "/PracticeAtDeviceRates\\.TheFirstLiveTempo")
    # A practice song's first live tempo readies its new tracks within 250 ms of the wall clock:
    # beside five more such tests their workers had too little of the cores.
    set_tests_properties("${test}" PROPERTIES PROCESSORS 3)
  endif()
endforeach()
# The console test that plays sixteen stretched stems on the device's clock runs alone too: its
# program asks for real-time threads as on stage, which would starve the paced threads of others.
# So do the console's tempo and key changes, played through live stretchers on the device's
# clock: beside other console tests on a loaded machine, beats of the changed song came out
# silent; alone they held. A key the set's start keeps for its song goes the same road.
foreach(test IN LISTS corvantix-program-tests_TESTS)
  if(test MATCHES "OnTheDevicesClockSixteenStems" OR test MATCHES "^ConsoleShow\\..*ATempoAnd(A)?KeyChange"
     OR test MATCHES "^ConsoleShow\\..*AKeySetWhileStopped")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
