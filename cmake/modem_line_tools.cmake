# The tools that give a host pty the modem lines of a serial port: the library
# preloaded into the program that opens the pty (the program under test, the
# serial programs beside it, an emulator, a serial server), and the runner
# that owns the pty's master, runs the program with it and keeps the line's
# timeline. Used by the end-to-end, peer, virtual-machine and real-server tests
# and by the benchmark.
include_guard(GLOBAL)
set(LINEGATE_LINE_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/tools)
# Built without the sanitizers: it is loaded ahead of their runtime.
add_library(linegate_modem_lines SHARED ${LINEGATE_LINE_TOOLS_DIR}/modem_lines_preload.cpp)
set_target_properties(linegate_modem_lines PROPERTIES
    COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic" LINK_OPTIONS "")
target_link_libraries(linegate_modem_lines PRIVATE ${CMAKE_DL_LIBS})
add_executable(linegate_modem_line_runner ${LINEGATE_LINE_TOOLS_DIR}/modem_line_runner.cpp)
# One place in every build tree, whichever directory brought them in first.
set_target_properties(linegate_modem_lines linegate_modem_line_runner PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/line-tools
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/line-tools)
