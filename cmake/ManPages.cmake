# Makes the manual pages from the program's own --help, at build time, with help2man:
# keldravost.1 for the program and one keldravost-COMMAND.1 for each command its help lists.
# Each help ends with an "Exit status:" block; the pages show those blocks as their EXIT STATUS
# section (the program's page shows every command's), so the codes are written in one place.
#
# cmake -DPROGRAM=... -DHELP2MAN=... -DGZIP=... -DINCLUDES="a.h2m|b.h2m" -DSOURCE="KELDRAVOST 1.0.2"
#       -DOUTPUT_DIR=... -P ManPages.cmake
# INCLUDES: help2man include files of sections for the program's page, separated by "|".
# README: where the package installs the README, which every page's SEE ALSO names.
# SOURCE_DATE_EPOCH in the environment fixes the date the pages show.
cmake_minimum_required(VERSION 3.25)

foreach(variable PROGRAM HELP2MAN GZIP INCLUDES SOURCE OUTPUT_DIR README)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "ManPages.cmake needs -D${variable}=...")
    endif()
endforeach()

# The output of the program with ARGN. A semicolon would split CMake's lists, so it is carried
# as a placeholder until the page is written.
set(SEMICOLON "@SEMICOLON@")
function(run_program out_variable)
    execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
        message(FATAL_ERROR "keldravost ${ARGN} must print to stdout only and exit 0; "
                            "it exited with ${result} and wrote to stderr: ${errors}")
    endif()
    string(REPLACE ";" "${SEMICOLON}" output "${output}")
    set(${out_variable} "${output}" PARENT_SCOPE)
endfunction()

