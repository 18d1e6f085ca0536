# Shared settings for the project's libraries and programs.
#
# Code includes headers by their path from the project root ("tables/storage/error.h",
# "users/md5.h"), but the root is no include directory: each library makes
# visible only its public headers, linked into a folder of its own in the build
# tree, and a library sees only the headers of the libraries it declares. A
# library that includes a header of one it does not declare, or an internal
# header of another folder, does not build. Internal headers stay beside their
# sources and are included by their bare name ("row_sources.h").

# lumo_stage_headers(<target> <visibility> <headers...>): makes <headers> of the
# current folder visible to <target> (and, PUBLIC, to its users) under their
# path from the project root.
function(lumo_stage_headers target visibility)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${stage}/${folder})
  foreach(header ${ARGN})
    get_filename_component(sub ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${stage}/${folder}/${sub})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${stage}/${folder}/${header}
         SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${visibility} ${stage})
endfunction()

# lumo_library(<name>
#   [PUBLIC_HEADERS headers...]   the folder's interface (default: every header in it)
#   SOURCES sources...
#   [DEPENDS libraries...]        used by the public headers: their users need them too
#   [USES libraries...])          used by the sources only
function(lumo_library name)
  cmake_parse_arguments(L "" "" "PUBLIC_HEADERS;SOURCES;DEPENDS;USES" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "lumo_library(${name}): no SOURCES")
  endif()
  if(NOT L_PUBLIC_HEADERS)
    file(GLOB L_PUBLIC_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  lumo_stage_headers(${name} PUBLIC ${L_PUBLIC_HEADERS})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} PRIVATE ${L_USES})
endfunction()
