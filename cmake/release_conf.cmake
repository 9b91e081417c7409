# Reads packaging/release.conf (its header gives the format) into
# NINESUM_RELEASE_<KEY> variables; a line outside the format stops the
# configuration, as it stops the scripts and tools/release_record.py.
function(ninesum_read_release_conf path)
  # Comment and blank lines are left out before CMake makes them a list.
  file(STRINGS "${path}" lines REGEX "^[^#]")
  set(value_chars "-A-Za-z0-9._:/@+,=%")
  foreach(line IN LISTS lines)
    # Two tests, not one OR: the second would clear the first's matches.
    if(line MATCHES "^([A-Z_][A-Z0-9_]*)=\"([${value_chars} ]*)\"$")
      set(NINESUM_RELEASE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(line MATCHES "^([A-Z_][A-Z0-9_]*)=([${value_chars}]*)$")
      set(NINESUM_RELEASE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(NOT line MATCHES "^[ \t]*$")
      message(FATAL_ERROR "${path}: not KEY=value: ${line}")
    endif()
  endforeach()
endfunction()
