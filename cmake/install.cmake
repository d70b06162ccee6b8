# What `cmake --install` puts on a station (GNU directories): the programs, the examples, and the
# manual pages (man/CMakeLists.txt). Nothing of the tests, the benchmarks or the screen demo.

# Programs an operator, engineer or technician runs.
set(krz_user_programs atpZ47 Z47UPD ROMWRITE XCDB z47image)
# The line's log report, when it is built.
if(TARGET z47report)
  list(APPEND krz_user_programs z47report)
endif()
foreach(program ${krz_user_programs})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Root-only servers and tools.
set(krz_admin_programs)
if(TARGET z47target)
  list(APPEND krz_admin_programs z47target)
endif()
foreach(program ${krz_admin_programs})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endforeach()

# Example setup files, command file, bench files and the script that makes firmware images.
set(krz_examples ${CMAKE_INSTALL_DATADIR}/${KRZ_PACKAGE}/examples)
# State files a run left beside its bench file and images made in the tree are not examples.
install(DIRECTORY examples/ DESTINATION ${krz_examples}
        FILES_MATCHING PATTERN "*.set" PATTERN "*.cmd" PATTERN "*.toml"
        PATTERN "*state*" EXCLUDE PATTERN "firmware" EXCLUDE)
install(PROGRAMS examples/firmware/make-images.sh DESTINATION ${krz_examples}/firmware)
