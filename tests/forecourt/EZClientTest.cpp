// The EZForecourt client library wrapper against the stand-in library in its four builds. The log
// drops accents, so its lines are compared without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "forecourt/drivers/BibliotecasFornecedores.hpp"
#include "forecourt/drivers/EZClient.hpp"
#include "framework/Log.hpp"
#include "platform/TextoCom.hpp"
#include "SubstitutoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo::equipamento {
namespace {

namespace fs = std::filesystem;

const char* const kOpcionais[] = {"GetGradePropertiesEx", "SetCardClientPropertiesEx", "SetCardClientPropertiesEx2",
                                  "DeleteCardClient",     "GetDeliverySummaryEx2",     "SetDeliveryPropertiesEx3",
                                  "GetHoseSummaryEx",     "GetNextPumpEventEx2",       "GetPumpStatusEx",
                                  "SetHosePricesEx",      "GetHosePricesEx"};

// The optional pointers by name, as the wrapper holds them.
std::vector<std::pair<std::string, const void*>> Opcionais(const TEZClient& c) {
  return {{"GetGradePropertiesEx", reinterpret_cast<const void*>(c.GetGradePropertiesEx)},
          {"SetCardClientPropertiesEx", reinterpret_cast<const void*>(c.SetCardClientPropertiesEx)},
          {"SetCardClientPropertiesEx2", reinterpret_cast<const void*>(c.SetCardClientPropertiesEx2)},
          {"DeleteCardClient", reinterpret_cast<const void*>(c.DeleteCardClient)},
          {"GetDeliverySummaryEx2", reinterpret_cast<const void*>(c.GetDeliverySummaryEx2)},
          {"SetDeliveryPropertiesEx3", reinterpret_cast<const void*>(c.SetDeliveryPropertiesEx3)},
          {"GetHoseSummaryEx", reinterpret_cast<const void*>(c.GetHoseSummaryEx)},
          {"GetNextPumpEventEx2", reinterpret_cast<const void*>(c.GetNextPumpEventEx2)},
          {"GetPumpStatusEx", reinterpret_cast<const void*>(c.GetPumpStatusEx)},
          {"SetHosePricesEx", reinterpret_cast<const void*>(c.SetHosePricesEx)},
          {"GetHosePricesEx", reinterpret_cast<const void*>(c.GetHosePricesEx)}};
}

class EZClientTest : public ::testing::Test {
 protected:
  void SetUp() override { RedefinirEstadoLog(); }
  void TearDown() override { RedefinirEstadoLog(); }

  // The log from the wrapper's first line on.
  static std::vector<std::string> LinhasDoLoad() {
    std::vector<std::string> linhas;
    bool dentro = false;
    for (const std::string& l : teste::LinhasDoTexto(teste::LerLog())) {
      // Each line without its time stamp (23 characters and a blank).
      const std::string texto = l.size() > 24 ? l.substr(24) : std::string();
      if (texto == "LoadDll") dentro = true;
      if (dentro) linhas.push_back(texto);
    }
    return linhas;
  }

  teste::RaizTemporaria raiz_;
};

TEST_F(EZClientTest, BibliotecaInteiraCarregaLogaAVersaoELiberaCadaTextoUmaVez) {
  teste::Substituto sub(VORZO_SUBSTITUTO_EZ);
  const uint64_t entreguesAntes = sub.Controle<uint64_t()>("sub_ez_textos_entregues")();
  const uint64_t liberadosAntes = plataforma::TextosComLiberados();
  sub.Reiniciar();
  sub.Controle<void(const char*, const char*)>("sub_ez_definir_versoes")("EZClient 2.5.1", nullptr);

  TEZClient cliente("", VORZO_SUBSTITUTO_EZ);
  ASSERT_TRUE(cliente.IsLoaded());
  EXPECT_EQ(sub.ArgumentosDe("DllVersion").size(), 1u);
  EXPECT_FALSE(teste::LinhasDoLog("Versao da biblioteca: EZClient 2.5.1").empty());
  for (const auto& [nome, ponteiro] : Opcionais(cliente)) EXPECT_NE(ponteiro, nullptr) << nome;
  EXPECT_NE(cliente.ClientLogonEx, nullptr);
  EXPECT_NE(cliente.SetHosePropertiesEx2, nullptr);

  const uint64_t entregues = sub.Controle<uint64_t()>("sub_ez_textos_entregues")() - entreguesAntes;
  EXPECT_EQ(entregues, 1u);
  EXPECT_EQ(plataforma::TextosComLiberados() - liberadosAntes, entregues);

  // Every name, mandatory and optional, was logged before its lookup, in the list's order.
  const std::vector<std::string> linhas = LinhasDoLoad();
  const auto opcional = std::find(linhas.begin(), linhas.end(), "GetGradePropertiesEx");
  ASSERT_NE(opcional, linhas.end());
  EXPECT_EQ(std::vector<std::string>(opcional, linhas.end()),
            std::vector<std::string>(std::begin(kOpcionais), std::end(kOpcionais)));
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "DllVersion"), 1);
}

