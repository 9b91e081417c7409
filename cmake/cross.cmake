# Cross build for one machine of packaging/machines with Debian's cross
# compiler (g++-TRIPLET) and that architecture's own libraries: those of
# the release roots (tools/buildroot.sh), or on a developer's machine those
# that `tools/setup.sh --cross` installs for AArch64; the tests run under
# the machine's qemu-user, or natively where this kernel runs its programs.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake \
#     -DNINESUM_MACHINE=armhf
set(NINESUM_MACHINE "" CACHE STRING "The machine of packaging/machines to build for")
# CMake reads this file again for each check it compiles, in a project of
# its own: the machine goes along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NINESUM_MACHINE)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../packaging/machines machine_lines
     REGEX "^${NINESUM_MACHINE} ")
if(NINESUM_MACHINE STREQUAL "" OR NOT machine_lines)
  message(FATAL_ERROR "cmake/cross.cmake: give -DNINESUM_MACHINE=one of "
          "packaging/machines (not \"${NINESUM_MACHINE}\")")
endif()
string(REGEX REPLACE " +" ";" machine_line "${machine_lines}")
list(GET machine_line 1 NINESUM_DEBIAN_ARCH)
list(GET machine_line 2 NINESUM_TRIPLET)
list(GET machine_line 3 NINESUM_QEMU_NAME)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${NINESUM_MACHINE})
set(CMAKE_C_COMPILER ${NINESUM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NINESUM_TRIPLET}-g++)

# glibc, libstdc++ and libgcc come from Debian's own packages of the
# architecture (libc6-dev, libstdc++-N-dev and libgcc-N-dev of the cross
# compiler's GCC N: 14 in a Debian 13 root, 12 on a Debian 12 machine), at
# the versions the x86-64 build takes: the copies that come with the cross
# compiler are rebuilt at Debian's own pace and lag behind its updates.
# Headers in the order the architecture's native compiler has them, none of
# the cross ones; -B puts its start files and libraries ahead of the cross
# ones. Appended to what the command line gives (a release adds its own
# flags), once however often CMake reads this file.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE gcc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
# The multiarch directories are named by the architecture's own tuple,
# which can differ from the compiler's (i386-linux-gnu, i686-linux-gnu).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
                OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})
set(gcc_dir /usr/lib/gcc/${NINESUM_TRIPLET}/${gcc_version})
if(NOT found EQUAL 0 OR NOT IS_DIRECTORY ${gcc_dir})
  message(FATAL_ERROR "no ${NINESUM_DEBIAN_ARCH} libgcc of ${CMAKE_CXX_COMPILER}'s GCC"
          " (${gcc_dir}): install libgcc-${gcc_version}-dev:${NINESUM_DEBIAN_ARCH}")
endif()
set(headers
    "-nostdinc -isystem /usr/include/c++/${gcc_version}"
    "-isystem /usr/include/${multiarch}/c++/${gcc_version}"
    "-isystem /usr/include/c++/${gcc_version}/backward"
    "-isystem ${gcc_dir}/include"
    "-isystem /usr/include/${multiarch} -isystem /usr/include")
list(JOIN headers " " headers)
set(libraries "-B${gcc_dir}/ -B/usr/lib/${multiarch}/")
foreach(pair IN ITEMS "CMAKE_CXX_FLAGS;headers" "CMAKE_EXE_LINKER_FLAGS;libraries")
  list(GET pair 0 flags)
  list(GET pair 1 added)
  string(FIND " ${${flags}} " " ${${added}} " found)
  if(found EQUAL -1)
    string(STRIP "${${flags}} ${${added}}" ${flags})
  endif()
endforeach()

# The machine's libraries live in the multiarch directories under /.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config hints must name the machine's libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${multiarch}/pkgconfig:/usr/share/pkgconfig)

# The static ninesum needs no loader; the test programs use the loader,
# libc and libstdc++ of the multiarch packages (qemu's -L prefix instead
# makes a dynamic program hang in fork).
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../tools/kernel_runs.sh
                        ${NINESUM_MACHINE} RESULT_VARIABLE kernel_runs)
if(NOT kernel_runs EQUAL 0)
  find_program(NINESUM_QEMU qemu-${NINESUM_QEMU_NAME}-static)
  if(NINESUM_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NINESUM_QEMU})
  endif()
endif()
