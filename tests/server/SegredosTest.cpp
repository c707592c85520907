// No secret in what the service writes: one run of the real executable (a copy of its own under a
// temporary root, so that its restart policy touches nothing but it) with the management step on,
// every operation of the dispatcher called, failing calls included, a sale with its NFC-e, a pump
// preset, the device report and the update check against loopback fakes; then every file under
// the run's folders (zip archives opened), every table of the station's schema, every answer and
// what the service sent to the fakes are searched for each configured secret, as written and
// JSON-escaped. Only the places where the test configured a secret are left out.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forecourt/Concentrador.hpp"
#include "framework/Base64.hpp"
#include "records/Cliente.hpp"
#include "support/ChamadaSoap.hpp"
#include "support/ConcentradorSimulado.hpp"
#include "support/EsquemaTeste.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/NuvemFalsa.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/ServicoVendasTeste.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
namespace e = teste::estacao;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* kCpfVendedor = "529.982.247-25";
constexpr const char* kCnpjCliente = "11.444.777/0001-61";
// The employee's password carries a quote, so that its JSON-escaped form differs from it.
constexpr const char* kSenhaFuncionario = "Senha\"Ana-SEGREDO-7731";
constexpr const char* kCofreFuncionario = "COFRE-SEGREDO-4410";
constexpr const char* kSenhaBanco = "PG-SEGREDO-3391";
constexpr const char* kCsrt = teste::kCsrtVendas;
constexpr const char* kRefreshNuvem = "RT-SEGREDO-NUVEM-5150";
constexpr const char* kAccessNuvem = "AT-SEGREDO-NUVEM-6160";
constexpr const char* kRotaDispositivo = "/MIRTELO_PDV/REGISTRO_SISTEMA_DISPOSITIVO";
constexpr const char* kTag = "TAGFRENTISTA0001";
// The queued writer's rotation size (the writer's default; no setting changes it).
constexpr std::size_t kLimiteLog = 10485760;
// Room left in the filled log for the service's first lines: less than a run writes.
constexpr std::size_t kFolgaLog = 64 * 1024;

using teste::Contem;

// ---- The scanner ----

struct Segredo {
  std::string nome;
  std::string valor;
};

struct Achado {
  std::string onde;
  std::size_t posicao;
  std::string segredo;
  std::string contexto;
};

// A secret in one of the ways text may carry it.
struct Forma {
  std::string nome;
  std::string texto;
};

// Each secret as written and as a JSON string carries it (quotes, backslashes, controls escaped):
// what the scanners look for, built once for a whole scan.
std::vector<Forma> Formas(const std::vector<Segredo>& segredos) {
  std::vector<Forma> formas;
  for (const Segredo& s : segredos) {
    formas.push_back({s.nome, s.valor});
    const std::string escapado = json(s.valor).dump();
    const std::string miolo = escapado.substr(1, escapado.size() - 2);
    if (miolo != s.valor) formas.push_back({s.nome + " (JSON)", miolo});
  }
  return formas;
}

void Procurar(const std::string& onde, std::string_view dados, const std::vector<Forma>& formas,
              std::vector<Achado>& achados) {
  for (const auto& [nome, forma] : formas) {
    for (std::size_t p = dados.find(forma); p != std::string_view::npos; p = dados.find(forma, p + 1)) {
      const std::size_t inicio = p < 40 ? 0 : p - 40;
      std::string contexto(dados.substr(inicio, forma.size() + 80));
      for (char& c : contexto)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
      achados.push_back({onde, p, nome, contexto});
    }
  }
}

