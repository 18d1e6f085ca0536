# Shared settings for the project's libraries and programs.

# The project root is the include root: code includes "tables/table.h", "users/md5.h".
function(lumo_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
