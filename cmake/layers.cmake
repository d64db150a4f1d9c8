# The source folders as layers, each a static library that sees and links only the layers
# below it. A library compiles against a view of src/ that holds its own folder and the
# folders of the layers it may use, nothing else, so an include that runs back up fails
# to compile ("No such file or directory") instead of waiting for a review to notice.
#
#   text <- os <- core (storage, surfaces, judgement, ui, accounts, reporting, capture,
#   install) <- runtime <- shell, check <- desktop (Win32 only) <- the programs in src/app
#
# The core reads no clock, opens no socket and starts no thread: runtime binds its ports
# to the machine (the reporter thread, the account ports).
#
# A module goes into the folder of its subsystem and needs no list edits; a new folder is
# one velmir_layer line below.

include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)

set(VELMIR_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)
set(VELMIR_GUARD_DIR ${CMAKE_BINARY_DIR}/core_guard)
if(WIN32)
  # A portable file that reaches for a Windows header fails to compile in the win64 build.
  foreach(h windows.h winsock2.h ws2tcpip.h winhttp.h shellapi.h objbase.h)
    file(WRITE ${VELMIR_GUARD_DIR}/${h}
      "#error \"portable code must not include <${h}>: move it behind the OS port or into src/desktop\"\n")
  endforeach()
endif()

# velmir_layer(NAME [DEPENDS layer...] [WIN32_ONLY] [PORTABLE_GUARD])
# Builds velmir_NAME from src/NAME (with the per-OS rule of sources.cmake). PORTABLE_GUARD
# keeps its portable sources away from Windows headers. Without sources for this build the
# layer is an interface library, so the layers above can still name it.
function(velmir_layer name)
  cmake_parse_arguments(L "WIN32_ONLY;PORTABLE_GUARD" "" "DEPENDS" ${ARGN})
  set(target velmir_${name})
  set(folders ${name})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(dep_folders GLOBAL PROPERTY VELMIR_LAYER_FOLDERS_${dep})
    if(NOT dep_folders)
      message(FATAL_ERROR "layer ${name}: ${dep} must be declared before it")
    endif()
    list(APPEND folders ${dep_folders})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY VELMIR_LAYER_FOLDERS_${name} ${folders})

  set(view ${VELMIR_LAYER_VIEWS}/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder} AND NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()

  set(sources "")
  if(NOT L_WIN32_ONLY OR WIN32)
    velmir_folder_sources(${CMAKE_SOURCE_DIR}/src/${name} sources portable)
  endif()
  list(TRANSFORM L_DEPENDS PREPEND velmir_ OUTPUT_VARIABLE dep_targets)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${view} ${VELMIR_THIRDPARTY_INCLUDE})
    target_link_libraries(${target} PUBLIC ${dep_targets})
    target_compile_options(${target} PRIVATE ${VELMIR_WARNINGS})
    if(WIN32 AND L_PORTABLE_GUARD AND portable)
      set_source_files_properties(${portable} TARGET_DIRECTORY ${target}
        PROPERTIES INCLUDE_DIRECTORIES ${VELMIR_GUARD_DIR})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${view} ${VELMIR_THIRDPARTY_INCLUDE})
    target_link_libraries(${target} INTERFACE ${dep_targets})
  endif()
endfunction()

velmir_layer(text PORTABLE_GUARD)
velmir_layer(os DEPENDS text)
velmir_layer(storage DEPENDS os PORTABLE_GUARD)
velmir_layer(surfaces DEPENDS os PORTABLE_GUARD)
velmir_layer(judgement DEPENDS surfaces PORTABLE_GUARD)
include(${CMAKE_CURRENT_LIST_DIR}/re2.cmake)
target_link_libraries(velmir_judgement PRIVATE velmir::re2)
velmir_layer(ui DEPENDS storage surfaces PORTABLE_GUARD)
velmir_layer(accounts DEPENDS storage PORTABLE_GUARD)
velmir_layer(reporting DEPENDS judgement storage PORTABLE_GUARD)
velmir_layer(capture DEPENDS reporting judgement surfaces ui storage PORTABLE_GUARD)
velmir_layer(install DEPENDS reporting storage PORTABLE_GUARD)
# The build's version, defined for these files only so that a new version recompiles
# two files and not the tree.
foreach(versioned storage/version.cpp install/rules.cpp)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/${versioned} APPEND PROPERTY
    COMPILE_DEFINITIONS VELMIR_VERSION="${PROJECT_VERSION}")
endforeach()
velmir_layer(runtime DEPENDS accounts reporting PORTABLE_GUARD)
velmir_layer(shell DEPENDS runtime capture accounts reporting install PORTABLE_GUARD)
velmir_layer(check DEPENDS capture accounts reporting install PORTABLE_GUARD)
velmir_layer(desktop DEPENDS shell capture accounts reporting install WIN32_ONLY)

# The thread checks are on or off in this one file (os/thread_checker.h says why).
if(VELMIR_THREAD_CHECKS)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/os/thread_checker.cpp TARGET_DIRECTORY velmir_os APPEND PROPERTY
    COMPILE_DEFINITIONS VELMIR_THREAD_CHECKS=1)
endif()

# Everything, for the programs and the tests.
add_library(velmir_all INTERFACE)
target_link_libraries(velmir_all INTERFACE velmir_shell velmir_check velmir_desktop)
if(WIN32)
  target_link_libraries(velmir_os PUBLIC
    user32 gdi32 shell32 ole32 oleaut32 uuid crypt32 bcrypt winhttp ws2_32 advapi32
    msimg32 oleacc dwmapi synchronization)
  include(${CMAKE_CURRENT_LIST_DIR}/uia_bindings.cmake)
  velmir_uia_bindings(velmir_desktop)
else()
  find_package(Threads REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(CURL REQUIRED)
  target_link_libraries(velmir_os PUBLIC Threads::Threads OpenSSL::Crypto CURL::libcurl)
endif()
