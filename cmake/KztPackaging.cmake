# SPDX-License-Identifier: MIT
# Installation: the host library, the static libraries for programs that use
# the codec itself, the public headers, a CMake package built from the export
# set, and pkg-config files for the host library and for the static codec.

# The version macros of the public header and the project's version are one
# version; a release changes both.
set(kzt_version_header ${PROJECT_SOURCE_DIR}/include/tamselwavkzt/kzt_version.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kzt_version_header})
file(READ ${kzt_version_header} kzt_version_text)
set(kzt_header_version "")
foreach(kzt_part IN ITEMS MAJOR MINOR PATCH)
  string(REGEX MATCH "#define KZT_VERSION_${kzt_part} ([0-9]+)" kzt_match "${kzt_version_text}")
  list(APPEND kzt_header_version "${CMAKE_MATCH_1}")
endforeach()
list(JOIN kzt_header_version "." kzt_header_version)
string(REGEX MATCH "#define KZT_VERSION_STRING \"([^\"]*)\"" kzt_match "${kzt_version_text}")
if(NOT kzt_header_version STREQUAL PROJECT_VERSION OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${kzt_version_header} says ${kzt_header_version} "
                      "(\"${CMAKE_MATCH_1}\"), the project says ${PROJECT_VERSION}")
endif()

# In the build tree the libraries answer to their installed names too, so a
# project that adds this tree as a subdirectory links the same names it would
# link after find_package(TamselWAVKZT).
set(kzt_package_targets tamselwavkzt kzt_codec kzt_wav kzt_api)
foreach(kzt_target IN LISTS kzt_package_targets)
  add_library(TamselWAVKZT::${kzt_target} ALIAS ${kzt_target})
endforeach()

# kzt_platform goes along because kzt_api links it (path conversion); it has
# no public header.
install(TARGETS ${kzt_package_targets} kzt_platform
  EXPORT TamselWAVKZTTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})  # for the static libraries
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tamselwavkzt
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

include(CMakePackageConfigHelpers)
set(kzt_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TamselWAVKZT)
install(EXPORT TamselWAVKZTTargets
  NAMESPACE TamselWAVKZT::
  DESTINATION ${kzt_package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TamselWAVKZTConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TamselWAVKZTConfig.cmake
  INSTALL_DESTINATION ${kzt_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TamselWAVKZTConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TamselWAVKZTConfig.cmake
  ${PROJECT_BINARY_DIR}/TamselWAVKZTConfigVersion.cmake
  DESTINATION ${kzt_package_dir})

# The pkg-config files find the prefix from their own place, so an install
# with `cmake --install --prefix` elsewhere stays correct.
file(RELATIVE_PATH KZT_PC_PREFIX_FROM_PCDIR
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KZT_PC_PREFIX_FROM_PCDIR "${KZT_PC_PREFIX_FROM_PCDIR}")
foreach(kzt_pc IN ITEMS tamselwavkzt tamselwavkzt-codec)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${kzt_pc}.pc.in ${PROJECT_BINARY_DIR}/${kzt_pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${kzt_pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
