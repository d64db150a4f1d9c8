# RE2, the engine of the organisation's own pattern detectors (linear time, a memory
# budget per pattern). The host build uses Debian's libre2-dev; the win64 build a static
# libre2.a that scripts/re2-mingw cross-compiles from Debian's source package, once per
# machine, so both builds run the same RE2 release. Defines the target velmir::re2.
if(TARGET velmir::re2)
  return()
endif()
if(WIN32)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VELMIR_RE2_MINGW "$ENV{XDG_CACHE_HOME}/velmir/re2-mingw/current")
  else()
    set(VELMIR_RE2_MINGW "$ENV{HOME}/.cache/velmir/re2-mingw/current")
  endif()
  if(NOT EXISTS ${VELMIR_RE2_MINGW}/lib/libre2.a OR NOT EXISTS ${VELMIR_RE2_MINGW}/include/re2/re2.h)
    message(FATAL_ERROR "RE2 for mingw-w64 is missing from ${VELMIR_RE2_MINGW}: run scripts/setup")
  endif()
  add_library(velmir::re2 STATIC IMPORTED GLOBAL)
  set_target_properties(velmir::re2 PROPERTIES
    IMPORTED_LOCATION ${VELMIR_RE2_MINGW}/lib/libre2.a
    INTERFACE_INCLUDE_DIRECTORIES ${VELMIR_RE2_MINGW}/include)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VELMIR_RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
  add_library(velmir::re2 ALIAS PkgConfig::VELMIR_RE2)
endif()
