# reraz_embed_files(<output.cpp> <glob> <script>): a build rule that writes the files matching <glob>
# into <output.cpp> with the -P script <script> (EmbedSql.cmake or EmbedDialogTemplates.cmake, beside
# this file), rerun whenever one of them changes. Used by the main build and by the fuzzers' sub-build.
function(reraz_embed_files output pattern script)
  get_filename_component(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script} ABSOLUTE)
  file(GLOB inputs CONFIGURE_DEPENDS ${pattern})
  string(REPLACE ";" "|" input_list "${inputs}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DINPUTS=${input_list}" -P ${script}
    DEPENDS ${inputs} ${script}
    COMMENT "Embedding ${pattern}"
    VERBATIM)
endfunction()
