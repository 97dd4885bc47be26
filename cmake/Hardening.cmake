# The hardening a Debian package is expected to have (what dpkg-buildflags gives Debian's own
# builds), for the program's own code: checked buffer functions where the code is optimised
# (glibc needs optimisation for them and warns otherwise), and relocations resolved at start-up
# and then made read-only. With the checks, glibc also refuses an ignored result of write(),
# read() and the like, which -Werror turns into an error. Tests and benchmarks are built without.

# Every target defined in dir and the folders below it.
function(keldravost_targets_below dir out_variable)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        keldravost_targets_below(${subdirectory} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out_variable} ${targets} PARENT_SCOPE)
endfunction()

keldravost_targets_below(${CMAKE_SOURCE_DIR}/src program_targets)
foreach(target IN LISTS program_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "EXECUTABLE"
       OR type STREQUAL "SHARED_LIBRARY")
        target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                                                 $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY")
        target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
endforeach()
