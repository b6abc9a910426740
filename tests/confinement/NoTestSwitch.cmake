# Fails when a shipped program holds the name of the test build's switch, or when the test
# build lacks it (then the check would look for the wrong name).
set(switch QUILLMERE_LANDLOCK_ABI)
foreach(program IN LISTS SHIPPED)
  file(STRINGS ${program} found REGEX ${switch})
  if(found)
    message(FATAL_ERROR "${program} holds ${switch}: ${found}")
  endif()
endforeach()
file(STRINGS ${TEST_BUILD} found REGEX ${switch})
if(NOT found)
  message(FATAL_ERROR "${TEST_BUILD} lacks ${switch}")
endif()
message(STATUS "${switch} in the test build only")
