# Install-time half of `cmake --install`: the nine command names are made by
# the installed ninesum itself (`ninesum -install DIR`), so they are hard
# links to the very file in bin/ and their names come from its own table.
#
# Set by the install code in CMakeLists.txt: NINESUM_BINDIR and
# NINESUM_NAMES_DIR, each relative to the prefix or absolute, and
# NINESUM_EMULATOR, the command that runs a cross-built ninesum (or empty).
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

# Device and inode: the one sure test that two names are the same file.
function(ninesum_file_id out path)
  set(id "")
  if(EXISTS "${path}")
    execute_process(COMMAND stat -L -c "%d:%i" -- "${path}"
                    OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Cannot examine ${path} with stat(1)")
    endif()
  endif()
  set(${out} "${id}" PARENT_SCOPE)
endfunction()

ninesum_installed_path(NINESUM_PROGRAM NINESUM_PROGRAM_IN_PREFIX
                       "${NINESUM_BINDIR}/ninesum")

# Runs before bin/ninesum is replaced. Installing over an older ninesum puts
# a new file in its place, and links to the old one would go on running the
# old program; remembering its identity lets the names be renewed.
function(ninesum_remember_previous)
  ninesum_file_id(id "${NINESUM_PROGRAM}")
  set(NINESUM_PREVIOUS_ID "${id}" PARENT_SCOPE)
endfunction()

# Runs `ninesum -install` on the names directory and sorts its report into
# the link paths made now (`made`) or earlier (`kept`) to the installed
# program, links to the program this install replaced (`stale`), other
# people's files (`foreign`) and the lines of names not made (`failed`).
function(ninesum_run_installer dir made kept stale foreign failed)
  execute_process(COMMAND ${NINESUM_EMULATOR} "${NINESUM_PROGRAM}"
                          -install "${dir}"
                  OUTPUT_VARIABLE report RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR report STREQUAL "")
    message(FATAL_ERROR
            "${NINESUM_PROGRAM} -install ${dir} failed (status ${status})")
  endif()
  ninesum_file_id(program_id "${NINESUM_PROGRAM}")
  set(lists made kept stale foreign failed)
  foreach(list IN LISTS lists)
    set(${list}_paths "")
  endforeach()
  string(REGEX MATCHALL "[^\n]+" lines "${report}")
  foreach(line IN LISTS lines)
    # A report line: "为 <link path>\t<<===>>\t<program> <outcome>".
    if(NOT line MATCHES "^为 ([^\t]+)\t<<===>>\t")
      message(FATAL_ERROR "Unexpected line from ninesum -install: ${line}")
    endif()
    set(link "${CMAKE_MATCH_1}")
    ninesum_file_id(id "${link}")
    if(id STREQUAL program_id AND line MATCHES " 创建了硬链接$")
      list(APPEND made_paths "${link}")
    elseif(id STREQUAL program_id)
      list(APPEND kept_paths "${link}")
    elseif(id STREQUAL "")
      list(APPEND failed_paths "${line}")
    elseif(id STREQUAL "${NINESUM_PREVIOUS_ID}")
      list(APPEND stale_paths "${link}")
    else()
      list(APPEND foreign_paths "${link}")
    endif()
  endforeach()
  foreach(list IN LISTS lists)
    set(${${list}} "${${list}_paths}" PARENT_SCOPE)
  endforeach()
endfunction()

function(ninesum_link_names)
  ninesum_installed_path(dir dir_in_prefix "${NINESUM_NAMES_DIR}")
  file(MAKE_DIRECTORY "${dir}")
  ninesum_run_installer("${dir}" made kept stale foreign failed)
  if(stale)
    # Only names that are this install's previous program are removed; the
    # installer never replaces an entry, so a second run links them afresh.
    file(REMOVE ${stale})
    ninesum_run_installer("${dir}" made kept stale foreign failed)
  endif()
  foreach(link IN LISTS made kept)
    if(link IN_LIST made)
      message(STATUS "Installing: ${link} (hard link to ${NINESUM_PROGRAM})")
    else()
      message(STATUS "Up-to-date: ${link}")
    endif()
    get_filename_component(name "${link}" NAME)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir_in_prefix}/${name}")
  endforeach()
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}"
      PARENT_SCOPE)
  foreach(link IN LISTS foreign stale)
    message(WARNING "${link} exists and is not this ninesum; left as it is")
  endforeach()
  if(failed)
    string(REPLACE ";" "\n" failed "${failed}")
    message(FATAL_ERROR "ninesum could not link these names (is ${dir} on "
                        "the file system of ${NINESUM_PROGRAM}?):\n${failed}")
  endif()
endfunction()
