# The pause window, made at build time from the console's tick constants by
# linegate_pause_window (tests/tools/pause_window.cpp): a shell file that the
# shell tests source (LINEGATE_PAUSE_WINDOW_SHELL, given to every shell test as
# LINEGATE_PAUSE_WINDOW) and a header for the benchmark (in
# LINEGATE_PAUSE_WINDOW_INCLUDE_DIR, "pause_window.h"). Targets that use them
# depend on linegate_pause_window_files.
# (The paths are set in every directory that includes this file; the targets
# once.)
set(LINEGATE_PAUSE_WINDOW_INCLUDE_DIR ${CMAKE_BINARY_DIR}/pause-window)
set(LINEGATE_PAUSE_WINDOW_SHELL ${LINEGATE_PAUSE_WINDOW_INCLUDE_DIR}/pause_window.sh)
include_guard(GLOBAL)
add_executable(linegate_pause_window ${PROJECT_SOURCE_DIR}/tests/tools/pause_window.cpp)
target_include_directories(linegate_pause_window PRIVATE ${PROJECT_SOURCE_DIR}/src)
add_custom_command(
    OUTPUT ${LINEGATE_PAUSE_WINDOW_SHELL} ${LINEGATE_PAUSE_WINDOW_INCLUDE_DIR}/pause_window.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LINEGATE_PAUSE_WINDOW_INCLUDE_DIR}
    COMMAND linegate_pause_window ${LINEGATE_PAUSE_WINDOW_SHELL}
            ${LINEGATE_PAUSE_WINDOW_INCLUDE_DIR}/pause_window.h
    DEPENDS linegate_pause_window
    COMMENT "The pause window from the console's tick constants")
add_custom_target(linegate_pause_window_files ALL
    DEPENDS ${LINEGATE_PAUSE_WINDOW_SHELL} ${LINEGATE_PAUSE_WINDOW_INCLUDE_DIR}/pause_window.h)
