# nlohmann's reader calls a small function or two for every character it reads, and GCC leaves
# them out of line once a file has grown by its default share; with room to grow, a file that
# reads long texts (a page's message, a core call's argument) reads them about a third faster.
function(corvantix_inline_json_reader)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS "--param=inline-unit-growth=2000")
  endif()
endfunction()