// Every entry of a zip archive, searched as "archive!entry"; an archive that does not open is a hit
// of its own (what it holds cannot be vouched for).
void ProcurarZip(const fs::path& arquivo, const std::vector<Forma>& formas, std::vector<Achado>& achados,
                 int* entradas = nullptr) {
  int erro = 0;
  zip_t* zip = zip_open(arquivo.c_str(), ZIP_RDONLY, &erro);
  if (!zip) {
    achados.push_back({arquivo.string(), 0, "(arquivo zip ilegível)", ""});
    return;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_file_t* f = zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) == 0
                        ? zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)
                        : nullptr;
    std::string conteudo(f ? st.size : 0, '\0');
    const zip_int64_t lidos = f ? zip_fread(f, conteudo.data(), conteudo.size()) : -1;
    if (f) zip_fclose(f);
    const std::string onde = arquivo.string() + "!" + (f ? st.name : std::to_string(i));
    if (lidos != static_cast<zip_int64_t>(conteudo.size()) || !f) {
      achados.push_back({onde, 0, "(entrada zip ilegível)", ""});
      continue;
    }
    if (entradas) ++*entradas;
    Procurar(onde, conteudo, formas, achados);
  }
  zip_close(zip);
}

// Every regular file under the folder, recursively, but the excluded ones; the files read.
std::vector<fs::path> ProcurarArvore(const fs::path& raiz, const std::vector<fs::path>& excluidos,
                                     const std::vector<Forma>& formas, std::vector<Achado>& achados) {
  std::vector<fs::path> lidos;
  for (const fs::directory_entry& entrada : fs::recursive_directory_iterator(raiz)) {
    if (!entrada.is_regular_file()) continue;
    bool excluido = false;
    for (const fs::path& x : excluidos) excluido = excluido || fs::equivalent(entrada.path(), x);
    if (excluido) continue;
    lidos.push_back(entrada.path());
    if (entrada.path().extension() == ".zip") {
      ProcurarZip(entrada.path(), formas, achados);
    } else {
      Procurar(entrada.path().string(), teste::LerArquivoInteiro(entrada.path()), formas, achados);
    }
  }
  return lidos;
}

std::string Relatorio(const std::vector<Achado>& achados) {
  std::string r;
  for (const Achado& a : achados)
    r += "\n  " + a.segredo + " em " + a.onde + " @" + std::to_string(a.posicao) + ": ..." + a.contexto + "...";
  return r;
}

std::string TokenSecreto() { return teste::TokenAleatorio("tk-SEGREDO-acesso-"); }

