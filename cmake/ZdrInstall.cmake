# Installation: `cmake --install <build dir> --prefix <dir>` writes only
# under the prefix the caller chooses:
#
#   include/zdr/zdr_api.h, zdr_api_codes.h     the public C header
#   lib/libzdr.a, lib/libzdr_c_api.a           the library and its C entry points
#   lib/cmake/zdr/                             find_package(zdr CONFIG): zdr::zdr
#   lib/pkgconfig/zdr.pc                       pkg-config --cflags --libs zdr
#   bin/zdr_crypto_feed, bin/zdr_query_shell   the programs
#
# The archives are static: the C API lives inside the program that links it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# An absolute folder would put files outside the prefix that the caller
# chose at install time.
foreach(_dir IN ITEMS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(IS_ABSOLUTE "${${_dir}}")
    message(FATAL_ERROR "${_dir} is ${${_dir}}: it must be relative to the install prefix")
  endif()
endforeach()
set(ZDR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zdr)
set(ZDR_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The one target a program links, zdr::zdr: the C entry points, the library
# under them, every library they use, and the public header's folder.
add_library(zdr_package INTERFACE)
set_target_properties(zdr_package PROPERTIES EXPORT_NAME zdr)
target_link_libraries(zdr_package INTERFACE zdr_c_api)
target_include_directories(zdr_package INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The header's C++ part compares times with operator<=>.
target_compile_features(zdr_package INTERFACE cxx_std_20)
# Archives of a sanitizer build call the sanitizer's runtime.
target_link_options(zdr_package INTERFACE ${ZDR_SANITIZE_LINK})
set_target_properties(zdr PROPERTIES EXPORT_NAME core)
set_target_properties(zdr_c_api PROPERTIES EXPORT_NAME c_api)

install(TARGETS zdr zdr_c_api zdr_link_deps zdr_package EXPORT zdrTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/zdr/zdr_api.h ${PROJECT_SOURCE_DIR}/zdr/zdr_api_codes.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zdr)
install(TARGETS zdr_crypto_feed zdr_query_shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT zdrTargets NAMESPACE zdr:: DESTINATION ${ZDR_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zdrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/zdrConfig.cmake INSTALL_DESTINATION ${ZDR_INSTALL_CMAKEDIR})
# 0.x: a new minor version may change the API.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zdrConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zdrConfig.cmake ${PROJECT_BINARY_DIR}/package/zdrConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/ZdrPackageDependencies.cmake
  DESTINATION ${ZDR_INSTALL_CMAKEDIR})

# pkg-config: the same libraries as ZdrPackageDependencies.cmake, by their
# pkg-config modules where Debian ships one and by name otherwise (Boost,
# date-tz, tbbmalloc). The archives hold C++: a C program links libstdc++ too.
# The prefix is found from the file's own place, so the installed tree can move.
set(ZDR_PC_REQUIRES "libsodium liblz4 snappy libbrotlienc libbrotlidec libzstd openssl zlib tbb fmt")
set(ZDR_PC_LIBS
  -lboost_json -lboost_url -lboost_program_options -lboost_filesystem -lboost_stacktrace_backtrace
  -lboost_container -lboost_system -lboost_regex -lboost_thread
  -ltbbmalloc -ldate-tz -lstdc++ -lm -pthread ${CMAKE_DL_LIBS} ${ZDR_SANITIZE_LINK})
list(TRANSFORM ZDR_PC_LIBS REPLACE "^([^-].*)$" "-l\\1")
list(JOIN ZDR_PC_LIBS " " ZDR_PC_LIBS)
file(RELATIVE_PATH ZDR_PC_PREFIX_FROM_FILE ${CMAKE_INSTALL_PREFIX}/${ZDR_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZDR_PC_PREFIX_FROM_FILE "${ZDR_PC_PREFIX_FROM_FILE}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zdr.pc.in ${PROJECT_BINARY_DIR}/package/zdr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zdr.pc DESTINATION ${ZDR_INSTALL_PKGCONFIGDIR})
