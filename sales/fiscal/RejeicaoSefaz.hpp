#pragma once
// The tax authority's rejection of a document, with what the user is to do about it.
#include <string>

#include "framework/Erro.hpp"

namespace vorzo {

class TRejeicaoSefazException : public Erro {
 public:
  TRejeicaoSefazException(const std::string& ErrorMessage, const std::string& Xml, const std::string& AcaoRecomendada,
                          const std::string& Produto)
      : Erro(ErrorMessage), Produto(Produto), AcaoRecomendada(AcaoRecomendada), Xml(Xml) {}
  std::string Produto;
  std::string AcaoRecomendada;
  std::string Xml;
};

}  // namespace vorzo
