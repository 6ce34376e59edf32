# Read by CTest after the discovered tests. One test runs alone: the login test, whose
# listener's ports are fixed and lie in the range the system gives outgoing connections,
# which every other test running beside it may open.
foreach(test IN LISTS corvantix-app-tests_TESTS)
  if(test MATCHES "^ShellOnTheBridge\\.LoginListener")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
