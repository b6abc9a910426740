# cmake -DSWITCH=NAME "-DSHIPPED=a;b" "-DTEST_BUILDS=c;d" -P NoTestSwitch.cmake
# Fails when a shipped program holds the name of a test build's switch, or when a test build
# lacks it (then the check would look for the wrong name).
foreach(program IN LISTS SHIPPED)
  file(STRINGS ${program} found REGEX ${SWITCH})
  if(found)
    message(FATAL_ERROR "${program} holds ${SWITCH}: ${found}")
  endif()
endforeach()
foreach(program IN LISTS TEST_BUILDS)
  file(STRINGS ${program} found REGEX ${SWITCH})
  if(NOT found)
    message(FATAL_ERROR "${program} lacks ${SWITCH}")
  endif()
endforeach()
message(STATUS "${SWITCH} in the test builds only")
