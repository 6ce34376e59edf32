# Warnings every target of ours gets; errors in Release, as the framework's own projects do, and
# in any build with CORVANTIX_WARNINGS_AS_ERRORS (CI's plain build), so a warning never reaches main.
option(CORVANTIX_WARNINGS_AS_ERRORS "Warnings are errors in every build type, not only in Release" OFF)
add_library(corvantix-warnings INTERFACE)
add_library(corvantix::warnings ALIAS corvantix-warnings)
if(CORVANTIX_WARNINGS_AS_ERRORS)
  set(_cx_werror_on 1)
else()
  set(_cx_werror_on $<CONFIG:Release>)
endif()
target_compile_options(corvantix-warnings INTERFACE
  -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<${_cx_werror_on}:-Werror>
  # GCC 12 at -O3 reports impossible sizes and bounds inside std::string's inlined copies, and null
  # pointers in a vector sized just before, that cannot be (its own false positives); they stay
  # warnings so a Release build of the benchmarks goes through.
  $<$<AND:${_cx_werror_on},$<CXX_COMPILER_ID:GNU>>:-Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=array-bounds -Wno-error=null-dereference>)
