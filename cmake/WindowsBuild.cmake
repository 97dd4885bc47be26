# The Windows console program, keldravost.exe: calc, wind and probe on the libraries that link no
# Qt (the window needs Qt for Windows, which a Debian build machine does not have). Linked
# statically, so the .exe needs none of the compiler's DLLs beside it.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
add_link_options(-static)
# Without its symbols the program is half the size (2.3 MB instead of 4.3 MB); a crash on Windows
# is reported by the system, not read with a debugger of this build.
add_link_options(-s)
# GCC 12 warns of overlapping copies inside std::string that cannot happen (a known false alarm of
# its -Wrestrict on inlined string code, seen only with this target's headers).
add_compile_options(-Wno-restrict)

add_subdirectory(src)

if(KELDRAVOST_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
