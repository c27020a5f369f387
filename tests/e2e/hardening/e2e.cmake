# End-to-end tests of the failures a user meets (signals, failed loads, a
# second start, drags from other programs), in the shell binary and in small
# programs on the framework alone.
if(TARGET vorpel-dovuva AND TARGET orrery)
  add_executable(exit_listener_app ${CMAKE_CURRENT_LIST_DIR}/exit_listener_app.cpp)
  target_link_libraries(exit_listener_app PRIVATE orrery project_warnings)
  orrery_add_web_extension(exit_listener_app)

  add_executable(link_drag_source ${CMAKE_CURRENT_LIST_DIR}/link_drag_source.cpp)
  target_link_libraries(link_drag_source PRIVATE PkgConfig::DRAG_SOURCE_GTK project_warnings)

  vorpel_add_e2e_test(hardening_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../hardening_e2e_test.cpp
    TIMEOUT 180)
  add_dependencies(hardening_e2e_test vorpel-dovuva drag_source link_drag_source
                   exit_listener_app)
  target_compile_definitions(hardening_e2e_test PRIVATE
    VORPEL_SHELL_PATH="$<TARGET_FILE:vorpel-dovuva>"
    DRAG_SOURCE_PATH="$<TARGET_FILE:drag_source>"
    LINK_DRAG_SOURCE_PATH="$<TARGET_FILE:link_drag_source>"
    EXIT_LISTENER_APP_PATH="$<TARGET_FILE:exit_listener_app>")
endif()
