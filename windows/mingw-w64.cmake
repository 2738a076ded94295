# Cross-compiling for Windows with Debian's mingw-w64 toolchain, 32-bit
# (TQ_MINGW_ARCH=i686) or 64-bit (TQ_MINGW_ARCH=x86_64):
#   cmake -S windows -B <dir> -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64.cmake -DTQ_MINGW_ARCH=i686
if(NOT TQ_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "TQ_MINGW_ARCH must be i686 or x86_64 (got '${TQ_MINGW_ARCH}')")
endif()
# The compiler checks configure projects of their own; they need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ_MINGW_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
if(TQ_MINGW_ARCH STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

set(TQ_MINGW_PREFIX ${TQ_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${TQ_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TQ_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TQ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TQ_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TQ_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${TQ_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The modules may depend on system DLLs only: the compiler's own runtime is
# linked in rather than shipped beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
