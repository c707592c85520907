#pragma once
// Shared by the receipt tests: a signed NFC-e of the hand-filled document, and the nfeProc the
// authority's answer would make of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sales/fiscal/ComponenteNfce.hpp"
#include "support/Suporte.hpp"

namespace vorzo::teste {

struct ProtocoloTeste {
  std::string nProt = "135260000012345";
  std::string dhRecbto = "2026-03-14T10:21:07-03:00";
  int cStat = 100;
  std::string xMotivo = "Autorizado o uso da NF-e";
};

// The NFe inside an nfeProc with a protNFe for its key and digest.
std::string NfeProc(const fiscal::TComponenteNfce& c, const ProtocoloTeste& p = {});

// The document signed with the test certificate, with its QR group.
fiscal::TComponenteNfce Assinar(const fiscal::TDocumentoNfce& d);

// While it lives: local time of São Paulo and the test addresses file in `pasta`.
class AmbienteRecibo {
 public:
  explicit AmbienteRecibo(const std::filesystem::path& pasta);
  ~AmbienteRecibo();
  AmbienteRecibo(const AmbienteRecibo&) = delete;
  AmbienteRecibo& operator=(const AmbienteRecibo&) = delete;

 private:
  FusoHorario fuso_;
};

// Local time of São Paulo, the test addresses and the schema folder for each test.
class ImpressaoNfceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fiscal::TComponenteNfce Assinado(const fiscal::TDocumentoNfce& d) { return Assinar(d); }

  PastaTemporaria pasta_;

 private:
  std::optional<AmbienteRecibo> ambiente_;
};

}  // namespace vorzo::teste
