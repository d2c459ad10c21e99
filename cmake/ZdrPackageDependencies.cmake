# The external libraries that the zdr archives link, all from Debian 12
# packages (scripts/install-deps). The library's own build finds them here,
# and so does a program's find_package(zdr) (zdrConfig.cmake, which sets
# ZDR_PACKAGE_CONSUMER): a static archive brings no libraries of its own, so
# the program links them again. A library added here reaches both, and the
# pkg-config file's list beside it (ZdrInstall.cmake).

if(ZDR_PACKAGE_CONSUMER)
  include(CMakeFindDependencyMacro)
  # find_dependency leaves this file with zdr_FOUND false when one is missing.
  macro(zdr_find_package_)
    find_dependency(${ARGN})
  endmacro()
else()
  macro(zdr_find_package_)
    find_package(${ARGN} REQUIRED)
  endmacro()
endif()

# pkg-config modules as imported targets PkgConfig::<prefix>.
macro(zdr_pkg_check_modules_ prefix)
  if(ZDR_PACKAGE_CONSUMER)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
    if(NOT ${prefix}_FOUND)
      set(zdr_FOUND FALSE)
      set(zdr_NOT_FOUND_MESSAGE "zdr needs the pkg-config modules ${ARGN}")
      return()
    endif()
  else()
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  endif()
endmacro()

zdr_find_package_(Boost 1.81.0 EXACT CONFIG COMPONENTS
  json url program_options filesystem stacktrace_backtrace container system regex thread)
zdr_find_package_(TBB CONFIG)
zdr_find_package_(fmt CONFIG)
zdr_find_package_(date CONFIG)
zdr_find_package_(zstd CONFIG)
zdr_find_package_(OpenSSL)
zdr_find_package_(ZLIB)
zdr_find_package_(Threads)
zdr_find_package_(PkgConfig)
zdr_pkg_check_modules_(ZDR_SODIUM libsodium)
zdr_pkg_check_modules_(ZDR_LZ4 liblz4)
# Parquet page codecs of the file layer.
zdr_pkg_check_modules_(ZDR_SNAPPY snappy)
zdr_pkg_check_modules_(ZDR_BROTLI libbrotlienc libbrotlidec)

# What a program that links the archives links too.
set(ZDR_LINK_DEPENDENCIES
  Boost::json Boost::url Boost::program_options Boost::filesystem
  Boost::stacktrace_backtrace Boost::container Boost::system Boost::regex Boost::thread
  TBB::tbb TBB::tbbmalloc
  fmt::fmt date::date-tz zstd::libzstd_shared
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::ZDR_SODIUM PkgConfig::ZDR_LZ4 PkgConfig::ZDR_SNAPPY PkgConfig::ZDR_BROTLI
  Threads::Threads ${CMAKE_DL_LIBS})
