# Compiler settings shared by every target of the project.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra)

if(KORVE_SANITIZE)
  # Any sanitizer report aborts the process, so a test that triggers one fails.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# korve_library(<name> SOURCES ... [DEPS ...]): one static library per subsystem.
function(korve_library name)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${KL_SOURCES})
  # Headers are included as "<subsystem>/<file>.h".  Each subsystem gets an
  # include folder that holds only itself, and a library sees the folders of
  # what it links: including a header of a library it does not link fails.
  get_filename_component(sub ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${sub})
  if(NOT EXISTS ${root}/${sub})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${sub} SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC ${root})
  if(KL_DEPS)
    target_link_libraries(${name} PUBLIC ${KL_DEPS})
  endif()
endfunction()
