# Install-time half of `cmake --install`: the command names are made by the
# installed ninesum itself (`ninesum -install DIR`), so they are hard links
# to the very file in bin/ and their names come from its own table. Which
# entries are its names is packaging/names.sh's to say, as for the
# tarball's installer.
#
# Set by the install code in CMakeLists.txt: NINESUM_BINDIR and
# NINESUM_NAMES_DIR, each relative to the prefix or absolute;
# NINESUM_EMULATOR, the command that runs a cross-built ninesum (or empty);
# NINESUM_BUILT_PROGRAM, the ninesum of the build tree; NINESUM_NAMES_SH.
cmake_policy(VERSION 3.25)

function(ninesum_installed_path out_with_destdir out_without dir)
  if(IS_ABSOLUTE "${dir}")
    set(path "${dir}")
  else()
    set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  set(${out_with_destdir} "$ENV{DESTDIR}${path}" PARENT_SCOPE)
  set(${out_without} "${path}" PARENT_SCOPE)
endfunction()

# The lines that `sh names.sh ARGS...` prints, as a list.
function(ninesum_names out)
  execute_process(COMMAND sh "${NINESUM_NAMES_SH}" ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE error
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "sh ${NINESUM_NAMES_SH} ${ARGV1}: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

ninesum_installed_path(NINESUM_PROGRAM NINESUM_PROGRAM_IN_PREFIX
                       "${NINESUM_BINDIR}/ninesum")
ninesum_installed_path(NINESUM_NAMES NINESUM_NAMES_IN_PREFIX
                       "${NINESUM_NAMES_DIR}")

# Runs before bin/ninesum is replaced. Installing over an older ninesum puts
# a new file in its place, and its names would go on running the old one:
# remembering them lets them be renewed, and nothing else be touched.
function(ninesum_remember_previous)
  set(previous "")
  if(EXISTS "${NINESUM_PROGRAM}" AND IS_DIRECTORY "${NINESUM_NAMES}")
    ninesum_names(table table "${NINESUM_BUILT_PROGRAM}" ${NINESUM_EMULATOR})
    ninesum_names(previous ours "${NINESUM_NAMES}" "${NINESUM_PROGRAM}"
                  ${table})
  endif()
  set(NINESUM_PREVIOUS_NAMES "${previous}" PARENT_SCOPE)
endfunction()

function(ninesum_link_names)
  file(MAKE_DIRECTORY "${NINESUM_NAMES}")
  ninesum_names(table table "${NINESUM_PROGRAM}" ${NINESUM_EMULATOR})
  ninesum_names(kept ours "${NINESUM_NAMES}" "${NINESUM_PROGRAM}" ${table})
  # The old program's names that the new file did not take over; -install
  # never replaces an entry, so they go first.
  foreach(name IN LISTS NINESUM_PREVIOUS_NAMES)
    if(NOT name IN_LIST kept)
      file(REMOVE "${NINESUM_NAMES}/${name}")
    endif()
  endforeach()
  execute_process(COMMAND ${NINESUM_EMULATOR} "${NINESUM_PROGRAM}"
                          -install "${NINESUM_NAMES}"
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NINESUM_PROGRAM} -install ${NINESUM_NAMES} "
                        "failed (status ${status})")
  endif()
  ninesum_names(linked ours "${NINESUM_NAMES}" "${NINESUM_PROGRAM}" ${table})
  ninesum_names(others others "${NINESUM_NAMES}" "${NINESUM_PROGRAM}"
                ${table})
  foreach(name IN LISTS linked)
    if(name IN_LIST kept)
      message(STATUS "Up-to-date: ${NINESUM_NAMES}/${name}")
    else()
      message(STATUS "Installing: ${NINESUM_NAMES}/${name} "
                     "(hard link to ${NINESUM_PROGRAM})")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES
         "${NINESUM_NAMES_IN_PREFIX}/${name}")
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}"
      PARENT_SCOPE)
  foreach(line IN LISTS others)
    message(WARNING "${line}")
  endforeach()
  set(missing "${table}")
  list(REMOVE_ITEM missing ${linked})
  if(missing)
    list(LENGTH others blocked)
    list(JOIN missing ", " missing)
    if(blocked EQUAL 0)
      set(why "is ${NINESUM_NAMES} on the file system of ${NINESUM_PROGRAM}?")
    else()
      set(why "see the warnings above")
    endif()
    message(FATAL_ERROR "ninesum's names that do not work: ${missing} (${why})")
  endif()
endfunction()
