# The core: program flow, command line, console rules, driver port and hook
# sequence, listed once for the Linux build, the DOS build and the fuzz build.
# Freestanding: no exceptions, no RTTI, no hosted library.
#   LINEGATE_CORE_SOURCES       the core's sources (full paths)
#   LINEGATE_CORE_FLAGS         how every build compiles them
#   LINEGATE_CORE_UNWIND_FLAGS  only for builds whose tests end a run with a fake host's
#                               exit, which throws through core code built with
#                               -fno-exceptions: that code needs unwind tables
get_filename_component(linegate_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(LINEGATE_CORE_SOURCES
    src/app/big_natural.cpp
    src/app/command_line.cpp
    src/app/nearest_double.cpp
    src/app/number_reader.cpp
    src/app/program.cpp
    src/console/console.cpp
    src/console/fatal_error.cpp
    src/console/screen_model.cpp
    src/modem/fossil_port.cpp
    src/modem/hook_sequence.cpp)
list(TRANSFORM LINEGATE_CORE_SOURCES PREPEND "${linegate_source_root}/")
set(LINEGATE_CORE_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(LINEGATE_CORE_UNWIND_FLAGS -fasynchronous-unwind-tables)
