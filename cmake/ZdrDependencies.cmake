# Every external library comes from Debian 12 packages (scripts/install-deps);
# those the library links are found in ZdrPackageDependencies.cmake, which the
# installed package reads as well.
include(ZdrPackageDependencies)

# The libraries every program of ours links through the zdr archives; the
# installed package exports this target (zdr::dependencies).
add_library(zdr_link_deps INTERFACE)
set_target_properties(zdr_link_deps PROPERTIES EXPORT_NAME dependencies)
target_link_libraries(zdr_link_deps INTERFACE ${ZDR_LINK_DEPENDENCIES})

# Interface target carrying what every translation unit of ours needs. It
# stays in this build: a program using the installed library gets the public
# header's folder and the libraries above, none of these definitions.
add_library(zdr_deps INTERFACE)
target_include_directories(zdr_deps INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(zdr_deps INTERFACE
  BOOST_STACKTRACE_LINK
  BOOST_ASIO_NO_DEPRECATED
  BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_link_libraries(zdr_deps INTERFACE Boost::headers zdr_link_deps)
