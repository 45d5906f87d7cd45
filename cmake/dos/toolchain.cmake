# Cross-building for real-mode DOS with the host's GCC: 16-bit code (-m16) for
# a 386 with FPU, freestanding, linked by ld into one 64 KiB segment.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(LINEGATE_DOS_TARGET ON CACHE BOOL "Build the DOS executable only" FORCE)

find_program(LINEGATE_DOS_CXX NAMES g++ REQUIRED)
find_program(LINEGATE_DOS_CC NAMES gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${LINEGATE_DOS_CXX})
set(CMAKE_ASM_COMPILER ${LINEGATE_DOS_CC})

# Flags meant for the host build (CXXFLAGS, LDFLAGS in the environment) do not
# apply to 16-bit code.
set(ENV{CXXFLAGS} "")
set(ENV{ASMFLAGS} "")
set(ENV{LDFLAGS} "")

# The compiler check cannot link a program without the DOS start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386 keeps out instructions that a 386-class machine does not run.
set(LINEGATE_DOS_CODE_FLAGS
    "-m16 -march=i386 -ffreestanding -nostdlib -fno-pie -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fcf-protection=none -ffunction-sections -fdata-sections")
# -fno-exceptions, -fno-rtti and -fno-threadsafe-statics come with the core's flags
# (cmake/core.cmake), which the DOS image is compiled with.
set(CMAKE_CXX_FLAGS_INIT "${LINEGATE_DOS_CODE_FLAGS} -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
# One optimisation level for every build type: the image has to fit in 64 KiB.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-Os")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-m16 -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
