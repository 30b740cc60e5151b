# macOS: `cmake --install` puts one self-contained ostrel_centre.app in the
# prefix. The window's executable and `ostrel` sit in Contents/MacOS (signed
# alike, so the keychain lets both read the session's secret), the
# hub's libraries, Qt, QCoro, QtKeychain and OpenSSL in Contents/Frameworks,
# Qt's plugins in Contents/PlugIns and the QML modules in Contents/Resources/qml.
# Signing and notarising follow the install (docs/macos.md).

# Qt 6.4 has only a preview of the deployment script with another signature;
# passing macdeployqt the QML sources and the second program needs the
# DEPLOY_TOOL_OPTIONS of Qt 6.7.
if(Qt6_VERSION VERSION_LESS 6.7)
  message(FATAL_ERROR "The macOS bundle needs Qt 6.7 or later; found ${Qt6_VERSION}.")
endif()

set(ostrel_bundle ostrel_centre.app)
install(TARGETS ostrel_centre BUNDLE DESTINATION .)
install(TARGETS ostrel RUNTIME DESTINATION ${ostrel_bundle}/Contents/MacOS)
install(TARGETS ostrel_core ostrel_hub App LIBRARY DESTINATION ${ostrel_bundle}/Contents/Frameworks)
# The libraries find each other beside themselves.
set_target_properties(ostrel_core ostrel_hub App PROPERTIES INSTALL_RPATH "@loader_path")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_SOURCE_DIR}/assets/fonts/Inter-LICENSE.txt
              ${PROJECT_SOURCE_DIR}/assets/fonts/Lora-OFL.txt
              ${PROJECT_SOURCE_DIR}/assets/fonts/MaterialIcons-LICENSE.txt
        DESTINATION ${ostrel_bundle}/Contents/Resources/licences)

# Qt's deployment script runs macdeployqt on the installed bundle: the QML
# modules that the window's QML files import, Qt's plugins, and every library
# either program loads that is not the system's, each reference rewritten to
# the copy in the bundle. Paths are relative to the install prefix.
qt_generate_deploy_app_script(
  TARGET ostrel_centre
  OUTPUT_SCRIPT ostrel_deploy_script
  NO_TRANSLATIONS
  DEPLOY_TOOL_OPTIONS
    "-qmldir=${PROJECT_SOURCE_DIR}/src"
    "-executable=${ostrel_bundle}/Contents/MacOS/ostrel")
install(SCRIPT ${ostrel_deploy_script})
