# cmake -DSTAGE=dir -DAPP=LumoEX.exe -DCLI=lumoex.exe -DNOTE=note -DGUIDE=guide -DZIP=out.zip
#       -P make_dist.cmake
#
# Stages LumoEX\ (the two programs, the technician's guide KULLANIM.txt, and
# tablolar\ with only the note saying where its tables come from) and packs it
# into ZIP.
foreach(var STAGE APP NOTE GUIDE ZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_dist.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT CLI OR NOT EXISTS "${CLI}")
  message(FATAL_ERROR "make_dist.cmake: the console program lumoex.exe is not built")
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/LumoEX/tablolar")
file(COPY "${APP}" "${CLI}" DESTINATION "${STAGE}/LumoEX")
configure_file("${NOTE}" "${STAGE}/LumoEX/tablolar/OKUBENI.txt" COPYONLY)
configure_file("${GUIDE}" "${STAGE}/LumoEX/KULLANIM.txt" COPYONLY)
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip LumoEX
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_dist.cmake: packing ${ZIP} failed")
endif()
