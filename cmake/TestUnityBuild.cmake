# The test programs are compiled a few sources to a file: each of their sources includes the
# test framework, the framework's modules and our headers, and compiled one by one they spend
# most of their time on those same headers and the code they instantiate. Programs under tests/
# that link the test framework here; the product's own targets further down. The fuzz harnesses
# (each one source that must build on its own) and the benchmarks are compiled file by file.
# Needs the helpers of FrameworkPch.cmake; the precompiled header still applies to each batch.
# Sources whose file-local names meet another source's in a batch keep them in a namespace
# named after the file; a source with a definition or option of its own is compiled alone.
option(CORVANTIX_TEST_UNITY_BUILD "Compile the test programs a batch of sources at a time" ON)
# Large enough to share the headers: 16 sources a batch compile in 10% less processor time than
# 8. The app tests' batches are then the longest jobs of a build, up to a minute and a half.
set(CORVANTIX_TEST_UNITY_BATCH 16 CACHE STRING "Sources per batch of a test program")

# Called once every target exists.
function(corvantix_use_test_unity_build)
  if(NOT CORVANTIX_TEST_UNITY_BUILD OR NOT TARGET GTest::gtest)
    return()
  endif()
  _cx_targets_below(${PROJECT_SOURCE_DIR}/tests _all)
  foreach(_t IN LISTS _all)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_dir ${_t} SOURCE_DIR)
    if(NOT _type STREQUAL "EXECUTABLE" OR _dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/fuzz(/|$)")
      continue()
    endif()
    _cx_links(${_t} GTest::gtest _gtest)
    if(_gtest)
      set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANTIX_TEST_UNITY_BATCH})
      # A batch includes its sources, and GCC takes a fixture in a source's anonymous namespace
      # for one in a header: its warning says nothing about these files.
      target_compile_options(${_t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()

option(CORVANTIX_UNITY_BUILD "Compile the product's libraries a batch of sources at a time" ON)
# The product's libraries keep batches of 8, the size its sources compiled alone were chosen for.
set(CORVANTIX_UNITY_BATCH 8 CACHE STRING "Sources per batch of a product library")

# Sources whose file-local helpers share a name and a signature with another source's: each is
# compiled on its own.
set(_cx_product_alone
  app/services/FileManager.cpp
  app/services/GestorDeLaVentanaDeProyeccion.cpp
  app/services/MonitorList.cpp
  bridge/commands/ImportCommands.cpp
  bridge/commands/RedundancyCommands.cpp
  bridge/commands/SessionCommands.cpp
  bridge/commands/UploadByPathCommands.cpp
  cloud/DownloadTransfer.cpp
  cloud/DownloadWorker.cpp
  cloud/UploadByParts.cpp
  cloud/UploadQueue.cpp
  cloud/UploadSenders.cpp
  cloud/UploadWorker.cpp
  cloud/UploadsByPath.cpp
  core/chords/ChartSections.cpp
  core/chords/IndicacionDeFila.cpp
  core/chords/lector/Elementos.cpp
  core/chords/lector/Grados.cpp
  core/chords/lector/GramaticaDeAcordes.cpp
  core/chords/lector/PruebasDeFichas.cpp
  engine/click/CountInAudioSource.cpp
  engine/click/CountInControl.cpp
  engine/click/CountInVoices.cpp
  engine/click/MetronomeBeatmapClick.cpp
  engine/click/MetronomeDiagnostics.cpp
  engine/click/MetronomeRender.cpp
  engine/tempokey/PracticeLive.cpp
  engine/tempokey/TempoKey.cpp)

# The product's libraries and programs, batched as the tests are: each source pays about two
# seconds for the framework's and the JSON library's templates that every header-using file
# instantiates again, whatever its own size. The framework's own modules, bundled sources and
# the benchmarks are left as they are.
function(corvantix_use_product_unity_build)
  if(NOT CORVANTIX_UNITY_BUILD)
    return()
  endif()
  set(_alone ${_cx_product_alone})
  list(TRANSFORM _alone PREPEND "${PROJECT_SOURCE_DIR}/")
  _cx_targets_below(${PROJECT_SOURCE_DIR} _all)
  foreach(_t IN LISTS _all)
    get_target_property(_type ${_t} TYPE)
    get_target_property(_dir ${_t} SOURCE_DIR)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR _dir MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench|third_party)(/|$)"
       OR _t STREQUAL "corvantix-juce" OR _t MATCHES "^corvantix-pch-")
      continue()
    endif()
    # The fuzz build leaves the window modules out, and its harnesses take single objects from
    # the program's libraries: a batch there would bring a window class in with the object.
    if(CORVANTIX_FUZZ AND _dir MATCHES "^${PROJECT_SOURCE_DIR}/app(/|$)")
      continue()
    endif()
    set_target_properties(${_t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANTIX_UNITY_BATCH})
    target_compile_options(${_t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    set_source_files_properties(${_alone} TARGET_DIRECTORY ${_t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
