# Applied to every target of the project through talo_project_options.
add_library(talo_project_options INTERFACE)
target_compile_options(talo_project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
# Clang checks the server's locks: a field read without the mutex that guards it is an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(talo_project_options INTERFACE -Wthread-safety -Wthread-safety-beta)
endif()
if(TALO_WERROR)
  target_compile_options(talo_project_options INTERFACE -Werror)
endif()
if(TALO_SANITIZE)
  target_compile_options(talo_project_options INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(talo_project_options INTERFACE -fsanitize=address,undefined)
endif()
# The server's threads under ThreadSanitizer; it cannot share a build with AddressSanitizer.
if(TALO_TSAN)
  if(TALO_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALO_TSAN needs clang and a build without TALO_SANITIZE")
  endif()
  target_compile_options(talo_project_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(talo_project_options INTERFACE -fsanitize=thread)
endif()
