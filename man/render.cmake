# Renders one manual page: the scdoc source with the shared platform options and the package's
# version and paths put in, through scdoc into roff.
#   cmake -DSCDOC=scdoc -DIN=page.scd -DOUT=page.N -DPLATFORM=platform-options.scd
#         -DPACKAGE=... -DVERSION=... -DEXAMPLES=... -P render.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
file(READ "${PLATFORM}" platform)
# A program without the fixture card lists no --io, a line-mode one no --screen either.
string(REGEX REPLACE "\\*--io=[a-z]+\\*\n\t[^\n]*(\n\t[^\n]*)*\n\n" "" no_fixture "${platform}")
string(REGEX REPLACE "\\*--screen=FILE\\*\n\t[^\n]*(\n\t[^\n]*)*\n\n" "" lines "${no_fixture}")
string(REPLACE "@PLATFORM_OPTIONS_NO_FIXTURE@" "${no_fixture}" text "${text}")
string(REPLACE "@PLATFORM_OPTIONS_LINES@" "${lines}" text "${text}")
string(REPLACE "@PLATFORM_OPTIONS@" "${platform}" text "${text}")
string(REPLACE "@PACKAGE@" "${PACKAGE}" text "${text}")
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
# The example files exist there only once the package is installed: a page that names them says
# where they are in a source tree too.
if(text MATCHES "@EXAMPLES@")
  set(note "The example files named here are installed under _${EXAMPLES}/_; in a source tree they are in\nits _examples/_ folder.\n\n")
  if(text MATCHES "\n# SEE ALSO")
    string(REPLACE "\n# SEE ALSO" "\n${note}# SEE ALSO" text "${text}")
  else()
    string(APPEND text "\n${note}")
  endif()
endif()
string(REPLACE "@EXAMPLES@" "${EXAMPLES}" text "${text}")
if(text MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${IN}: unknown placeholder ${CMAKE_MATCH_0}")
endif()
file(WRITE "${OUT}.scd" "${text}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUT}.scd" OUTPUT_FILE "${OUT}"
                RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${IN}: ${error}")
endif()
