# Debian packages: orvalet6 (the service) and orvalet-manager6 (the Manager).
include(GNUInstallDirs)

install(TARGETS Orvalet6 RUNTIME DESTINATION bin COMPONENT service)
install(FILES ${CMAKE_BINARY_DIR}/packaging/orvalet6.service
        DESTINATION lib/systemd/system COMPONENT service)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvalet6.conf
        DESTINATION /etc/orvalet6 COMPONENT service)

if(TARGET OrvaletManager6)
  install(TARGETS OrvaletManager6 RUNTIME DESTINATION bin COMPONENT manager)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvalet-manager6.desktop
          DESTINATION share/applications COMPONENT manager)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvalet-manager6.svg
          DESTINATION share/icons/hicolor/scalable/apps COMPONENT manager)
  # The manual that Help (F1) opens.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/orvalet-manager6 COMPONENT manager)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/manager.png DESTINATION share/doc/orvalet-manager6/docs COMPONENT manager)
endif()

# The unit file is the one `Orvalet6 /install` writes, taken from the program.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/orvalet6.service
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND Orvalet6 --print-unit /usr/bin/Orvalet6 > ${CMAKE_BINARY_DIR}/packaging/orvalet6.service
  DEPENDS Orvalet6 VERBATIM)
add_custom_target(orvalet6_unit ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/orvalet6.service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Orvalet")
set(CPACK_PACKAGE_CONTACT "Orvalet developers <dev@orvalet.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_COMPONENTS_ALL service manager)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME orvalet6)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "Orvalet 6 message-forwarding service\n Forwards the messages queued by the Quorvel 5 Server by email, SMS and Pushover.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, systemd")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm
    ${CMAKE_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME orvalet-manager6)
set(CPACK_COMPONENT_MANAGER_DESCRIPTION
    "Orvalet 6 Manager\n Desktop program to configure the Orvalet 6 service, edit its templates, watch its queue and read its logs.")
set(CPACK_DEBIAN_MANAGER_PACKAGE_DEPENDS "orvalet6 (= ${PROJECT_VERSION})")
# xdg-open opens the manual (F1, Help) and the maker's web pages.
set(CPACK_DEBIAN_MANAGER_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
