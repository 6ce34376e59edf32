# Read by CTest after the discovered tests: the click tests step the virtual device far faster
# than real time and lean on the read-ahead threads keeping up. On a machine busy with other
# tests they can lose that race, so they run alone. So does the test whose stale waveform must
# still be computing when the next song arrives, and the login test: the listener's ports are
# fixed and lie in the range the system gives outgoing connections, which other tests open.
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^RatesAndBlocks/SongClickEndToEnd\\." OR test MATCHES "^ClickSectionEndToEnd\\."
     OR test MATCHES "^DeviceAndSongRates/RatePairsEndToEnd\\." OR test MATCHES "^DeviceAndSongRates/StopFadeEndToEnd\\."
     OR test MATCHES "^RatesAndBlocks/LiveTempoKeyEndToEnd\\."
     OR test MATCHES "^AnalysisEndToEnd\\.ANewerSongDropsTheStaleWaveform"
     OR test MATCHES "^ShellOnTheBridge\\.LoginListener")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
