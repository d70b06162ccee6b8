# What `cmake --install` puts on a station (GNU directories): the programs, the examples, and the
# manual pages (man/CMakeLists.txt). Nothing of the tests, the benchmarks or the screen demo.

# Programs an operator, engineer or technician runs, and the root-only servers and tools; a program
# whose folder is not built (a platform without it) is left out.
foreach(program atpZ47 Z47UPD ROMWRITE XCDB z47image z47report)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The reset helper, started by the programs only (its rights: debian/krz47r-line-tools.postinst).
if(TARGET z47reset)
  install(TARGETS z47reset RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${KRZ_PACKAGE})
endif()
foreach(program z47target)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()

# Example setup files, command file, bench files, the script that makes firmware images and the
# one that makes sample logs for z47report.
set(krz_examples ${CMAKE_INSTALL_DATADIR}/${KRZ_PACKAGE}/examples)
# State files a run left beside its bench file and images made in the tree are not examples.
install(DIRECTORY examples/ DESTINATION ${krz_examples}
        FILES_MATCHING PATTERN "*.set" PATTERN "*.cmd" PATTERN "*.toml"
        PATTERN "*state*" EXCLUDE PATTERN "firmware" EXCLUDE)
install(PROGRAMS examples/firmware/make-images.sh DESTINATION ${krz_examples}/firmware)
install(PROGRAMS examples/report/make-shift-logs.sh DESTINATION ${krz_examples}/report)
