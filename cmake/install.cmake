# What `cmake --install` lays out and CPack packs: the host and its tools, the shipped game and the demo, the
# desktop entry with our icon (drawn by data/draw_icon.py), the shared-mime-info entry that
# makes a game's MAIN.GX open with velm, and the manual pages. The Debian package's
# dependencies are found from the libraries the binaries link (dpkg-shlibdeps).
include(GNUInstallDirs)

install(TARGETS velm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The modules velm loads when a run needs them, in its own library folder (its run path).
foreach(module velm_music velm_window)
    if(TARGET ${module})
        install(TARGETS ${module} LIBRARY DESTINATION ${VELM_MODULE_INSTALL_DIR})
    endif()
endforeach()
foreach(tool gxasm gxdis)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
if(TARGET demo_game)
    install(FILES ${VELM_DEMO_DIR}/MAIN.GX ${VELM_DEMO_DIR}/Info.plist
            DESTINATION ${CMAKE_INSTALL_DATADIR}/velm/demo)
endif()
# The shipped game, with its pictures, sounds and music: what an installed velm runs by default.
if(TARGET brickyard_game)
    install(DIRECTORY ${VELM_GAME_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velm/brickyard)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/data/velm.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/velm-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME velm.xml)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/velm.1 ${CMAKE_SOURCE_DIR}/docs/man/gxasm.1
              ${CMAKE_SOURCE_DIR}/docs/man/gxdis.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon at the sizes desktops ask for.
set(VELM_ICON_SIZES 32 48 64 128 256)
set(VELM_ICON_FILES)
foreach(size ${VELM_ICON_SIZES})
    set(png ${VELM_GENERATED_DIR}/icons/${size}/velm.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VELM_GENERATED_DIR}/icons/${size}
        COMMAND python3 ${CMAKE_SOURCE_DIR}/data/draw_icon.py png ${size} ${png}
        DEPENDS ${CMAKE_SOURCE_DIR}/data/draw_icon.py COMMENT "Drawing the ${size} x ${size} icon")
    list(APPEND VELM_ICON_FILES ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(velm_icons ALL DEPENDS ${VELM_ICON_FILES})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velm)
set(CPACK_PACKAGE_VERSION ${VELM_VERSION})
set(CPACK_PACKAGE_CONTACT "velm developers <velm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop host for games that ship as one compiled MAIN.GX program")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velm runs games that ship as one compiled program file, MAIN.GX,
beside their pictures, sounds and music, in a window with the player's zoom,
screenshots and settings; gxasm and gxdis assemble and list such programs.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
