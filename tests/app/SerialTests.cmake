# Read by CTest after the discovered tests. Two tests run alone: the one whose stale waveform
# must still be computing when the next song arrives, and the login test, whose listener's
# ports are fixed and lie in the range the system gives outgoing connections, which other
# tests open.
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^AnalysisEndToEnd\\.ANewerSongDropsTheStaleWaveform"
     OR test MATCHES "^ShellOnTheBridge\\.LoginListener")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
