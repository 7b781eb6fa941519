# Run by CPack on the staged files before it builds the Debian package: compresses every manual
# page and changelog that an install rule put there, as Debian policy asks (gzip -9n, so the
# package is the same byte for byte from one build to the next).

file(GLOB_RECURSE staged_files LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/*"
  "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(path IN LISTS staged_files)
  if(path MATCHES "/share/man/.*\\.[0-9][a-z]*$" OR path MATCHES "/changelog$")
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${path} failed")
    endif()
  endif()
endforeach()
