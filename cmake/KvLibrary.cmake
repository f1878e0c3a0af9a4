# Shared build settings and the helpers that turn each source folder into
# one library target and each tests/<library> folder into one test program.

add_library(kv_options INTERFACE)
target_compile_options(kv_options INTERFACE
  -Wall -Wextra -Werror -fno-omit-frame-pointer
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
target_include_directories(kv_options INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(kv_options INTERFACE Threads::Threads)
if(KV_SANITIZE)
  target_compile_options(kv_options INTERFACE -fsanitize=${KV_SANITIZE} -fno-sanitize-recover=all)
  target_link_options(kv_options INTERFACE -fsanitize=${KV_SANITIZE})
endif()

# kv_library(<name> [DEPENDS <libraries>...] [PACKAGES <link items>...])
# Builds every .cpp/.c below the calling folder into kv_<name>. Static
# initialisers must survive static linking, so users link kv::<name>, which
# takes the whole archive.
function(kv_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PACKAGES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(deps)
  foreach(dep IN LISTS ARG_DEPENDS)
    list(APPEND deps kv::${dep})
  endforeach()
  add_library(kv::${name} INTERFACE IMPORTED GLOBAL)
  if(sources)
    add_library(kv_${name} STATIC ${sources})
    target_link_libraries(kv_${name} PUBLIC kv_options ${deps} ${ARG_PACKAGES})
    set_property(TARGET kv::${name} PROPERTY INTERFACE_LINK_LIBRARIES
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,kv_${name}>;kv_options;${deps};${ARG_PACKAGES}")
  else()
    set_property(TARGET kv::${name} PROPERTY INTERFACE_LINK_LIBRARIES
      "kv_options;${deps};${ARG_PACKAGES}")
  endif()
endfunction()

# kv_tests(<library> [DEPENDS <libraries>...])
# One GoogleTest program per tests/<library> folder, registered with CTest.
function(kv_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    return()
  endif()
  set(deps)
  foreach(dep IN LISTS ARG_DEPENDS)
    list(APPEND deps kv::${dep})
  endforeach()
  # Every program also gets its own working folder (tests/support), which
  # nothing refers to and so cannot come from the support library.
  add_executable(kv_${name}_tests ${sources} ${PROJECT_SOURCE_DIR}/tests/support/ProgramWorkingDirectory.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/SanitizerDefaults.cpp)
  target_link_libraries(kv_${name}_tests PRIVATE kv::${name} ${deps} kv_test_support GTest::gmock GTest::gtest_main)
  # Tests make their temporary folders under the system's temporary folder
  # (tests/support/TempDir), which other users can reach wherever the build
  # tree lies.
  gtest_discover_tests(kv_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
