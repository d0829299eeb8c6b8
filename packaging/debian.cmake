# Two Debian packages, one per component: quennel_<version>_<arch>.deb and
# quennel-exchange_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quennel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quennel)
set(CPACK_PACKAGE_CONTACT "Quennel developers <packages@quennel.example.org>" CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL quennel quennel-exchange)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_QUENNEL_PACKAGE_NAME quennel)
set(CPACK_DEBIAN_QUENNEL_PACKAGE_SECTION education)
set(CPACK_COMPONENT_QUENNEL_DESCRIPTION "flashcards kept in a tree of decks
Quennel keeps flashcards in a tree of decks and helps you learn them: flip a
card, say how well you knew it, and it comes back when it is due. Cards hold
pictures, sounds and TeX formulas; decks can be shared through a deck
exchange server.")
# Loaded at run time, so the library scan does not see them: formulas are typeset by
# KaTeX, sounds play through GStreamer's playbin and its pulseaudio sink. (The window
# system plugin comes with libqt6gui6, the web engine's helper process with the shlibs
# of libqt6webenginecore6.)
set(CPACK_DEBIAN_QUENNEL_PACKAGE_DEPENDS "libjs-katex, fonts-katex, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")

set(CPACK_DEBIAN_QUENNEL-EXCHANGE_PACKAGE_NAME quennel-exchange)
set(CPACK_DEBIAN_QUENNEL-EXCHANGE_PACKAGE_SECTION net)
set(CPACK_COMPONENT_QUENNEL-EXCHANGE_DESCRIPTION "deck exchange server for Quennel
The server Quennel users publish their decks to and import decks from. It
comes with a systemd unit that runs it as a user of its own, listening on
this machine only until configured in /etc/default/quennel-exchange.")
# The database goes through Qt's SQLite driver, a plugin.
set(CPACK_DEBIAN_QUENNEL-EXCHANGE_PACKAGE_DEPENDS "libqt6sql6-sqlite, adduser")
set(CPACK_DEBIAN_QUENNEL-EXCHANGE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-exchange/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-exchange/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-exchange/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian-exchange/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
