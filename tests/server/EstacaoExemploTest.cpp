// The sample station of the local run (db/exemplo/) on the full station schema, its open
// fuelings added and sealed the way `tools/run --exemplo` adds them, and one sale of each kind the
// README shows made on it: if the sample or the schema drifts from what a sale needs, this fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "server/RegistroEntidades.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"
#include "support/TesteEntidades.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "tk-estacao-exemplo";
// A constant of the form tools/run draws: 52 letters or digits.
constexpr const char* kChave = "q8Wm3Zr6Tn1Yb4Hc7Kd0Lf5Gs2Jv9Xp3Qa6Re1Ut4Io7Pe0Sw8Dy";

fs::path Ajudante(const std::string& nome) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  return exe.parent_path() / "helpers" / nome;
}

class EstacaoExemplo : public teste::TesteEntidadeComBanco {
 protected:
  void SetUp() override {
    TesteEntidadeComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarTodasEntidades();
    Banco().Executar(GerarDdlEstacao(DescricoesRegistradas()));
    Banco().Executar(teste::LerArquivoInteiro(PastaDb() / "exemplo" / "estacao.sql"));

    // The settings as tools/run writes them: database, token, integrity constant; Pdv.ini names
    // POS "001".
    TParametrosConexao p = Parametros();
    p.esquema.clear();
    fs::create_directories(raiz_.caminho() / "Conf");
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini",
                         teste::TextoIniServidor(p, std::string(kToken)) + "CHAVE_INTEGRIDADE=" + kChave + "\r\n");
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Pdv.ini", "[CONFIGURA\xC7\xC3O]\r\nPDV=1\r\n");
    fs::create_directories(pasta_ / "Services");
    plataforma::DefinirCaminhoExecutavel(pasta_ / "Services" / "ZelvanoVorzo");
    DefinirPassoGerenciamento({});
    DefinirConectorBanco([this](const TParametrosConexao&, int id) { return TConexao::Conectar(Parametros(), id); });
  }
  void TearDown() override {
    DefinirConectorBanco({});
    DefinirPassoGerenciamento({});
    plataforma::DefinirCaminhoExecutavel({});
    TesteEntidadeComBanco::TearDown();
  }

  // vorzo_esquema --abastecimentos N as tools/run runs it: its exit code and the (id, controller
  // record) pairs it printed.
  std::pair<int, std::vector<std::pair<int, int>>> Abastecimentos(int quantos) {
    teste::Processo processo({Ajudante("vorzo_esquema").string(), "--abastecimentos", std::to_string(quantos)},
                             {"MIRTELO_ROOT=" + raiz_.caminho().string(),
                              "PGOPTIONS=-c search_path=" + Esquema() + ",public"},
                             pasta_ / "abastecimentos.txt");
    EXPECT_TRUE(processo.Esperar(std::chrono::seconds(60)));
    std::istringstream saida(teste::LerArquivoInteiro(pasta_ / "abastecimentos.txt"));
    std::vector<std::pair<int, int>> lista;
    for (int id = 0, registro = 0; saida >> id >> registro;) lista.emplace_back(id, registro);
    return {processo.Codigo(), lista};
  }

  std::string Campo(const std::string& sql) {
    const TResultado r = Banco().Executar(sql);
    return r.Linhas() == 0 || r.Nulo(0, 0) ? "null" : std::string(r.Texto(0, 0));
  }

  std::string Chamar(const std::string& funcao, const std::string& pacote) {
    TVorzoBusiness negocio;
    return negocio.ExecutaFuncao(funcao, pacote, kToken);
  }

  teste::PastaTemporaria pasta_;
};

TEST_F(EstacaoExemplo, VendeUmaVendaCompletaEUmaVendaEmNotas) {
  auto [codigo, abastecimentos] = Abastecimentos(3);
  ASSERT_EQ(codigo, 0) << teste::LerArquivoInteiro(pasta_ / "abastecimentos.txt");
  ASSERT_EQ(abastecimentos.size(), 3u);
  // Run again it only tops up what is missing.
  auto [outraVez, nenhum] = Abastecimentos(3);
  EXPECT_EQ(outraVez, 0);
  EXPECT_TRUE(nenhum.empty());
  EXPECT_EQ(Campo("SELECT count(*) FROM abastecimentos a JOIN cripto c ON c.cri_id_registro = a.controle "
                  "WHERE c.cri_ds_md5 = md5(CAST(json_strip_nulls(to_json(a)) AS text) || '" + std::string(kChave) + "')"),
            "3")
      << "every sample fueling sealed with the settings file's constant";

  // The README's two sales: the first fueling by its controller record with two waters, paid in
  // cash, to the final consumer; the second on the customer's notes.
  const auto [primeiro, registroPrimeiro] = abastecimentos[0];
  const int segundo = abastecimentos[1].first;
  EXPECT_EQ(Campo("SELECT total FROM abastecimentos WHERE controle = " + std::to_string(primeiro)), "125.8");
  const std::string completa =
      Chamar("GERAR_VENDA_COMPLETA", R"({"CPF_FUNCIONARIO":"529.982.247-25","IMPRIMIR":false,"ABASTECIMENTOS":[{"CODIGO":)" +
                                         std::to_string(registroPrimeiro) +
                                         R"(}],"PRODUTOS":[{"CODIGO":20,"QUANTIDADE":2,"VALOR_UNITARIO":3.5}],)"
                                         R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":132.80}]})");
  const std::string vendaCompleta = Campo("SELECT codi FROM pedido");
  EXPECT_EQ(completa, "{\"RET\": 0, \"OBJ\": {\"id_venda\":\"" + vendaCompleta + "\"}}");

  EXPECT_EQ(Chamar("GERAR_VENDA", R"({"ABT_CD_ABASTECIMENTO":)" + std::to_string(segundo) +
                                      R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N","PLACA":"ABC1D23","KM":"12345"})"),
            R"({"RET":0})");

  // Two SAT sales of POS "001": the consumer's in cash, the customer's on the note term; both
  // fuelings sold by this POS, the third still open.
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', clie, formapg, valortotal, ven_ds_modelo, pdv), ' ' ORDER BY codi) "
                  "FROM pedido"),
            "00001|001|132.8|59|001 00002|005|157.25|59|001");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', controle, imprimiu, tipo), ' ' ORDER BY controle) "
                  "FROM abastecimentos"),
            std::to_string(primeiro) + "|S|1 " + std::to_string(segundo) + "|S|1 " +
                std::to_string(abastecimentos[2].first));

  // README's preset on the sample, which has no forecourt controller.
  EXPECT_EQ(Chamar("PRESET_BOMBA", R"({"BICO":"01","FUNCIONARIO":"ANA","VOLUME":10})"),
            R"({"RET":1,"MEN":"BICO não encontrado."})");
}

}  // namespace
}  // namespace vorzo