// The station of the sale road behind the running service, with its secrets configured where a
// station configures them: the token and the integrity constant in the server's INI, the
// certificate's password and the CSRT in the company row, the CSC in the POS settings, the
// password and safe code in the employee's row.
class Segredos : public teste::TesteServicoVendas {
 protected:
  void SetUp() override {
    token_ = TokenSecreto();
    TesteServicoVendas::SetUp();
    if (IsSkipped()) return;

    CriarTabelas(Banco(), {&DescricaoDe<TConcentrador>(), &DescricaoDe<TPrecoEspecial>()});
    for (const char* tabela : {"sistema_exception", "sistema_versao"}) Sql(OverlayDe(tabela));
    Banco().ExecutarComParametros("UPDATE funcionarios SET cpf = $1, senha = $2, fun_ds_ref_cofre = $3 WHERE matr = '0001'",
                                  {kCpfVendedor, kSenhaFuncionario, kCofreFuncionario});

    // The preset's controller at the simulator, answering the preset's two frames.
    e::ConcentradorDoPreset(Banco(), sim_.PortaPrincipal(), sim_.PortaAuxiliar(), kTag);
    sim_.Responder(e::QuadroPreset("0000000000000042", false, "002050"), teste::RespostaSimulada::Imediata("(F0A)"));
    sim_.Responder(e::QuadroPreset(kTag, true, "002050"), teste::RespostaSimulada::Imediata("(F0A)"));

    // A published mandatory version: the update check downloads from the fake (which has nothing).
    // (The program's internal name, whatever its file is called.)
    Sql("INSERT INTO sistema_versao (siv_ds_referencia, siv_ds_versao, siv_ds_link, siv_bl_obrigatoria) VALUES "
        "('ZelvanoVorzo', '99.01.0.1', '" + atualizacao_.Endereco() + "ZelvanoVorzo', true)");

    // The maker's cloud: the POS token with its refresh token, an access token, the device's id.
    const json tokenPdv{{"RET", 0}, {"TOK_CD_REDE", 5}, {"TOK_CD_UNIDADE_NEGOCIO", 12}, {"TOK_CD_USUARIO", 77},
                        {"TOK_CD_PERFIL", 3}, {"TOK_CD_PERFIL_SERVIDOR", 104}, {"TOK_CD_BANCO_DADOS", 9},
                        {"TOK_TX_REFRESH_TOKEN", kRefreshNuvem}};
    nuvem_.Roteirizar("/MIRTELO_PDV/TOKEN_PDV", {{200, tokenPdv.dump()}});
    nuvem_.Roteirizar("/access_token", {{200, json{{"access_token", kAccessNuvem}, {"expires_in", 600}}.dump()}});
    nuvem_.Roteirizar(kRotaDispositivo, {{200, R"({"RET":0,"OBJ":{"SID_CD_SISTEMA_DISPOSITIVO":55}})"}});
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "Ip.ini", "[SERVIDOR]\r\nURL_NUVEM=" + nuvem_.Endereco() + "\r\n");
    teste::GravarArquivo(pasta_ / "fabricante.pem", "lida só depois que o manifesto chegar");
    TParametrosConexao p = Parametros();
    // The test database trusts its local connections: the password is configured, never asked for.
    p.senha = kSenhaBanco;
    teste::GravarArquivo(ArquivoIni(), e::TextoIniServicoVendas(p, token_, 10) + "\r\n[ATUALIZACAO]\r\nCHAVE_PUBLICA=" +
                                   (pasta_ / "fabricante.pem").string() + "\r\nCERTIFICADOS_CA=" +
                                   teste::PkiSefaz().ca.string() + "\r\n");
  }
  // Every answer kept whole for the scan.
  std::string Chamar(const std::string& funcao, const std::string& pacote, const std::string& token) {
    const teste::RespostaWebchamada r = ChamarCom(funcao, pacote, token);
    respostas_.emplace_back(funcao, r.corpo);
    return Retorno(r);
  }
  std::string Chamar(const std::string& funcao, const std::string& pacote) { return Chamar(funcao, pacote, token_); }

  // Every row of every table of the station's schema as JSON text, one source per table; the
  // configured secrets' own places left out: the company's certificate, its password and CSRT,
  // the authority parameters' CSRT, the CSC's settings row, the employee's password and safe code.
  void ProcurarTabelas(const std::vector<Forma>& formas, std::vector<Achado>& achados) {
    const TResultado tabelas = Banco().ExecutarComParametros(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 AND table_type = 'BASE TABLE' "
        "ORDER BY 1",
        {Esquema()});
    ASSERT_GT(tabelas.Linhas(), 20);
    for (int i = 0; i < tabelas.Linhas(); ++i) {
      const std::string tabela(tabelas.Texto(i, 0));
      std::string linha = "to_jsonb(t)";
      std::string filtro;
      // (The service's installation of the certificate copies it into the same row, to know which
      // one its file under Certificado holds: the certificate's place too.)
      if (tabela == "empresa")
        linha += " - 'unn_tx_certificado' - 'unn_tx_certificado_instalado' - 'unn_ds_nfe_pin' - 'unn_ds_hash_csrt'";
      if (tabela == "parametros_sefaz") linha += " - 'psf_ds_hash_csrt'";
      if (tabela == "funcionarios") linha += " - 'senha' - 'fun_ds_ref_cofre'";
      if (tabela == "configpista") filtro = " WHERE chave_configuracao IS DISTINCT FROM 'NFCE_CSC_DESC'";
      const TResultado r = Banco().Executar("SELECT (" + linha + ")::text FROM \"" + tabela + "\" t" + filtro);
      for (int j = 0; j < r.Linhas(); ++j)
        Procurar("tabela " + tabela + " linha " + std::to_string(j), r.Texto(j, 0), formas, achados);
    }
  }

  // Each call's name and the whole answer body (the log holds a masked copy).
  std::vector<std::pair<std::string, std::string>> respostas_;
  teste::ConcentradorSimulado sim_;
  teste::NuvemFalsa nuvem_;
  // The update server over TLS, with nothing to download.
  teste::NuvemFalsa atualizacao_{teste::PkiSefaz().ca.parent_path() / "servidor.pem",
                                 teste::PkiSefaz().ca.parent_path() / "servidor.key"};
};