# Text for a roff line: backslashes doubled, options with a real minus, and a leading dot or
# apostrophe kept from being read as a request.
function(roff_text out_variable text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
    set(${out_variable} "${text}" PARENT_SCOPE)
endfunction()

# Splits a help into the text without its "Exit status:" block and the block as roff: one
# tagged paragraph per code ("  N  text" or "  128+N  text", two spaces before the code,
# continued by deeper indented lines).
function(split_exit_status help without_variable roff_variable)
    string(REPLACE "\n" ";" lines "${help}")
    set(kept "")
    set(roff "")
    set(in_block FALSE)
    foreach(line IN LISTS lines)
        if(line STREQUAL "Exit status:")
            set(in_block TRUE)
            continue()
        endif()
        if(in_block AND line MATCHES "^  ([0-9]+(\\+[A-Z])?)  +(.*)$")
            roff_text(text "${CMAKE_MATCH_3}")
            string(APPEND roff ".TP\n.B ${CMAKE_MATCH_1}\n${text}\n")
            continue()
        elseif(in_block AND line MATCHES "^ +(.*)$")
            roff_text(text "${CMAKE_MATCH_1}")
            string(APPEND roff "${text}\n")
            continue()
        endif()
        set(in_block FALSE)
        string(APPEND kept "${line}\n")
    endforeach()
    if(roff STREQUAL "")
        message(FATAL_ERROR "this --help has no \"Exit status:\" block of \"  N  meaning\" lines:\n"
                            "${help}")
    endif()
    string(REGEX REPLACE "\n+$" "\n" kept "${kept}")
    set(${without_variable} "${kept}" PARENT_SCOPE)
    set(${roff_variable} "${roff}" PARENT_SCOPE)
endfunction()

# A usage line that goes on in the next line ("                [--trace FILE] ...") is one line
# for help2man, which reads a synopsis one line at a time; a second form of the command under the
# first gets the "or:" help2man looks for.
function(join_usage_lines out_variable help)
    string(REPLACE "\n" ";" lines "${help}")
    set(joined "")
    set(in_usage FALSE)
    foreach(line IN LISTS lines)
        if(in_usage AND line MATCHES "^ +(\\[.*)$")
            string(APPEND joined " ${CMAKE_MATCH_1}")
            continue()
        endif()
        # A further form of the command, indented under the first: help2man wants "or:".
        if(in_usage AND line MATCHES "^ +(keldravost .*)$")
            set(line "  or:  ${CMAKE_MATCH_1}")
        endif()
        if(NOT joined STREQUAL "")
            string(APPEND joined "\n")
        endif()
        string(APPEND joined "${line}")
        if(line MATCHES "^(Usage|  or):")
            set(in_usage TRUE)
        else()
            set(in_usage FALSE)
        endif()
    endforeach()
    set(${out_variable} "${joined}\n" PARENT_SCOPE)
endfunction()

# One page: help2man reads the help and the version through a small script, since the page's
# name (keldravost-calc) is not the program's.
function(make_page page summary help include_text)
    set(base "${OUTPUT_DIR}/${page}")
    join_usage_lines(help "${help}")
    foreach(text summary help include_text)
        string(REPLACE "${SEMICOLON}" ";" ${text} "${${text}}")
    endforeach()
    file(WRITE "${base}.help" "${help}")
    file(WRITE "${base}.version" "${page} ${VERSION}\n")
    file(WRITE "${base}.h2m" "${include_text}")
    file(WRITE "${base}.sh"
         "#!/bin/sh\ncase \"$1\" in\n"
         "  --version) cat '${base}.version' ;;\n"
         "  *) cat '${base}.help' ;;\n"
         "esac\n")
    file(CHMOD "${base}.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--source=${SOURCE}"
                            "--manual=${MANUAL}" "--name=${summary}" "--include=${base}.h2m"
                            "--output=${base}.1" "${base}.sh"
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "help2man failed for ${page}")
    endif()
    file(REMOVE "${base}.1.gz")
    execute_process(COMMAND ${GZIP} -9 -n "${base}.1" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip failed for ${page}.1")
    endif()
    file(REMOVE "${base}.help" "${base}.version" "${base}.h2m" "${base}.sh")
endfunction()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(MANUAL "KELDRAVOST Manual")

run_program(version_line --version)
string(REGEX MATCH "[0-9][0-9.]*" VERSION "${version_line}")
run_program(main_help --help)

# The commands: the "Commands:" block of the program's help, "  name   what it does".
string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" commands_block "${main_help}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*  +[^\n]*" command_lines "${commands_block}")
set(commands "")
foreach(command_line IN LISTS command_lines)
    string(REGEX MATCH "^\n  ([a-z][a-z-]*)  +(.*)$" ignored "${command_line}")
    list(APPEND commands "${CMAKE_MATCH_1}")
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT commands)
    message(FATAL_ERROR "no Commands: block in keldravost --help")
endif()

split_exit_status("${main_help}" main_text main_exit)
set(all_exit ".PP\nEach command ends with one of these codes.\n.SS \"keldravost\"\n${main_exit}")
set(see_also "")
foreach(command IN LISTS commands)
    run_program(command_help ${command} --help)
    split_exit_status("${command_help}" text_${command} exit_${command})
    string(APPEND all_exit ".SS \"keldravost ${command}\"\n${exit_${command}}")
    if(see_also)
        string(APPEND see_also ",\n")
    endif()
    string(APPEND see_also ".BR keldravost\\-${command} (1)")
endforeach()

# "The README" of the helps, where the package puts it.
roff_text(readme_path "${README}")
set(readme_see_also ".PP\nThe README, \\fI${readme_path}\\fR (read it with zless): coil recipes, the \
JSON keys, designing a coil backwards, and the step box's wiring.\n")

set(static_include "")
string(REPLACE "|" ";" include_files "${INCLUDES}")
foreach(include_file IN LISTS include_files)
    file(READ "${include_file}" text)
    string(APPEND static_include "${text}\n")
endforeach()
make_page(keldravost "coil winding machine controller and coil calculator" "${main_text}"
          "${static_include}\n[EXIT STATUS]\n${all_exit}\n[SEE ALSO]\n${see_also}\n${readme_see_also}")
foreach(command IN LISTS commands)
    make_page(keldravost-${command} "${summary_${command}}" "${text_${command}}"
              "[EXIT STATUS]\n${exit_${command}}\n[SEE ALSO]\n.BR keldravost (1)\n${readme_see_also}")
endforeach()
