# Warnings every target of ours gets; errors in Release, as the framework's own projects do.
add_library(corvantix-warnings INTERFACE)
add_library(corvantix::warnings ALIAS corvantix-warnings)
target_compile_options(corvantix-warnings INTERFACE
  -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<$<CONFIG:Release>:-Werror>)
