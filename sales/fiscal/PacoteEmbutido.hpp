#pragma once
// The schema package the project carries (sales/fiscal/Schemas/PL_010_V1.30), built into the
// executable by sales/fiscal/EmbutirEsquemas.cmake: a station that holds no package of its own, or
// only older ones, checks its documents against it without any file of it on the machine.
#include <span>
#include <string_view>

namespace vorzo::fiscal {

struct TArquivoEmbutido {
  std::string_view nome;      // "nfe_v4.00.xsd", as in the package's folder
  std::string_view conteudo;  // its bytes
};

// "PL_010_V1.30".
std::string_view NomePacoteEmbutido();
// Every .xsd of the package, by name.
std::span<const TArquivoEmbutido> ArquivosPacoteEmbutido();

}  // namespace vorzo::fiscal
