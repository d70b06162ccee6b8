# krz_guest_test(NAME SCRIPT [TIMEOUT SECONDS])
# Registers a host-side bash script that boots the QEMU guest (tests/guest/run-guest.sh) as a
# ctest test labelled "guest". The script finds the harness, the built programs and the source
# tree in KRZ_RUN_GUEST, KRZ_BIN and KRZ_SOURCE_DIR; exit status 77 means skipped. Sanitizer
# builds cannot run their programs in the guest, so they register none.
function(krz_guest_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 KG "" "TIMEOUT" "")
  if(KRZ_SANITIZE)
    return()
  endif()
  if(NOT KG_TIMEOUT)
    set(KG_TIMEOUT 300)
  endif()
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND bash ${script})
  set_tests_properties(${name} PROPERTIES
    LABELS guest
    SKIP_RETURN_CODE 77
    TIMEOUT ${KG_TIMEOUT}
    # Started before the unit tests: a fresh tree has no cost data, and the guests are the longest.
    COST 1000
    ENVIRONMENT "KRZ_RUN_GUEST=${PROJECT_SOURCE_DIR}/tests/guest/run-guest.sh;KRZ_BIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};KRZ_SOURCE_DIR=${PROJECT_SOURCE_DIR};KRZ_GUEST_CACHE=${PROJECT_BINARY_DIR}/guest-cache")
endfunction()
