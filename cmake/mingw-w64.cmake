# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# which Qt's std::thread use needs).
#
# TONKARI_WINDOWS_PREFIX (a cache variable or the environment variable of the
# same name) names the folder where scripts/windows/toolchain.sh installed Qt,
# ffmpeg and TagLib for Windows; packages are looked for there and in the
# compiler's own root only. With it, Qt's host tools come from the Linux Qt
# of the same version, and the test programs run through Wine
# (scripts/windows/wine-test.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TONKARI_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TONKARI_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONKARI_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TONKARI_MINGW_TRIPLET}-windres)

if(NOT TONKARI_WINDOWS_PREFIX AND DEFINED ENV{TONKARI_WINDOWS_PREFIX})
    set(TONKARI_WINDOWS_PREFIX "$ENV{TONKARI_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TONKARI_MINGW_TRIPLET})
if(TONKARI_WINDOWS_PREFIX)
    set(TONKARI_WINDOWS_PREFIX "${TONKARI_WINDOWS_PREFIX}" CACHE PATH "Qt, ffmpeg and TagLib built for Windows")
    list(APPEND CMAKE_FIND_ROOT_PATH "${TONKARI_WINDOWS_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${TONKARI_WINDOWS_PREFIX}")
    set(QT_HOST_PATH /usr CACHE PATH "")
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
    # pkg-config must see the Windows libraries only, never the host's.
    set(ENV{PKG_CONFIG_LIBDIR} "${TONKARI_WINDOWS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-test.sh CACHE STRING "")
endif()

# ASLR with high-entropy addresses and DEP (--dynamicbase, --high-entropy-va,
# --nxcompat) are the defaults of Debian 12's mingw-w64 linker (binutils 2.40),
# so every program and DLL gets them without a flag here; check with
# x86_64-w64-mingw32-objdump -p (DllCharacteristics: HIGH_ENTROPY_VA,
# DYNAMIC_BASE, NX_COMPAT).

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
