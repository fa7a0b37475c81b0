# Routes compiler calls through ccache when it is installed. scripts/build.sh
# sets CCACHE_BASEDIR to the checkout, so a second clone or build folder
# reuses the objects of the first.
find_program(OSTREL_CCACHE ccache)
if(OSTREL_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${OSTREL_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${OSTREL_CCACHE}")
endif()
