# CPack pre-build script: hands dpkg-shlibdeps the package's own shlibs overrides. CPack runs
# dpkg-shlibdeps in the staging folder and removes its debian/ folder afterwards, so the file
# never reaches the package.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_MEMBERDESK_SHLIBS_LOCAL)
  find_program(_shlibdeps dpkg-shlibdeps)
  if(_shlibdeps)
    file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local" "${CPACK_MEMBERDESK_SHLIBS_LOCAL}\n")
  endif()
endif()
