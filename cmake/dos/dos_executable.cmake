# Builds LINEGATE.EXE as part of the normal build: a separate CMake build with
# the DOS toolchain (none of this build's flags, sanitizers or build type reach
# it), skipped when the host's g++ cannot compile 16-bit code.
#   LINEGATE_DOS_EXE  full path of LINEGATE.EXE ("" when it is not built)
#   linegate_dos      the target that builds it
option(LINEGATE_DOS "Build the DOS executable when g++ can compile 16-bit code" ON)

set(LINEGATE_DOS_EXE "" CACHE INTERNAL "The DOS executable")
if(NOT LINEGATE_DOS)
    return()
endif()

find_program(LINEGATE_DOS_PROBE_CXX NAMES g++)
find_program(LINEGATE_DOS_PROBE_OBJCOPY NAMES objcopy)
set(LINEGATE_DOS_USABLE FALSE)
if(LINEGATE_DOS_PROBE_CXX AND LINEGATE_DOS_PROBE_OBJCOPY)
    set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/linegate_dos_probe.cpp)
    file(WRITE ${probe}
         "#include <array>\n#include <cstdint>\n#include <limits>\n#include <span>\n"
         "#include <string_view>\n"
         "long double f(std::uint64_t x) { return static_cast<long double>(x); }\n")
    execute_process(
        COMMAND ${LINEGATE_DOS_PROBE_CXX} -m16 -march=i386 -std=c++20 -ffreestanding
                -fno-exceptions -fno-rtti -c ${probe} -o ${probe}.o
        RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
        set(LINEGATE_DOS_USABLE TRUE)
    endif()
endif()

if(NOT LINEGATE_DOS_USABLE)
    message(STATUS "DOS executable: skipped (g++ -m16 cannot compile here; install g++-multilib)")
    return()
endif()

include(ExternalProject)
set(LINEGATE_DOS_BINARY_DIR ${CMAKE_BINARY_DIR}/dos)
ExternalProject_Add(linegate_dos
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${LINEGATE_DOS_BINARY_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/dos/toolchain.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel -DLINEGATE_WERROR=${LINEGATE_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${LINEGATE_DOS_BINARY_DIR}/LINEGATE.EXE)
set(LINEGATE_DOS_EXE ${LINEGATE_DOS_BINARY_DIR}/LINEGATE.EXE CACHE INTERNAL "The DOS executable")
message(STATUS "DOS executable: ${LINEGATE_DOS_EXE}")
