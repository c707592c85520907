# Writes the table of every schema file of one package, byte for byte, that
# sales/fiscal/PacoteEmbutido.cpp includes: the executable carries the package itself, and a station
# needs no folder of it.
#   cmake -DPASTA=<package folder> -DPACOTE=<its name> -DSAIDA=<file to write> -P EmbutirEsquemas.cmake
file(GLOB _arquivos RELATIVE "${PASTA}" "${PASTA}/*.xsd")
list(SORT _arquivos)
set(_texto "// Generated from the package ${PACOTE} at build time: edit the package's files, not this one.\n")
string(APPEND _texto "constexpr std::string_view kNomePacote = \"${PACOTE}\";\n")
set(_tabela "")
set(_n 0)
foreach(_arquivo IN LISTS _arquivos)
  file(READ "${PASTA}/${_arquivo}" _hex HEX)
  string(LENGTH "${_hex}" _tamanho)
  math(EXPR _tamanho "${_tamanho} / 2")
  # Every byte as a hexadecimal escape: no character of the file can end or change the literal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _escapado "${_hex}")
  string(APPEND _texto "constexpr char kArquivo${_n}[] = \"${_escapado}\";\n")
  string(APPEND _tabela "    {\"${_arquivo}\", {kArquivo${_n}, ${_tamanho}}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
if(_n EQUAL 0)
  message(FATAL_ERROR "no schema file in ${PASTA}")
endif()
string(APPEND _texto "constexpr TArquivoEmbutido kArquivos[] = {\n${_tabela}};\n")
file(WRITE "${SAIDA}" "${_texto}")
