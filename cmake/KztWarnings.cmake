# SPDX-License-Identifier: MIT
# Warning flags for every target of the project, as an interface library
# that each target links privately.
add_library(kzt_warnings INTERFACE)
target_compile_options(kzt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wcast-qual -Wformat=2 -Wundef -Wdouble-promotion
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)
if(KZT_WERROR)
  target_compile_options(kzt_warnings INTERFACE -Werror)
endif()
