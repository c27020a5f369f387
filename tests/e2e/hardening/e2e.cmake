# End-to-end tests of the failures a user meets (signals, failed loads, a
# second start, drags from other programs, channel values dropped), in the
# shell binary and in small programs on the framework alone.
if(TARGET vorpel-dovuva AND TARGET orrery)
  add_executable(exit_listener_app ${CMAKE_CURRENT_LIST_DIR}/exit_listener_app.cpp)
  target_link_libraries(exit_listener_app PRIVATE orrery project_warnings)
  orrery_add_web_extension(exit_listener_app)

  # Reaches into the runtime for a smaller channel-data bound, and into
  # WebKit for the console.
  pkg_check_modules(CONSOLE_APP_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_executable(console_app ${CMAKE_CURRENT_LIST_DIR}/console_app.cpp)
  target_include_directories(console_app PRIVATE ${ORRERY_RUNTIME_INCLUDES})
  target_link_libraries(console_app PRIVATE orrery PkgConfig::CONSOLE_APP_WEBKIT project_warnings)
  orrery_add_web_extension(console_app)

  add_executable(link_drag_source ${CMAKE_CURRENT_LIST_DIR}/link_drag_source.cpp)
  target_link_libraries(link_drag_source PRIVATE PkgConfig::DRAG_SOURCE_GTK project_warnings)

  vorpel_add_e2e_test(hardening_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../hardening_e2e_test.cpp
    TIMEOUT 180)
  add_dependencies(hardening_e2e_test vorpel-dovuva drag_source link_drag_source
                   exit_listener_app console_app)
  target_compile_definitions(hardening_e2e_test PRIVATE
    VORPEL_SHELL_PATH="$<TARGET_FILE:vorpel-dovuva>"
    DRAG_SOURCE_PATH="$<TARGET_FILE:drag_source>"
    LINK_DRAG_SOURCE_PATH="$<TARGET_FILE:link_drag_source>"
    EXIT_LISTENER_APP_PATH="$<TARGET_FILE:exit_listener_app>"
    CONSOLE_APP_PATH="$<TARGET_FILE:console_app>")
endif()
