# Finds libgcrypt and libgpg-error as static archives, for the one static
# executable. find_path and find_library honour a cross toolchain's
# CMAKE_FIND_ROOT_PATH and CMAKE_LIBRARY_ARCHITECTURE.
#
# Defines Libgcrypt::Libgcrypt and Libgcrypt_VERSION.
find_path(Libgcrypt_INCLUDE_DIR gcrypt.h)
# Debian keeps gpg-error.h, which gcrypt.h includes, under include/<arch>/.
find_path(Libgcrypt_GPG_ERROR_INCLUDE_DIR gpg-error.h)
find_library(Libgcrypt_LIBRARY NAMES libgcrypt.a)
find_library(Libgcrypt_GPG_ERROR_LIBRARY NAMES libgpg-error.a)

if(Libgcrypt_INCLUDE_DIR AND EXISTS "${Libgcrypt_INCLUDE_DIR}/gcrypt.h")
  file(STRINGS "${Libgcrypt_INCLUDE_DIR}/gcrypt.h" version_line
       REGEX "^#define GCRYPT_VERSION \"[0-9.]+")
  string(REGEX REPLACE "^#define GCRYPT_VERSION \"([0-9.]+).*" "\\1"
         Libgcrypt_VERSION "${version_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libgcrypt
  REQUIRED_VARS Libgcrypt_LIBRARY Libgcrypt_GPG_ERROR_LIBRARY
                Libgcrypt_INCLUDE_DIR Libgcrypt_GPG_ERROR_INCLUDE_DIR
  VERSION_VAR Libgcrypt_VERSION)

if(Libgcrypt_FOUND AND NOT TARGET Libgcrypt::Libgcrypt)
  add_library(Libgcrypt::GpgError STATIC IMPORTED)
  set_target_properties(Libgcrypt::GpgError PROPERTIES
    IMPORTED_LOCATION "${Libgcrypt_GPG_ERROR_LIBRARY}")
  add_library(Libgcrypt::Libgcrypt STATIC IMPORTED)
  set_target_properties(Libgcrypt::Libgcrypt PROPERTIES
    IMPORTED_LOCATION "${Libgcrypt_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES
      "${Libgcrypt_INCLUDE_DIR};${Libgcrypt_GPG_ERROR_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Libgcrypt::GpgError)
endif()
mark_as_advanced(Libgcrypt_INCLUDE_DIR Libgcrypt_GPG_ERROR_INCLUDE_DIR
                 Libgcrypt_LIBRARY Libgcrypt_GPG_ERROR_LIBRARY)
