# The state and the coalesced sync (tray_sync.cmake), then the menu, its rendering and its
# actions (tray_menu.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/tray_sync.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tray_menu.cmake)
