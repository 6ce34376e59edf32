# Third-party libraries, found once. The framework is compiled once, into
# corvantix-juce; every subsystem links corvantix::juce, never juce::juce_* itself.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(CX_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
pkg_check_modules(CX_ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(CX_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CX_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig)
pkg_check_modules(CX_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(CX_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
pkg_check_modules(CX_IMAGES REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
# The desktop web view. Only 4.1: the framework's own browser (4.0) is switched off.
pkg_check_modules(CX_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-x11-3.0)
# gmodule's flags ask every program to export all its symbols, for GtkBuilder to find signal
# handlers in it by name. Nothing looks anything up in ours (the modules it loads resolve
# against their own libraries), and exporting the framework's and our 21k symbols costs every
# start a larger symbol table to load and search, and binds the libraries' weak C++ symbols
# to the program's copies.
get_target_property(_cx_webkit_link_options PkgConfig::CX_WEBKIT INTERFACE_LINK_OPTIONS)
if(_cx_webkit_link_options)
  list(REMOVE_ITEM _cx_webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::CX_WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${_cx_webkit_link_options}")
endif()

set(CORVANTIX_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_cryptography
  juce_graphics juce_gui_basics juce_gui_extra
  juce_audio_basics juce_audio_devices juce_audio_formats)
# The parsers' harnesses open no window: their build leaves out the window modules, the
# framework's longest compile (four minutes instrumented, the whole stage's critical path).
# The colours the page's resource headers name come from the graphics module, which stays.
if(CORVANTIX_FUZZ)
  list(REMOVE_ITEM CORVANTIX_JUCE_MODULES juce_gui_basics juce_gui_extra)
endif()

# libcurl is opened at the first transfer, not mapped at start-up: its headers at build time,
# the library (libcurl.so.4) at run time through these entry points.
add_library(corvantix-lazy-curl STATIC cmake/LazyCurl.cpp)
target_include_directories(corvantix-lazy-curl SYSTEM PUBLIC ${CX_CURL_INCLUDE_DIRS})
target_link_libraries(corvantix-lazy-curl PRIVATE ${CMAKE_DL_LIBS} corvantix::warnings)
# Not exported from the program: the library's own calls to its entry points stay inside it.
set_target_properties(corvantix-lazy-curl PROPERTIES CXX_VISIBILITY_PRESET hidden)

add_library(corvantix-juce STATIC cmake/JuceUnity.cpp)
add_library(corvantix::juce ALIAS corvantix-juce)
set(_juce_public_defs
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_STANDALONE_APPLICATION=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_APPLICATION_NAME_STRING="Corvantix"
  JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
target_compile_definitions(corvantix-juce PUBLIC ${_juce_public_defs})
foreach(m IN LISTS CORVANTIX_JUCE_MODULES)
  target_link_libraries(corvantix-juce PRIVATE juce::${m})
  target_include_directories(corvantix-juce SYSTEM PUBLIC $<TARGET_PROPERTY:juce::${m},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(corvantix-juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
target_include_directories(corvantix-juce SYSTEM PUBLIC ${CX_CODECS_INCLUDE_DIRS})
target_link_libraries(corvantix-juce
  PUBLIC PkgConfig::CX_CODECS PkgConfig::CX_IMAGES PkgConfig::CX_ALSA corvantix-lazy-curl PkgConfig::CX_FREETYPE
         Threads::Threads ${CMAKE_DL_LIBS} rt)
# The framework's directory listing sees only entries whose names are UTF-8 text (the header
# says why).
get_target_property(_juce_core_sources juce::juce_core INTERFACE_SOURCES)
list(FILTER _juce_core_sources INCLUDE REGEX "juce_core/juce_core\\.cpp$")
set_source_files_properties(${_juce_core_sources} TARGET_DIRECTORY corvantix-juce PROPERTIES
  COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/cmake/TextOnlyDirectoryEntries.h")
# JUCE's own sources are not ours to warn about. Added to the options, not in their place:
# the sanitizer builds must instrument the framework too.
target_compile_options(corvantix-juce PRIVATE -w)
# The framework keeps the address checks; the undefined-behaviour checks are for our own code.
# In the framework's modules they nearly doubled the compile (the window module's alone took
# almost five minutes on one CPU, the longest job of the build), and a report inside the
# framework is not a line of ours: the checks at our calls into it stay. Among them was the
# cast check, which stopped every message echoed with a NaN in it (the framework casts it to
# int to write it).
# The fuzz build likewise: the harnesses see the framework's edges and its memory accesses.
if(CORVANTIX_SANITIZE OR CORVANTIX_FUZZ)
  target_compile_options(corvantix-juce PRIVATE -fno-sanitize=undefined,float-cast-overflow)
endif()