TEST_F(EZClientTest, SemGetHosePricesExCarregaComEssaEntradaNula) {
  TEZClient cliente(VORZO_SUBSTITUTO_EZ_SEM_HOSEPRICESEX, "");
  ASSERT_TRUE(cliente.IsLoaded());
  for (const auto& [nome, ponteiro] : Opcionais(cliente)) {
    if (nome == "GetHosePricesEx")
      EXPECT_EQ(ponteiro, nullptr);
    else
      EXPECT_NE(ponteiro, nullptr) << nome;
  }
  EXPECT_EQ(LinhasDoLoad().back(), "GetHosePricesEx");
}

TEST_F(EZClientTest, SemNenhumaOpcionalCarregaComAsOnzeNulas) {
  TEZClient cliente("", VORZO_SUBSTITUTO_EZ_SEM_OPCIONAIS);
  ASSERT_TRUE(cliente.IsLoaded());
  for (const auto& [nome, ponteiro] : Opcionais(cliente)) EXPECT_EQ(ponteiro, nullptr) << nome;
  EXPECT_NE(cliente.SetHosePropertiesEx2, nullptr);
}

TEST_F(EZClientTest, SemClientLogonExFalhaComEsseNomeComoUltimaLinha) {
  TEZClient cliente("", VORZO_SUBSTITUTO_EZ_SEM_LOGONEX);
  EXPECT_FALSE(cliente.IsLoaded());
  const std::vector<std::string> linhas = LinhasDoLoad();
  ASSERT_GE(linhas.size(), 2u);
  // The load's last line is the name it did not find; the failure's error line follows it.
  EXPECT_EQ(linhas[linhas.size() - 2], "ClientLogonEx");
  EXPECT_EQ(linhas.back(), "ERRO->Erro carregando EZClient.dll");
  // What was resolved before stays set; nothing after it was looked up.
  EXPECT_NE(cliente.DllVersion, nullptr);
  EXPECT_NE(cliente.ClientLogon, nullptr);
  EXPECT_EQ(cliente.ClientLogoff, nullptr);
  EXPECT_EQ(cliente.GetHosePricesEx, nullptr);
}

TEST_F(EZClientTest, SemBibliotecaEmNenhumCaminhoFalhaComAsLinhasDosDois) {
  const fs::path ausente1 = raiz_.caminho() / "EZForecourt" / "EZClient.so";
  const fs::path ausente2 = raiz_.caminho() / "INTERFACE" / "EZClient.so";
  TEZClient cliente(ausente1, ausente2);
  EXPECT_FALSE(cliente.IsLoaded());
  const std::vector<std::string> linhas = LinhasDoLoad();
  const std::vector<std::string> esperadas = {"Caminho 1:" + ausente1.string(),
                                              "Nao foi possivel carregar no caminho 1",
                                              "Caminho 2:" + ausente2.string(),
                                              "Nao foi possivel carregar no caminho 2",
                                              "ERRO->Erro carregando EZClient.dll"};
  std::vector<std::string> vistas;
  for (const std::string& l : linhas)
    if (std::find(esperadas.begin(), esperadas.end(), l) != esperadas.end()) vistas.push_back(l);
  EXPECT_EQ(vistas, esperadas);
  EXPECT_EQ(cliente.DllVersion, nullptr);
}

TEST_F(EZClientTest, OsCaminhosVemDaSecaoAutomacao) {
  {
    teste::RaizComBibliotecas raiz(std::map<std::string, std::string>{{"BIBLIOTECA_EZCLIENT_2", VORZO_SUBSTITUTO_EZ}});
    EXPECT_EQ(CaminhoBibliotecaFornecedor(kBibliotecaEzclient1, ""), fs::path());
    EXPECT_EQ(CaminhoBibliotecaFornecedor(kBibliotecaEzclient2, "EZClient.so"), fs::path(VORZO_SUBSTITUTO_EZ));
    EXPECT_EQ(CaminhoBibliotecaFornecedor(kBibliotecaCtech, "ControlTech32.so"),
              raiz.caminho() / "INTERFACE" / "ControlTech32.so");
    TEZClient cliente;
    EXPECT_TRUE(cliente.IsLoaded());
  }
}

}  // namespace
}  // namespace vorzo::equipamento
