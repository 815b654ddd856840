# Cross build for Windows x86-64 with Debian's MinGW-w64 (posix threads)
# against the static libraries scripts/windows/dependencies.sh builds into a prefix
# outside the checkout. The prefix is $OVELUND_WINDOWS_PREFIX, or else the one
# the script last wrote into build/windows-prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVELUND_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OVELUND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVELUND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVELUND_MINGW_TRIPLE}-windres)

if(DEFINED ENV{OVELUND_WINDOWS_PREFIX})
  set(OVELUND_WINDOWS_PREFIX "$ENV{OVELUND_WINDOWS_PREFIX}")
elseif(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-prefix")
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-prefix" OVELUND_WINDOWS_PREFIX LIMIT_COUNT 1)
endif()
if(NOT OVELUND_WINDOWS_PREFIX OR NOT EXISTS "${OVELUND_WINDOWS_PREFIX}/lib/pkgconfig")
  message(FATAL_ERROR "No Windows dependency prefix: run scripts/windows/dependencies.sh, "
    "or set OVELUND_WINDOWS_PREFIX")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${OVELUND_MINGW_TRIPLE} "${OVELUND_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, reading only the prefix's files.
set(ENV{PKG_CONFIG_LIBDIR} "${OVELUND_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every library linked in: the exes need no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