// The scanner finds a secret planted in a file, a zip entry and a table row, each form of it, with
// where it is; and nothing where there is none.
TEST(SegredosVarredura, AchaOSegredoPlantadoEOndeEsta) {
  teste::PastaTemporaria pasta;
  const std::vector<Forma> formas = Formas({{"senha", "Plant\"ado-99"}, {"outro", "NAO-PLANTADO-12"}});
  fs::create_directories(pasta / "a" / "b");
  teste::GravarArquivo(pasta / "a" / "b" / "limpo.log", "nada aqui Plant ado-99 Plant\\ado-99\r\n");
  teste::GravarArquivo(pasta / "a" / "b" / "sujo.log", "linha 1\r\n{\"SENHA\":\"Plant\\\"ado-99\"}\r\n");
  teste::GravarArquivo(pasta / "a" / "cru.txt", "0123Plant\"ado-99");
  {
    int erro = 0;
    zip_t* zip = zip_open((pasta / "a" / "x.log.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(zip, nullptr);
    static const std::string conteudo = "antes " + std::string(5000, 'z') + " Plant\"ado-99 depois";
    zip_source_t* fonte = zip_source_buffer(zip, conteudo.data(), conteudo.size(), 0);
    ASSERT_GE(zip_file_add(zip, "x.log", fonte, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  teste::GravarArquivo(pasta / "excluido.ini", "SENHA=Plant\"ado-99\r\n");

  std::vector<Achado> achados;
  EXPECT_EQ(ProcurarArvore(pasta.caminho(), {pasta / "excluido.ini"}, formas, achados).size(), 4u);
  Procurar("tabela t linha 0", R"({"c": "Plant\"ado-99"})", formas, achados);
  ASSERT_EQ(achados.size(), 4u) << Relatorio(achados);
  std::vector<std::string> onde;
  for (const Achado& a : achados) onde.push_back(a.segredo + "|" + a.onde + "|" + std::to_string(a.posicao));
  std::sort(onde.begin(), onde.end());
  EXPECT_EQ(onde, (std::vector<std::string>{
                      "senha (JSON)|" + (pasta / "a" / "b" / "sujo.log").string() + "|19",
                      "senha (JSON)|tabela t linha 0|7",
                      "senha|" + (pasta / "a" / "cru.txt").string() + "|4",
                      "senha|" + (pasta / "a" / "x.log.zip").string() + "!x.log|5007",
                  }));
  EXPECT_TRUE(Contem(Relatorio(achados), "{\"SENHA\":\"Plant\\\"ado-99\"}")) << Relatorio(achados);
}

// The whole run, then the scan. The start fails once first (its port is taken), which stores a
// failure row; a failure record file of that run waits for the next start to store it; the log is
// filled beforehand close to its rotation size (no setting lowers it), so that the service's own
// lines rotate it into a zip archive. After the run, the replay of a stored package.
TEST_F(Segredos, NenhumSegredoNoQueOServicoGravouOuRespondeu) {
  const std::vector<Forma> formas = Formas({
      {"token de acesso", token_},
      {"senha do funcionario", kSenhaFuncionario},
      {"codigo do cofre", kCofreFuncionario},
      {"senha do certificado", teste::PkiSefaz().senha},
      {"CSC", e::kCsc},
      {"CSRT", kCsrt},
      {"chave de integridade", e::kChaveIntegridade},
      {"refresh token da nuvem", kRefreshNuvem},
      {"access token da nuvem", kAccessNuvem},
      {"senha do banco", kSenhaBanco},
      // A piece of the company's certificate as the company row holds it, and a private key of any
      // kind in PEM.
      {"certificado", CodificarBase64(teste::LerBytes(teste::PkiSefaz().clientePfx)).substr(200, 64)},
      {"chave privada", "PRIVATE KEY-----"},
  });

  // Nearly a log file's worth of lines that are not the service's.
  fs::create_directories(ArquivoLog().parent_path());
  const std::string enchimento = std::string(254, '.') + "\r\n";
  {
    std::string texto;
    texto.reserve(kLimiteLog);
    while (texto.size() + enchimento.size() < kLimiteLog - kFolgaLog) texto += enchimento;
    teste::GravarArquivo(ArquivoLog(), texto);
  }

  {
    teste::ServidorHttpLocal ocupante{[](const httplib::Request&, httplib::Response& r) { r.status = 404; }};
    auto falho = Executar({"--porta=" + std::to_string(ocupante.Porta()), "--endereco=127.0.0.1"});
    ASSERT_TRUE(falho->Esperar(60s)) << teste::LerArquivoInteiro(pasta_ / "saida.txt");
    EXPECT_NE(falho->Codigo(), 0);
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM sistema_exception WHERE sie_ds_descricao LIKE 'Falha no in%'"), "1");

  ASSERT_NO_FATAL_FAILURE(Iniciar());

  // An envelope cut short and a body that is no envelope, each with the token in it.
  for (const std::string& corpo :
       {teste::EnvelopeWebchamada("PING", "{}", token_).substr(0, 400), "<x>" + token_ + "</x"}) {
    const teste::RespostaWebchamada r = teste::PostarWebchamada(porta_, corpo, 30s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 500) << r.corpo;
    respostas_.emplace_back("(envelope ruim)", r.corpo);
  }
  const std::string invalido = R"({"RET":1,"MEN":"Token inválido."})";
  EXPECT_EQ(Chamar("PING", "{}", "tk-errado"), invalido);
  EXPECT_EQ(Chamar("GERAR_VENDA", "{}", token_ + "x"), invalido);
  EXPECT_EQ(Chamar("PING", "{}"), "{\"RET\":0}");
  EXPECT_EQ(Chamar("NAO_EXISTE", "{}"), R"({"RET":1,"MEN":"Função não encontrada!"})");

  // Queries; the terminal that sends a password in a package gets it logged masked.
  EXPECT_TRUE(Contem(Chamar("CONSULTA_BICOS", "{}"), "\"RET\": 0"));
  const std::string produtos = Chamar("CONSULTA_PRODUTO", "{}");
  EXPECT_TRUE(Contem(produtos, "\"RET\":0")) << produtos;
  const std::string funcionario =
      Chamar("CONSULTA_FUNCIONARIO", json{{"CPF", kCpfVendedor}, {"SENHA", kSenhaFuncionario}}.dump());
  EXPECT_TRUE(Contem(funcionario, "ANA SOUZA")) << funcionario;
  const std::string preco =
      Chamar("CONSULTA_PRECO_PRODUTO", json{{"CNPJ", kCnpjCliente}, {"BICO", "01"}, {"TP_VENDA", "N"}}.dump());
  EXPECT_TRUE(Contem(preco, "GASOLINA")) << preco;
  EXPECT_TRUE(Contem(Chamar("CONSULTA_LIMITES", json{{"CNPJ", kCnpjCliente}}.dump()), "LIMITE_PRE_PAGO"));
  EXPECT_TRUE(Contem(Chamar("CONSULTA_PRECO_PRODUTO", R"({"CNPJ": )"), "\"RET\":1"));

  // The preset reaches the controller.
  EXPECT_EQ(Chamar("PRESET_BOMBA", R"({"BICO":"01","FUNCIONARIO":"7","VOLUME":"20,5"})"), R"({"OBJ":{"ID_PRESET":42}})");
  std::vector<std::string> auxiliar;
  for (const auto& p : sim_.Pedidos())
    if (p.canal == teste::CanalSimulado::Auxiliar) auxiliar.push_back(p.bytes);
  EXPECT_EQ(auxiliar, (std::vector<std::string>{e::QuadroPreset("0000000000000042", false, "002050"),
                                                e::QuadroPreset(kTag, true, "002050")}));
  Chamar("CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":"42"})");

  // The three sales, and packages they refuse.
  const int32_t porCodigo = AbastecimentoDoVendedor(20, 6, 7101);
  EXPECT_TRUE(Contem(Chamar("CONSULTA_ABASTECIMENTO", R"({"BICO":"01"})"), "\"RET\":0"));
  EXPECT_EQ(Chamar("GERAR_VENDA", json{{"ABT_CD_ABASTECIMENTO", porCodigo}, {"CNPJ", kCnpjCliente}, {"TP_VENDA", "N"}}.dump()),
            "{\"RET\":0}");
  AbastecimentoDoVendedor(10, 6, 7102);
  const std::string completa = Chamar(
      "GERAR_VENDA_COMPLETA", json{{"CPF_FUNCIONARIO", "52998224725"}, {"IMPRIMIR", false},
                                   {"ABASTECIMENTOS", {{{"CODIGO", 7102}}}}, {"PRODUTOS", json::array()},
                                   {"PAGAMENTOS", {{{"TIPO", "DINHEIRO"}, {"VALOR", 60}}}}}
                                  .dump());
  EXPECT_TRUE(Contem(completa, "id_venda")) << completa;
  AbastecimentoDoVendedor(8, 6, 7103);
  const std::string carteira = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", 7103}}.dump());
  EXPECT_TRUE(Contem(carteira, "id_venda")) << carteira;
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA", "{não é json"), "\"RET\":1"));
  // A package cut short with a password in it: the log's copy cannot be parsed to be masked.
  const std::string cortado = json{{"CPF_FUNCIONARIO", "52998224725"}, {"SENHA", kSenhaFuncionario}}.dump();
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA_COMPLETA", cortado.substr(0, cortado.size() - 1) + ",\"PAGAMENTOS\":["),
                     "\"RET\":1"));
  EXPECT_TRUE(Contem(Chamar("GERAR_VENDA_ID_ABASTECIMENTO", json{{"ID_ABASTECIMENTO", 999999}}.dump()), "\"RET\":1"));

  // The last sale committed with its NFC-e authorised, its receipt printed and its data answered.
  const std::string venda = Campo("SELECT max(codi::integer) FROM pedido");
  EXPECT_EQ(Campo("SELECT count(*) FROM pedido"), "3");
  const std::string filtro = " FROM nfce WHERE nfc_cd_pedido = '" + venda + "'";
  EXPECT_EQ(Campo("SELECT nfc_fl_status" + filtro), "A") << Campo("SELECT nfc_tx_motivo" + filtro);
  const std::string chave = Campo("SELECT nfc_ds_chave" + filtro);
  EXPECT_TRUE(sefaz_.EsperarAutorizacao(chave, 10s)) << chave;
  const std::string protocolo = Campo("SELECT nfc_ds_protocolo" + filtro);
  EXPECT_TRUE(teste::Aguardar([&] { return Contem(impressora_.Recebido(), protocolo); }, 10s));
  EXPECT_TRUE(Contem(Chamar("CONSULTA_DADOS_NFCE", json{{"ID_VENDA", venda}}.dump()), chave));

  // The due work of the calls: the device report and the update check reached their fakes.
  EXPECT_TRUE(teste::Aguardar([&] { return !nuvem_.PedidosPara(kRotaDispositivo).empty(); }, 30s));
  EXPECT_TRUE(teste::Aguardar([&] { return !atualizacao_.Pedidos().empty(); }, 30s))
      << teste::LerArquivoInteiro(ArquivoLog());
  Parar();

  // What was scanned is there: the log with the calls, its rotated archive with the service's own
  // lines, the failure row, the run records, the device row.
  const std::string log = teste::LerArquivoInteiro(ArquivoLog());
  EXPECT_TRUE(Contem(log, "Funcao:GERAR_VENDA_ID_ABASTECIMENTO")) << log.substr(0, 4000);
  EXPECT_TRUE(Contem(log, "SistemaGerenciamento - ServicoFinalizar"));
  std::vector<fs::path> arquivos;
  for (const auto& a : fs::directory_iterator(ArquivoLog().parent_path()))
    if (a.path().filename().string().ends_with(".log.zip")) arquivos.push_back(a.path());
  ASSERT_FALSE(arquivos.empty()) << "sem arquivo girado";
  {
    std::vector<Achado> marca;
    int entradas = 0;
    const std::vector<Forma> linhaDoServico = Formas({{"linha do servico", "ServicoIniciar - Inicio"}});
    for (const fs::path& a : arquivos) ProcurarZip(a, linhaDoServico, marca, &entradas);
    EXPECT_GT(entradas, 0);
    EXPECT_FALSE(marca.empty()) << "o arquivo girado nao tem linhas do servico";
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM sistema_registro"), "2");
  EXPECT_EQ(Campo("SELECT sid_cd_sistema_dispositivo FROM sistema_dispositivo"), "55");

  // The replay of a stored package (with a password in it) beside the executable.
  const fs::path guardado = bin_ / "VORZO_GERAR_VENDA.json";
  teste::GravarArquivo(guardado, json{{"ABT_CD_ABASTECIMENTO", 999999}, {"TP_VENDA", "N"}, {"SENHA", kSenhaFuncionario}}.dump());
  {
    auto replay = Executar({"DEBUG", "MOCADO"});
    ASSERT_TRUE(replay->Esperar(60s));
    EXPECT_EQ(replay->Codigo(), 0);
  }
  EXPECT_TRUE(Contem(teste::LerArquivoInteiro(ArquivoLog()), "TesteDebugVorzo - Pacote (MOCADO) {"));

  std::vector<Achado> achados;
  // The server's INI is where the token and the integrity constant are configured; the stored
  // package is the test's.
  std::vector<fs::path> lidos = ProcurarArvore(pasta_.caminho(), {ArquivoIni(), guardado}, formas, achados);
  for (const fs::path& f : ProcurarArvore(raiz_.caminho(), {}, formas, achados)) lidos.push_back(f);
  // Read: the log, its archives, the service's output, the installed certificate.
  std::vector<fs::path> esperados = arquivos;
  esperados.insert(esperados.end(), {ArquivoLog(), pasta_ / "saida.txt",
                                     raiz_.caminho() / "Certificado" / "MIRTELO_AUTOMACAO.pfx"});
  for (const fs::path& f : esperados) EXPECT_NE(std::find(lidos.begin(), lidos.end(), f), lidos.end()) << f;
  ProcurarTabelas(formas, achados);
  // What went out: the answers to the terminals, the documents to the authority, the receipts, the
  // device report.
  ASSERT_GE(respostas_.size(), 21u);
  for (size_t i = 0; i < respostas_.size(); ++i)
    Procurar("resposta " + std::to_string(i) + " a " + respostas_[i].first, respostas_[i].second, formas, achados);
  for (const teste::PedidoSefaz& p : sefaz_.Pedidos())
    Procurar("pedido à SEFAZ " + p.chave, p.mensagem, formas, achados);
  Procurar("impressora", impressora_.Recebido(), formas, achados);
  for (const teste::NuvemFalsa::Pedido& p : nuvem_.PedidosPara(kRotaDispositivo))
    Procurar("nuvem " + p.caminho, p.corpo, formas, achados);
  EXPECT_TRUE(achados.empty()) << "segredos encontrados:" << Relatorio(achados);
}

}  // namespace
}  // namespace vorzo
