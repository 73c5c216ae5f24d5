# Read by cpack before it makes a package. A Debian package takes its Depends
# from dpkg-shlibdeps; without it cpack would quietly make one with none.
if(CPACK_GENERATOR STREQUAL "DEB")
    find_program(PUFTEST_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(NOT PUFTEST_DPKG_SHLIBDEPS)
        message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps to compute the package's "
                            "Depends from the binary: install the Debian package dpkg-dev")
    endif()
endif()
