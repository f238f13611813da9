# Writes the shell completions and man pages of the quorel tool into OUT, from the tool itself:
#   cmake -DQUOREL=<tool> -DOUT=<folder> -DVERSION=<x.y.z> [-DHELP2MAN=<help2man>] -DINCLUDE=<h2m file>
#         -P generate_docs.cmake
# OUT/bash/quorel, OUT/zsh/_quorel, OUT/fish/quorel.fish, OUT/man/quorel-config.5 (the configuration
# reference), OUT/man/quorel-links.7 (the link commands,
# written by the tool as roff); with help2man also OUT/man/quorel.1 and one OUT/man/quorel-AREA.1 per
# area (its help and that of each verb).
foreach(shell IN ITEMS bash zsh fish)
  set(name quorel)
  if(shell STREQUAL "zsh")
    set(name _quorel)
  elseif(shell STREQUAL "fish")
    set(name quorel.fish)
  endif()
  file(MAKE_DIRECTORY ${OUT}/${shell})
  execute_process(COMMAND ${QUOREL} completion ${shell} OUTPUT_FILE ${OUT}/${shell}/${name} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "quorel completion ${shell} failed")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT}/man)
file(MAKE_DIRECTORY ${OUT}/man)
execute_process(COMMAND ${QUOREL} __manual --links OUTPUT_FILE ${OUT}/man/quorel-links.7 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "quorel __manual --links failed")
endif()
execute_process(COMMAND ${QUOREL} config reference --man OUTPUT_FILE ${OUT}/man/quorel-config.5 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "quorel config reference --man failed")
endif()
if(NOT HELP2MAN)
  message(STATUS "help2man not found: no man pages")
  return()
endif()
execute_process(COMMAND ${QUOREL} __manual OUTPUT_VARIABLE areas RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "quorel __manual failed")
endif()
string(REPLACE "\n" ";" areas "${areas}")
set(see_also "")
foreach(line IN LISTS areas)
  if(line STREQUAL "")
    continue()
  endif()
  string(FIND "${line}" "\t" tab)
  string(SUBSTRING "${line}" 0 ${tab} area)
  math(EXPR start "${tab} + 1")
  string(SUBSTRING "${line}" ${start} -1 description)
  string(TOLOWER "${description}" description)
  execute_process(COMMAND ${QUOREL} __manual ${area} OUTPUT_FILE ${OUT}/man/quorel-${area}.txt)
  # help2man runs "PROGRAM HELP-OPTION": here cat of the text the tool wrote.
  execute_process(COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 "--name=${description}"
                          "--version-string=quorel-${area} ${VERSION}" --help-option=${OUT}/man/quorel-${area}.txt
                          --output=${OUT}/man/quorel-${area}.1 cat
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "help2man failed for quorel ${area}")
  endif()
  file(REMOVE ${OUT}/man/quorel-${area}.txt)
  string(APPEND see_also ".BR quorel-${area} (1)\n")
endforeach()
string(APPEND see_also ".BR quorel-links (7)\n")
file(READ ${INCLUDE} include)
file(WRITE ${OUT}/man/quorel.h2m "${include}\n[SEE ALSO]\n${see_also}")
execute_process(COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1
                        "--name=the per-application mixer's core and desktop widget from the command line"
                        --include=${OUT}/man/quorel.h2m --output=${OUT}/man/quorel.1 ${QUOREL}
                RESULT_VARIABLE failed)
file(REMOVE ${OUT}/man/quorel.h2m)
if(failed)
  message(FATAL_ERROR "help2man failed for quorel")
endif()
