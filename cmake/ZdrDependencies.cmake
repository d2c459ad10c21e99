# Every external library comes from Debian 12 packages (scripts/install-deps).

find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS
  json url program_options filesystem stacktrace_backtrace container system regex thread)
find_package(TBB CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(zstd CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# Parquet page codecs of the file layer.
pkg_check_modules(SNAPPY REQUIRED IMPORTED_TARGET snappy)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Interface target carrying what every translation unit of ours needs.
add_library(zdr_deps INTERFACE)
target_include_directories(zdr_deps INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(zdr_deps INTERFACE
  BOOST_STACKTRACE_LINK
  BOOST_ASIO_NO_DEPRECATED
  BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_link_libraries(zdr_deps INTERFACE
  Boost::headers Boost::json Boost::url Boost::program_options Boost::filesystem
  Boost::stacktrace_backtrace Boost::container Boost::system Boost::regex Boost::thread
  TBB::tbb TBB::tbbmalloc
  fmt::fmt date::date-tz zstd::libzstd_shared
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::SODIUM PkgConfig::LZ4 PkgConfig::SNAPPY PkgConfig::BROTLI
  Threads::Threads ${CMAKE_DL_LIBS})
