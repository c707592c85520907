#include "sales/fiscal/RejeicaoSefaz.hpp"

#include <gtest/gtest.h>

namespace vorzo {
namespace {

TEST(AplicacaoRejeicaoSefaz, CadaTextoNoSeuCampo) {
  try {
    throw TRejeicaoSefazException("Rejeição 999", "<xml/>", "Corrigir o NCM", "Gasolina");
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "Rejeição 999");
    const auto* r = dynamic_cast<const TRejeicaoSefazException*>(&e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Xml, "<xml/>");
    EXPECT_EQ(r->AcaoRecomendada, "Corrigir o NCM");
    EXPECT_EQ(r->Produto, "Gasolina");
  }
}

}  // namespace
}  // namespace vorzo
