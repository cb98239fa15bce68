# The hardening Debian's own packages are built with, for every build but a
# debug or sanitizer one (so the release build that CPack packages gets it):
# dpkg-buildflags with every hardening feature (stack protector, fortified
# functions, read-only relocations and immediate binding, PIE), plus stack
# clash protection and, on x86, control-flow protection, which dpkg-buildflags
# of Debian 12 does not add yet. The optimisation and debug flags stay the
# build type's. Where dpkg-buildflags is missing (not Debian) nothing is
# added.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR TONKARI_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug"
   OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
find_program(TONKARI_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TONKARI_DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: no hardening flags")
    return()
endif()

set(extra -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    list(APPEND extra -fcf-protection)
endif()
list(JOIN extra " " extra)

function(tonkari_buildflags variable result)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                "DEB_CXXFLAGS_MAINT_APPEND=${extra}" "DEB_CFLAGS_MAINT_APPEND=${extra}"
                ${TONKARI_DPKG_BUILDFLAGS} --get ${variable}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # -O and -g belong to the build type; the file prefix map to a build
    # for the archive, where the sources are found by relative paths.
    list(FILTER flags EXCLUDE REGEX "^(-O.*|-g.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(${result} ${flags} PARENT_SCOPE)
endfunction()

tonkari_buildflags(CPPFLAGS cppflags)
tonkari_buildflags(CXXFLAGS cxxflags)
tonkari_buildflags(LDFLAGS ldflags)
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
list(JOIN cppflags " " shown_cpp)
list(JOIN cxxflags " " shown_cxx)
list(JOIN ldflags " " shown_ld)
message(STATUS "Hardening: ${shown_cpp} ${shown_cxx} ${shown_ld}")
