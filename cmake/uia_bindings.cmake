# UI Automation COM bindings, generated at build time with mingw's widl from the IDL that
# Debian's libwine-dev ships (no platform header is kept in this tree).
function(velmir_uia_bindings target)
  find_program(VELMIR_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
  set(idl_dir /usr/include/wine/wine/windows)
  if(NOT EXISTS ${idl_dir}/uiautomationclient.idl)
    message(FATAL_ERROR "libwine-dev's IDL files are missing: run scripts/setup")
  endif()
  set(gen ${CMAKE_BINARY_DIR}/generated/uia)
  add_custom_command(
    OUTPUT ${gen}/uiautomationcore.h ${gen}/uiautomationclient.h ${gen}/uiautomationclient_i.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${VELMIR_WIDL} -I${idl_dir} -h -H ${gen}/uiautomationcore.h ${idl_dir}/uiautomationcore.idl
    COMMAND ${VELMIR_WIDL} -I${idl_dir} -h -H ${gen}/uiautomationclient.h
            -u -U ${gen}/uiautomationclient_i.c ${idl_dir}/uiautomationclient.idl
    DEPENDS ${idl_dir}/uiautomationclient.idl ${idl_dir}/uiautomationcore.idl
    COMMENT "Generating the UI Automation bindings")
  target_sources(${target} PRIVATE ${gen}/uiautomationclient_i.c)
  # Generated code: its warnings are not ours to fix.
  set_source_files_properties(${gen}/uiautomationclient_i.c PROPERTIES COMPILE_OPTIONS "-w")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/desktop/uia_win.cpp
    ${CMAKE_SOURCE_DIR}/src/desktop/focus_events_win.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${gen}
    OBJECT_DEPENDS "${gen}/uiautomationclient.h;${gen}/uiautomationcore.h")
endfunction()
