# SPDX-License-Identifier: MIT
# Sanitizer builds apply to everything, libraries included, so that a fault
# in the codec is caught when a test or a fuzzer drives it.
if(KZT_SANITIZE AND KZT_TSAN)
  message(FATAL_ERROR "KZT_SANITIZE and KZT_TSAN cannot be combined")
endif()
if(KZT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(KZT_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(KZT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT KZT_SANITIZE)
    message(FATAL_ERROR "KZT_FUZZ needs clang (libFuzzer) and KZT_SANITIZE")
  endif()
  # Coverage instrumentation everywhere, so that libFuzzer sees the edges
  # inside the libraries and not only in the harnesses; the sanitizer
  # runtime supplies the coverage hooks to the programs without libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
