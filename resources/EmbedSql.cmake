# Writes the given SQL files into one C++ source: resources/Name.sql becomes
# `extern const std::string_view g_NameSql`, declared in resources/EmbeddedSql.h.
# Called as: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.sql|b.sql> -P EmbedSql.cmake
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(text "// Generated from resources/*.sql by resources/EmbedSql.cmake; do not edit.\n")
string(APPEND text "#include \"resources/EmbeddedSql.h\"\n\n")
foreach(input IN LISTS INPUTS)
  get_filename_component(name ${input} NAME_WE)
  file(READ ${input} sql)
  string(FIND "${sql}" ")sql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter )sql\"")
  endif()
  string(APPEND text "extern const std::string_view g_${name}Sql = R\"sql(${sql})sql\";\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
