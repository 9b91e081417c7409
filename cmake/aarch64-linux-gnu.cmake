# Cross build for AArch64 with Debian's g++-aarch64-linux-gnu and the arm64
# libraries: those of the release roots (tools/buildroot.sh aarch64), or
# those that `tools/setup.sh --cross` installs on a developer's machine; the
# tests run under qemu-user.
#
#   cmake -S . -B build-aarch64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# glibc, libstdc++ and libgcc come from Debian's own arm64 packages
# (libc6-dev:arm64, libstdc++-N-dev:arm64, libgcc-N-dev:arm64 of the cross
# compiler's GCC N: 14 in a Debian 13 root, 12 on a Debian 12 machine), at
# the versions the x86-64 build takes: the copies that come with the cross
# compiler are rebuilt at Debian's own pace and lag behind its updates.
# Headers in the order the native arm64 compiler has them, none of the cross
# ones; -B puts the arm64 start files and libraries ahead of the cross ones.
# Appended to what the command line gives (a release adds its own flags),
# once however often CMake reads this file.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE NINESUM_ARM64_GCC_VERSION
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
set(NINESUM_ARM64_GCC /usr/lib/gcc/aarch64-linux-gnu/${NINESUM_ARM64_GCC_VERSION})
if(NOT found EQUAL 0 OR NOT IS_DIRECTORY ${NINESUM_ARM64_GCC})
  message(FATAL_ERROR "no arm64 libgcc of ${CMAKE_CXX_COMPILER}'s GCC"
          " (${NINESUM_ARM64_GCC}): install libgcc-${NINESUM_ARM64_GCC_VERSION}-dev:arm64")
endif()
set(NINESUM_ARM64_HEADERS
    "-nostdinc -isystem /usr/include/c++/${NINESUM_ARM64_GCC_VERSION}"
    "-isystem /usr/include/aarch64-linux-gnu/c++/${NINESUM_ARM64_GCC_VERSION}"
    "-isystem /usr/include/c++/${NINESUM_ARM64_GCC_VERSION}/backward"
    "-isystem ${NINESUM_ARM64_GCC}/include"
    "-isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
list(JOIN NINESUM_ARM64_HEADERS " " NINESUM_ARM64_HEADERS)
set(NINESUM_ARM64_LIBRARIES "-B${NINESUM_ARM64_GCC}/ -B/usr/lib/aarch64-linux-gnu/")
foreach(pair IN ITEMS "CMAKE_CXX_FLAGS;NINESUM_ARM64_HEADERS"
                      "CMAKE_EXE_LINKER_FLAGS;NINESUM_ARM64_LIBRARIES")
  list(GET pair 0 flags)
  list(GET pair 1 added)
  string(FIND " ${${flags}} " " ${${added}} " found)
  if(found EQUAL -1)
    string(STRIP "${${flags}} ${${added}}" ${flags})
  endif()
endforeach()

# libgcrypt20-dev and libgpg-error-dev cannot be installed for two
# architectures at once, so setup unpacks their arm64 packages here; the
# other arm64 libraries live in the multiarch directories under /.
set(NINESUM_CROSS_ROOT /opt/ninesum-cross/arm64 CACHE PATH
    "Where tools/setup.sh --cross unpacks the arm64 libraries it cannot install")
set(CMAKE_FIND_ROOT_PATH ${NINESUM_CROSS_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config hints must name the arm64 libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The static ninesum needs no loader; the test programs use the arm64
# loader, libc and libstdc++ of the multiarch packages (qemu's -L prefix
# instead makes a dynamic program hang in fork).
find_program(NINESUM_QEMU qemu-aarch64-static)
if(NINESUM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NINESUM_QEMU})
endif()
