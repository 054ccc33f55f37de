# The scripted HTTP server of the net tests and benchmarks; defined once for both.
if(NOT TARGET talo_loopback_server)
  find_package(Threads REQUIRED)
  add_library(talo_loopback_server STATIC ${CMAKE_SOURCE_DIR}/tests/support/loopback_server.cpp)
  target_include_directories(talo_loopback_server PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(talo_loopback_server PUBLIC Threads::Threads talo_project_options)
endif()
