# A library that compiles the framework's module sources into itself (the
# modules linked privately, as the framework's own targets expect) is shared
# with the programs that use it through one interface target: the library,
# and the include directories and definitions it was compiled with. Programs
# link the interface target and never compile the framework again.
function(ostrel_share_compiled_code name library)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${library})
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
endfunction()
