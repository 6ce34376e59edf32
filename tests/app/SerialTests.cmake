# Read by CTest after the discovered tests. One test runs alone: the login test, whose
# listener's ports are fixed and lie in the range the system gives outgoing connections,
# which every other test running beside it may open.
# Tests that play on a device's real-time clock must make their audio in time, as on stage:
# each counts as four of the run's parallel slots, so the tests beside it leave it the cores.
# The test that keeps every core busy on purpose runs alone, so that it disturbs no other; so
# do those that bound every message turn while a FUSE folder's reads hang, whose
# folder is served by a helper process that a machine full of other tests slows. So do the
# tests that keep eight practice tracks or sixteen stretched stems in time on the device's
# clock: tests run without real-time threads, which a machine full of other tests outruns. So do
# the loop-behind tempo tests and the live-stretched landings of a song at twice the device's
# rate, whose stems' threads ask for real-time scheduling as on stage.
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^ShellOnTheBridge\\.LoginListener" OR test MATCHES "BesideTwiceTheCoresOfBusyProcesses"
     OR test MATCHES "DiskThatStopsAnswering" OR test MATCHES "OnTheDevicesClockAPracticeLoop"
     OR test MATCHES "OnTheDevicesClockPracticeKeyAndSpeed" OR test MATCHES "OnTheDevicesClockSixteenStems"
     OR test MATCHES "/LiveTempoLoopBehindAStandingSong\\." OR test MATCHES "/LiveStretchedSeekLanding\\..*_song96000_")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  elseif(test MATCHES "OnTheDevicesClock")
    set_tests_properties("${test}" PROPERTIES PROCESSORS 4)
  elseif(test MATCHES "/LiveStretchedSeek(Landing|Order)\\." OR test MATCHES "TheFirstLiveTempoOfAPracticeSong")
    # The stems' landing at a jump has 250 ms of the wall clock: three live-stretched stems
    # seeding it beside five more of these tests left their workers too little of the cores.
    # A practice song's first live tempo readies its new tracks within the same bound.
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
