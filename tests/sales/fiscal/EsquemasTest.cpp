// Which schema package the documents are checked against: the station's packages and the one inside
// the executable, the newest told by what their types hold; and what the start says of it.
#include "sales/fiscal/Esquemas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/Log.hpp"
#include "platform/Caminhos.hpp"
#include "sales/fiscal/WebServicesNfe.hpp"
#include "support/Suporte.hpp"

namespace vorzo::fiscal {
namespace {

namespace fs = std::filesystem;

// The text of a file with its first `trocar` replaced.
void Trocar(const fs::path& arquivo, const std::string& trocar, const std::string& por) {
  std::string texto = teste::LerArquivoInteiro(arquivo);
  const std::size_t p = texto.find(trocar);
  ASSERT_NE(p, std::string::npos) << trocar << " in " << arquivo;
  texto.replace(p, trocar.size(), por);
  teste::GravarArquivo(arquivo, texto);
}

class EsquemasTest : public ::testing::Test {
 protected:
  void TearDown() override { DefinirPastaEsquemas({}); }
};

TEST_F(EsquemasTest, OPacoteMaisNovoVenceOsNomesNaoContam) {
  struct Caso {
    const char* nome;
    std::vector<teste::PacoteNaEstacao> pacotes;
    std::function<void(const fs::path& estacao)> estrago;
    const char* escolhida;  // in the station's folder ("" itself), or nullptr: the carried one
  };
  const auto semCnpjAlfanumerico = [](const fs::path& estacao) {
    Trocar(estacao / "ANTERIOR" / "tiposBasico_v4.00.xsd", "[0-9A-Z]{12}[0-9]{2}", "[0-9]{14}");
  };
  const std::vector<Caso> casos = {
      {"no package of its own", {}, nullptr, nullptr},
      {"the older package flat", {{"PL_009_V4", ""}}, nullptr, nullptr},
      {"the older package flat, the newer beside it",
       {{"PL_009_V4", ""}, {"PL_010_V1.30", "PL_010_V1.30"}},
       nullptr,
       "PL_010_V1.30"},
      {"folder names that say the opposite",
       {{"PL_009_V4", "PL_010_V9.99"}, {"PL_010_V1.30", "ANTIGO"}},
       nullptr,
       "ANTIGO"},
      {"the newer package flat, as new as the carried one", {{"PL_010_V1.30", ""}}, nullptr, ""},
      {"the newer package flat and in a folder", {{"PL_010_V1.30", ""}, {"PL_010_V1.30", "B"}}, nullptr, ""},
      {"a reform package without the alphanumeric CNPJ", {{"PL_010_V1.30", "ANTERIOR"}}, semCnpjAlfanumerico,
       nullptr},
      {"a newer package missing a file it includes",
       {{"PL_010_V1.30", "INCOMPLETO"}},
       [](const fs::path& estacao) { fs::remove(estacao / "INCOMPLETO" / "DFeTiposBasicos_v1.00.xsd"); },
       nullptr},
      // Passes for as new as the carried one by its types, yet refuses every classified document.
      {"an earlier revision of the same layout, without vItem",
       {{"PL_010_V1.30", "ANTERIOR"}},
       [](const fs::path& estacao) {
         Trocar(estacao / "ANTERIOR" / "leiauteNFe_v4.00.xsd", "<xs:element name=\"vItem\"",
                "<xs:element name=\"vItemAntigo\"");
       },
       nullptr},
      {"a package declaring more than the carried one, flat",
       {{"PL_010_V1.30", ""}},
       [](const fs::path& estacao) {
         Trocar(estacao / "leiauteNFe_v4.00.xsd", "<xs:element name=\"vItem\"",
                "<xs:element name=\"vNovo\" type=\"TDec_1302\" minOccurs=\"0\"/><xs:element name=\"vItem\"");
       },
       ""},
      {"a newer package without the lot's schema",
       {{"PL_010_V1.30", "SEMLOTE"}},
       [](const fs::path& estacao) { fs::remove(estacao / "SEMLOTE" / "enviNFe_v4.00.xsd"); },
       nullptr},
      {"a newer package without the lot answer's schema",
       {{"PL_010_V1.30", "SEMRETORNO"}},
       [](const fs::path& estacao) { fs::remove(estacao / "SEMRETORNO" / "retEnviNFe_v4.00.xsd"); },
       nullptr},
      {"a newer package without the consultation's schema, beside a whole one",
       {{"PL_010_V1.30", "A"}, {"PL_010_V1.30", "B"}},
       [](const fs::path& estacao) { fs::remove(estacao / "A" / "retConsSitNFe_v4.00.xsd"); },
       "B"},
      {"a newer package whose schema does not parse",
       {{"PL_010_V1.30", "QUEBRADO"}},
       [](const fs::path& estacao) {
         Trocar(estacao / "QUEBRADO" / "nfe_v4.00.xsd", "<xs:element name=\"NFe\"",
                "<xs:element name=\"Quebrado\" type=\"TipoQueNaoExiste\"/><xs:element name=\"NFe\"");
       },
       nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A root of its own per case: the packages read are kept by folder for the process's life.
    teste::RaizTemporaria raiz;
    const fs::path estacao = raiz.caminho() / "Schemas";
    teste::GravarPacotesNaEstacao(estacao, c.pacotes);
    if (c.estrago) c.estrago(estacao);
    // As a new process would: the choice is made once.
    DefinirPastaEsquemas({});
    const fs::path esperada = c.escolhida ? estacao / c.escolhida : PastaEsquemasRepositorio();
    EXPECT_EQ(PastaEsquemas().lexically_normal(), esperada.lexically_normal());
  }
}

// The package is chosen once per process: one put in the station's folder while the service runs
// is not the one documents are checked against (the start's line would not name it) until the
// next start.
TEST_F(EsquemasTest, OPacoteEscolhidoValeAteOReinicio) {
  teste::RaizTemporaria raiz;
  const fs::path estacao = raiz.caminho() / "Schemas";
  DefinirPastaEsquemas({});
  AnunciarPacoteEsquemas();
  ASSERT_EQ(PastaEsquemas(), PastaEsquemasRepositorio());
  // As new as the carried one: a new process would take the station's.
  teste::GravarPacotesNaEstacao(estacao, {{"PL_010_V1.30", ""}});
  EXPECT_EQ(PastaEsquemas(), PastaEsquemasRepositorio());
  const std::string log = teste::LerLog();
  EXPECT_EQ(teste::Vezes(log, "pacote de esquemas em uso: PL_010_V1.30, embutido no executavel"), 1u) << log;
  EXPECT_EQ(teste::Vezes(log, "pacote de esquemas em uso"), 1u) << log;

  DefinirPastaEsquemas({});
  EXPECT_EQ(PastaEsquemas().lexically_normal(), (estacao / "").lexically_normal());
}

// What the sending reads is what a package must hold: each schema of the authorisation, of the
// receipt's consultation and of the consultation by key.
TEST_F(EsquemasTest, OEnvioLeSoOsEsquemasConferidos) {
  const std::vector<std::string>& conferidos = EsquemasDoEnvio();
  const auto conferido = [&](const std::string& arquivo) {
    return std::find(conferidos.begin(), conferidos.end(), arquivo) != conferidos.end();
  };
  EXPECT_TRUE(conferido("nfe_v4.00.xsd"));
  for (const ServicoWebNfe s : {ServicoWebNfe::Autorizacao, ServicoWebNfe::RetAutorizacao,
                                ServicoWebNfe::ConsultaProtocolo}) {
    const TDescricaoServicoNfe& d = DescricaoServico(s);
    SCOPED_TRACE(d.nome);
    EXPECT_TRUE(conferido(d.esquemaMensagem));
    EXPECT_TRUE(conferido(d.esquemaResposta));
  }
  EXPECT_NO_THROW(ConferirEsquemasDoEnvio(PastaEsquemasRepositorio()));
}

// The start's line: the package in use, by the station's folder or by the carried package's name;
// when nothing can be used, an error line that the start's mirror (its standard error) hears too.
TEST_F(EsquemasTest, AInicializacaoDizOPacoteOuQueNaoHaNenhum) {
  struct Caso {
    const char* nome;
    const char* pacote;  // put flat in the station's folder; nullptr: none
    bool vazia;          // the folder in use set to an empty one
    std::string linha;   // in the log; the station's folder is appended when empty
    bool espelhada;
  };
  const std::vector<Caso> casos = {
      {"the carried package", nullptr, false, "NFC-e - pacote de esquemas em uso: PL_010_V1.30, embutido no executavel",
       false},
      {"a package of the station", "PL_010_V1.30", false, "", false},
      {"no package that can be used", nullptr, true,
       "ERRO->NFC-e - nenhum pacote de esquemas utilizavel (Arquivo de esquema nao encontrado: ", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::RaizTemporaria raiz;
    const fs::path estacao = raiz.caminho() / "Schemas";
    if (c.pacote) teste::GravarPacotesNaEstacao(estacao, {{c.pacote, ""}});
    if (c.vazia) DefinirPastaEsquemas(raiz.caminho() / "vazia");
    std::vector<std::string> ouvidas;
    DefinirEspelhoLog([&](const std::string& linha) { ouvidas.push_back(linha); });
    AnunciarPacoteEsquemas();
    DefinirEspelhoLog({});
    DefinirPastaEsquemas({});
    const std::string linha = c.linha.empty() ? "NFC-e - pacote de esquemas em uso: " + estacao.string() : c.linha;
    const std::string log = teste::LerLog();
    EXPECT_EQ(teste::Vezes(log, linha), 1u) << log;
    if (c.espelhada) {
      ASSERT_EQ(ouvidas.size(), 1u);
      EXPECT_EQ(ouvidas[0].rfind("ERRO->NFC-e - nenhum pacote de esquemas utilizável (", 0), 0u) << ouvidas[0];
      EXPECT_NE(ouvidas[0].find("nenhuma NFC-e pode ser conferida nem enviada"), std::string::npos) << ouvidas[0];
    } else {
      EXPECT_TRUE(ouvidas.empty()) << ouvidas.front();
    }
  }
}

}  // namespace
}  // namespace vorzo::fiscal
