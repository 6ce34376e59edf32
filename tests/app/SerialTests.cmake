# Read by CTest after the discovered tests. One test runs alone: the login test, whose
# listener's ports are fixed and lie in the range the system gives outgoing connections,
# which every other test running beside it may open.
# Tests that play on a device's real-time clock must make their audio in time, as on stage:
# each counts as four of the run's parallel slots, so the tests beside it leave it the cores.
# The test that keeps every core busy on purpose runs alone, so that it disturbs no other; so
# do those that bound every message turn while a FUSE folder's reads hang, whose
# folder is served by a helper process that a machine full of other tests slows. So do the
# tests that keep eight practice tracks or sixteen stretched stems in time on the device's
# clock: their threads ask for real-time scheduling as on stage (tests/support/RealtimeAsOnStage.h),
# which beside other tests would starve their paced threads. So do the loop-behind tempo tests,
# the live-stretched landings, the practice songs' first live tempo and the change of song of
# stretched buses on the device's clock, whose stems' threads ask for it too.
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^ShellOnTheBridge\\.LoginListener" OR test MATCHES "BesideTwiceTheCoresOfBusyProcesses"
     OR test MATCHES "DiskThatStopsAnswering" OR test MATCHES "OnTheDevicesClockAPracticeLoop"
     OR test MATCHES "OnTheDevicesClockPracticeKeyAndSpeed" OR test MATCHES "OnTheDevicesClockSixteenStems"
     OR test MATCHES "/LiveTempoLoopBehindAStandingSong\\." OR test MATCHES "/LiveStretchedSeekLanding\\."
     OR test MATCHES "OnTheDevicesClockTheFirstLiveTempoOfAPracticeSong" OR test MATCHES "OnTheDevicesClockTheChangeOfSongStalls")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  elseif(test MATCHES "OnTheDevicesClock")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 4)
  elseif(test MATCHES "TheFirstLiveTempoOfAPracticeSong")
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
