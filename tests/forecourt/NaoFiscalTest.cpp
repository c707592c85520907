#include "forecourt/NaoFiscal.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/RegistroEntidades.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/DanfeEscPos.hpp"
#include "records/Empresa.hpp"
#include "framework/Erro.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "platform/Caminhos.hpp"
#include "platform/ImpressoraPos.hpp"
#include "platform/TransportesImpressora.hpp"
#include "records/Funcionario.hpp"
#include "records/Pdv.hpp"
#include "records/Produto.hpp"
#include "support/BancoTeste.hpp"
#include "support/ImpressoraTcpFalsa.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using teste::ImpressoraTcpFalsa;

namespace fs = std::filesystem;
using plataforma::ConfiguracaoImpressora;
using plataforma::ModeloImpressora;
using plataforma::TImpressoraPos;
using plataforma::TransporteMemoria;

std::string B(std::initializer_list<int> v) {
  std::string r;
  for (int c : v) r.push_back(static_cast<char>(c));
  return r;
}

const std::string kConsultasStatus = B({0x10, 4, 1, 0x10, 4, 2, 0x10, 4, 4});
const std::string kInicioEpson = B({0x1B, '@', 0x1B, 't', 2, 0x1B, '2'});

std::string Brancos(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// 05/03/2026 14:07:09.123 in local time.
Instante MomentoFixo() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(123);
}

// A write-only port whose n-th write fails (0: none fails).
class TransporteFalho : public plataforma::ITransporteImpressora {
 public:
  TransporteFalho(std::shared_ptr<std::string> escrito, int falharNa) : escrito_(std::move(escrito)), falharNa_(falharNa) {}
  void Abrir() override { aberto_ = true; }
  void Fechar() override { aberto_ = false; }
  bool Aberto() const override { return aberto_; }
  void Escrever(std::string_view bytes) override {
    if (++escritas_ == falharNa_) throw Erro("papel preso");
    escrito_->append(bytes);
  }
  std::string Descricao() const override { return "FALHO"; }
  std::string Chave() const override { return {}; }

 private:
  std::shared_ptr<std::string> escrito_;
  int falharNa_;
  int escritas_ = 0;
  bool aberto_ = false;
};

ConfiguracaoImpressora ConfigEpson() {
  ConfiguracaoImpressora c;
  c.modelo = ModeloImpressora::EpsonEscPos;
  c.porta = "MEMORIA";
  c.cortaPapel = true;
  c.linhasEntreCupons = 2;
  c.controlePorta = true;
  return c;
}

// An Epson printer of 48 columns on an in-memory port.
std::unique_ptr<TImpressoraPos> ImpressoraMemoria(const std::shared_ptr<TransporteMemoria::Estado>& estado) {
  auto d = std::make_unique<TImpressoraPos>(ConfigEpson());
  d->DefinirTransporte(std::make_unique<TransporteMemoria>(estado));
  return d;
}

// The bytes of one printed copy of the lines on a printer set up as `cfg`.
std::string Via(const ConfiguracaoImpressora& cfg, const std::vector<std::string>& linhas) {
  TImpressoraPos gemea(cfg);
  std::string texto;
  for (const auto& l : linhas) texto += l + "\n";
  return gemea.ComandoInicializar() + gemea.Converter(texto) + gemea.ComandoCorte();
}

std::vector<std::string> Juntar(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kTexto = {"NOTA PROMISSÓRIA", "Valor: R$ 50,00"};

// The header of the fixture's company on 48 columns, laid out by hand.
const std::vector<std::string> kCabecalho = {
    Brancos(16) + "POSTO ZELVANO LTDA" + Brancos(14),
    Brancos(15) + "AV. SÃO JOÃO Nº 1500" + Brancos(13),
    Brancos(17) + "CEP - 89010-000" + Brancos(16),
    Brancos(18) + "Blumenau - SC" + Brancos(17),
    "CNPJ:12.345.678/0001-90  " + Brancos(11) + "IE:250123456",
};
const std::vector<std::string> kLinhaData = {"", Brancos(9) + "Data:05/03/2026 - Hora:14:07:09" + Brancos(8)};

// The parts of the log lines that start with `trecho`, in order.
std::vector<std::string> LinhasLog(const std::string& trecho) { return teste::LinhasDoLogDesde(trecho); }

class NaoFiscalTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    raiz_ = std::make_unique<teste::RaizTemporaria>();
    DefinirRelogio([] { return MomentoFixo(); });
    linhaComando_ = LinhaComando();
    RegistrarEntidadesForecourt();
    RegistrarEntidade<TPdv>();
    RegistrarEntidade<TEmpresa>();
    RegistrarEntidade<TProduto>();
    RegistrarEntidade<TFuncionario>();
    CriarTabelas(Banco(), {&DescricaoDe<TPdv>(), &DescricaoDe<TEmpresa>(), &DescricaoDe<TProduto>(),
                           &DescricaoDe<TFuncionario>(), &DescricaoDe<TAbastecimento>(),
                           &DescricaoDe<TImpressoraDisparo>(), &DescricaoDe<TAbastecimentoImpressora>()});
    Banco().Executar(OverlayDe("configpista"));
    Banco().Executar(
        "INSERT INTO empresa (idq, razao_social, endereco, numero, cep, cidade, estado, cnpj, inscricao_estadual) "
        "VALUES (1, 'POSTO ZELVANO LTDA', 'Av. São João', '1500', '89010-000', 'Blumenau', 'SC', "
        "'12.345.678/0001-90', '250.123.456')");
    Banco().Executar("INSERT INTO pdv (idq, codpdv) VALUES (1, '001')");
    teste::GravarArquivo(raiz_->caminho() / "Conf" / "Pdv.ini", "[CONFIGURA\xC7\xC3O]\r\nPDV=1\r\n");
  }
  void TearDown() override {
    if (raiz_) {
      DefinirLinhaComando(linhaComando_);
      DefinirRelogio({});
      DefinirRodapeComandaAbastecimento({});
    }
    TesteComBanco::TearDown();
    raiz_.reset();
  }

  void Configurar(const std::string& chave, const std::string& valor) {
    Banco().Executar("DELETE FROM configpista WHERE chave_configuracao = " + Banco().Literal(chave));
    Banco().Executar(
        "INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) VALUES "
        "('001', 'NAO_FISCAL', " +
        Banco().Literal(chave) + ", " + Banco().Literal(valor) + ", NULL)");
  }
  const fs::path& Raiz() const { return raiz_->caminho(); }

 private:
  std::unique_ptr<teste::RaizTemporaria> raiz_;
  std::vector<std::string> linhaComando_;
};

// ---------------------------------------------------------------------------------------------
// The printer built from the POS settings, a real connection: the status queries, then one write
// with the header, the text, the date line and the cut. Then the same printer with its cover
// open: only the queries reach it.
TEST_F(NaoFiscalTest, ImpressoraDeRedeRecebeOsBytesExatos) {
  ImpressoraTcpFalsa rede({{1, 0x12}, {2, 0x12}, {4, 0x12}});
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  Configurar("NAO_FISCAL_CAMINHO", rede.Porta());
  Configurar("NAO_FISCAL_CORTA_PAPEL", "SIM");
  Configurar("NAO_FISCAL_LINHA_ENTRE_CUPONS", "3");
  Configurar("IMPRIME_DATA_HORA_REL_GERENCIAL", "SIM");

  TNaoFiscalBusiness negocio(Banco());
  ASSERT_TRUE(negocio.ImprimeTexto(kTexto, false, true, true));
  const std::string esperado =
      kConsultasStatus + kInicioEpson +
      Brancos(16) + "POSTO ZELVANO LTDA" + Brancos(14) + "\n" +
      Brancos(15) + "AV. S\xC7O JO\xC7O N\xA7 1500" + Brancos(13) + "\n" +
      Brancos(17) + "CEP - 89010-000" + Brancos(16) + "\n" +
      Brancos(18) + "Blumenau - SC" + Brancos(17) + "\n" +
      "CNPJ:12.345.678/0001-90" + Brancos(13) + "IE:250123456\n" +
      "NOTA PROMISS\xE0RIA\n"
      "Valor: R$ 50,00\n"
      "\n" +
      Brancos(9) + "Data:05/03/2026 - Hora:14:07:09" + Brancos(8) + "\n" +
      B({0x1B, 'd', 3, 0x1D, 'V', 0});
  EXPECT_EQ(rede.Recebido(esperado.size()), esperado);

  ImpressoraTcpFalsa tampaAberta({{1, 0x12}, {2, 0x16}, {4, 0x12}});
  Configurar("NAO_FISCAL_CAMINHO", tampaAberta.Porta());
  TNaoFiscalBusiness outro(Banco());
  EXPECT_FALSE(outro.ImprimeTexto(kTexto, false, true, true));
  EXPECT_EQ(tampaAberta.Recebido(kConsultasStatus.size() + 1), kConsultasStatus);
  EXPECT_EQ(LinhasLog("Status: "), std::vector<std::string>{"Status: stTampaAberta"});
}

// A file port writes inside its folder (both copies, one after the other); a file port that
// climbs out of it is refused at activation and nothing is written anywhere.
TEST_F(NaoFiscalTest, PortaArquivoSoDentroDaPasta) {
  Configurar("NAO_FISCAL_MODELO", "EPSON");
  Configurar("NAO_FISCAL_CAMINHO", "FILE:naofiscal.prn");
  Configurar("NAO_FISCAL_CORTA_PAPEL", "SIM");
  Configurar("IMPRIME_DATA_HORA_REL_GERENCIAL", "sim");
  {
    TNaoFiscalBusiness negocio(Banco());
    EXPECT_TRUE(negocio.ImprimeTexto(kTexto, true, false, true));
  }
  const std::string via = kInicioEpson + "NOTA PROMISS\xE0RIA\nValor: R$ 50,00\n" + B({0x1D, 'V', 0});
  EXPECT_EQ(teste::LerArquivoInteiro(Raiz() / "TMP" / "naofiscal.prn"), via + via);

  Configurar("NAO_FISCAL_CAMINHO", "FILE:../fora.prn");
  {
    TNaoFiscalBusiness negocio(Banco());
    EXPECT_FALSE(negocio.ImprimeTexto(kTexto, false, true, true));
  }
  EXPECT_FALSE(fs::exists(Raiz() / "fora.prn"));
  const auto erros = LinhasLog("Erro ao ativar Nao fiscal");
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_NE(erros[0].find("fora.prn"), std::string::npos) << erros[0];
}

// The header needs both flags; the date line needs the second flag and the setting exactly "SIM".
TEST_F(NaoFiscalTest, CabecalhoELinhaDeData) {
  struct Caso {
    bool cabecalho, tef;
    const char* ajuste;
    bool comCabecalho, comData;
  };
  const std::vector<Caso> casos = {
      {true, true, "SIM", true, true},   {true, true, "sim", true, false}, {true, true, "NAO", true, false},
      {false, true, "SIM", false, true}, {true, false, "SIM", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.ajuste) + (c.cabecalho ? " cabecalho" : "") + (c.tef ? " tef" : ""));
    Configurar("IMPRIME_DATA_HORA_REL_GERENCIAL", c.ajuste);
    auto estado = std::make_shared<TransporteMemoria::Estado>();
    for (int n : {1, 2, 4}) estado->respostasDleEot[n] = 0x12;
    TNaoFiscalBusiness negocio(Banco(), ImpressoraMemoria(estado));
    ASSERT_TRUE(negocio.ImprimeTexto(kTexto, false, c.cabecalho, c.tef));
    std::vector<std::string> linhas = kTexto;
    if (c.comCabecalho) linhas = Juntar(kCabecalho, linhas);
    if (c.comData) linhas = Juntar(linhas, kLinhaData);
    EXPECT_EQ(estado->escrito, kConsultasStatus + Via(ConfigEpson(), linhas));
  }
}

// Out of paper, offline or cover open stop the printing with one "Status:" line per flag set;
// low paper, an open drawer or a printer that does not answer do not.
TEST_F(NaoFiscalTest, StatusDaImpressora) {
  struct Caso {
    const char* nome;
    std::map<int, unsigned char> respostas;
    bool impresso;
    std::vector<std::string> linhasStatus;
  };
  const std::vector<Caso> casos = {
      {"sem papel", {{1, 0x12}, {2, 0x12}, {4, 0x72}}, false, {"Status: stSemPapel"}},
      {"tampa aberta e sem papel", {{1, 0x12}, {2, 0x36}, {4, 0x12}}, false,
       {"Status: stSemPapel", "Status: stTampaAberta"}},
      {"offline com gaveta aberta", {{1, 0x1E}, {2, 0x12}, {4, 0x12}}, false,
       {"Status: stGavetaAberta", "Status: stOffLine"}},
      {"pouco papel e gaveta aberta", {{1, 0x16}, {2, 0x12}, {4, 0x1E}}, true, {}},
      {"sem resposta", {}, true, {}},
  };
  std::vector<std::string> anteriores;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto estado = std::make_shared<TransporteMemoria::Estado>();
    estado->respostasDleEot = c.respostas;
    TNaoFiscalBusiness negocio(Banco(), ImpressoraMemoria(estado));
    EXPECT_EQ(negocio.ImprimeTexto(kTexto, false, false, false), c.impresso);
    const std::size_t consultas = estado->escrito.rfind(B({0x10, 4}));
    ASSERT_NE(consultas, std::string::npos);
    const std::string impresso = estado->escrito.substr(consultas + 3);
    EXPECT_EQ(impresso, c.impresso ? Via(ConfigEpson(), kTexto) : "");
    std::vector<std::string> linhas = LinhasLog("Status: ");
    linhas.erase(linhas.begin(), linhas.begin() + static_cast<long>(anteriores.size()));
    EXPECT_EQ(linhas, c.linhasStatus);
    anteriores = LinhasLog("Status: ");
  }
}

// A port that cannot be opened gives false and the log line, and nothing is sent.
TEST_F(NaoFiscalTest, FalhaAoAtivar) {
  auto estado = std::make_shared<TransporteMemoria::Estado>();
  estado->falharAbertura = true;
  TNaoFiscalBusiness negocio(Banco(), ImpressoraMemoria(estado));
  EXPECT_FALSE(negocio.ImprimeTexto(kTexto, false, true, true));
  EXPECT_TRUE(estado->escrito.empty());
  EXPECT_EQ(LinhasLog("Erro ao ativar"), std::vector<std::string>{"Erro ao ativar Nao fiscalPorta MEMORIA indisponivel"});

  // The same object prints once the port is back: it is activated anew for every text.
  estado->falharAbertura = false;
  EXPECT_TRUE(negocio.ImprimeTexto(kTexto, false, false, false));
  EXPECT_NE(estado->escrito.find("NOTA PROMISS"), std::string::npos);
}

// Each copy is printed on its own: a failed copy is logged with its number and makes the result
// false, without keeping the other copy from printing.
TEST_F(NaoFiscalTest, FalhaEmUmaDasVias) {
  struct Caso {
    bool repete;
    int falharNa;
    bool resultado;
    int viasImpressas;
    std::vector<std::string> erros;
  };
  const std::vector<Caso> casos = {
      {false, 0, true, 1, {}},
      {true, 0, true, 2, {}},
      {true, 1, false, 1, {"Erro ao imprimir 1º via Nao fiscalpapel preso"}},
      {true, 2, false, 1, {"Erro ao imprimir 2º via Nao fiscalpapel preso"}},
      {false, 2, true, 1, {}},
  };
  std::size_t errosAntes = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.repete) + "/" + std::to_string(c.falharNa));
    auto escrito = std::make_shared<std::string>();
    auto impressora = std::make_unique<TImpressoraPos>(ConfigEpson());
    impressora->DefinirTransporte(std::make_unique<TransporteFalho>(escrito, c.falharNa));
    TNaoFiscalBusiness negocio(Banco(), std::move(impressora));
    EXPECT_EQ(negocio.ImprimeTexto(kTexto, c.repete, false, false), c.resultado);
    std::string esperado;
    for (int i = 0; i < c.viasImpressas; ++i) esperado += Via(ConfigEpson(), kTexto);
    EXPECT_EQ(*escrito, esperado);
    std::vector<std::string> erros = LinhasLog("Erro ao imprimir");
    erros.erase(erros.begin(), erros.begin() + static_cast<long>(errosAntes));
    EXPECT_EQ(erros, c.erros);
    errosAntes += erros.size();
  }
}

// With SEM_IMPRESSAO the lines (no header) go to a new file under Relatorios beside the
// executable, which runs from the root's Services folder here, and nothing is printed; a second
// text of the same millisecond gets a file of its own. When the file cannot be saved the text is
// printed instead.
TEST_F(NaoFiscalTest, SemImpressaoSalvaEmArquivo) {
  DefinirLinhaComando(std::vector<std::string>{"ZelvanoVorzo", "SEM_IMPRESSAO"});
  Configurar("IMPRIME_DATA_HORA_REL_GERENCIAL", "SIM");
  plataforma::DefinirCaminhoExecutavel(Raiz() / "Services" / "ZelvanoVorzo");
  struct Restaurar {
    ~Restaurar() { plataforma::DefinirCaminhoExecutavel({}); }
  } restaurar;
  auto estado = std::make_shared<TransporteMemoria::Estado>();
  TNaoFiscalBusiness negocio(Banco(), ImpressoraMemoria(estado));

  EXPECT_FALSE(negocio.ImprimeTexto(kTexto, true, true, true));
  EXPECT_FALSE(negocio.ImprimeTexto({"OUTRO"}, false, true, true));
  EXPECT_EQ(estado->aberturas, 0);
  EXPECT_TRUE(estado->escrito.empty());
  EXPECT_FALSE(fs::exists(Raiz() / "Relatorios"));
  const fs::path pasta = Raiz() / "Services" / "Relatorios";
  EXPECT_EQ(teste::LerArquivoInteiro(pasta / "RelatorioGerencial_2026_03_05-1407123.txt"),
            "NOTA PROMISSÓRIA\r\nValor: R$ 50,00\r\n");
  EXPECT_EQ(teste::LerArquivoInteiro(pasta / "RelatorioGerencial_2026_03_05-1407123_1.txt"), "OUTRO\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 2);

  fs::remove_all(pasta);
  teste::GravarArquivo(pasta, "não é uma pasta");
  EXPECT_TRUE(negocio.ImprimeTexto(kTexto, false, false, false));
  EXPECT_NE(estado->escrito.find("NOTA PROMISS"), std::string::npos);
  EXPECT_EQ(LinhasLog("Erro ao salvar").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Print requests and trigger printers in the database.

TEST_F(NaoFiscalTest, PedidosDeImpressaoGravadosELidos) {
  TAbastecimentoImpressoraDao dao(Banco());
  struct Pedido {
    bool impresso;
    int32_t impressora, abastecimento;
    const char* momento;
  };
  const std::vector<Pedido> pedidos = {
      {false, 2, 101, "05/03/2026 14:07:09"},
      {true, 2, 102, "05/03/2026 14:08:00"},
      {false, 3, 103, "06/03/2026 08:00:30"},
  };
  std::vector<int32_t> chaves;
  for (const auto& p : pedidos) {
    TAbastecimentoImpressora e;
    e.abi_bl_impresso = p.impresso;
    e.abi_cd_impressora = p.impressora;
    e.abi_cd_abastecimento = p.abastecimento;
    e.abi_ts_pedido = TDateTime{*LerDataHora(p.momento)};
    ASSERT_TRUE(dao.incluir(e));
    EXPECT_GT(e.abi_cd_abastecimento_impressora, 0);
    chaves.push_back(e.abi_cd_abastecimento_impressora);
  }
  EXPECT_LT(chaves[0], chaves[1]);
  EXPECT_LT(chaves[1], chaves[2]);
  // A row the station's programs insert without the key draws from the same sequence.
  Banco().Executar(
      "INSERT INTO abastecimento_impressora (abi_bl_impresso, abi_cd_impressora, abi_cd_abastecimento, abi_ts_pedido) "
      "VALUES (false, 4, 104, '2026-03-07 10:00:00')");

  const std::vector<TAbastecimentoImpressora> pendentes = dao.Consultar();
  ASSERT_EQ(pendentes.size(), 3u);
  EXPECT_EQ(pendentes[0].abi_cd_abastecimento_impressora, chaves[0]);
  EXPECT_EQ(pendentes[0].abi_cd_impressora, 2);
  EXPECT_EQ(pendentes[0].abi_cd_abastecimento, 101);
  EXPECT_FALSE(pendentes[0].abi_bl_impresso);
  EXPECT_EQ(FormatarDataHoraBr(pendentes[0].abi_ts_pedido.dias), "05/03/2026 14:07:09");
  EXPECT_EQ(pendentes[1].abi_cd_abastecimento, 103);
  EXPECT_EQ(FormatarDataHoraBr(pendentes[1].abi_ts_pedido.dias), "06/03/2026 08:00:30");
  EXPECT_EQ(pendentes[2].abi_cd_abastecimento, 104);
  EXPECT_GT(pendentes[2].abi_cd_abastecimento_impressora, chaves[2]);

  TGenericDAO<TImpressoraDisparo> impressoras(Banco());
  TImpressoraDisparo imp;
  imp.imd_cd_impressora = 2;
  imp.imd_cd_velocidade_porta = 19200;
  imp.imd_ds_modelo = "DARUMA32";
  imp.imd_bl_corta_papel = true;
  imp.imd_ds_porta = "Impressora Pista";
  imp.imd_cd_espaco_linhas = 40;
  imp.imd_cd_linha_entre_cupons = 5;
  imp.imd_ds_md5 = "abc";
  ASSERT_TRUE(impressoras.incluir(imp));
  const TImpressoraDisparo lida = impressoras.Read(2);
  EXPECT_EQ(lida.ToString(), imp.ToString());
}

// The trigger printer's device: model by brand text, a printer name as a print queue, never a
// logo, port control on, the log in the program's log.
TEST(NaoFiscalImpressoraDisparo, Dispositivo) {
  struct Caso {
    const char* modelo;
    const char* porta;
    bool corta;
    ModeloImpressora esperado;
    const char* portaEsperada;
  };
  const std::vector<Caso> casos = {
      {"EPSON", "TCP:10.0.0.5:9100", true, ModeloImpressora::EpsonEscPos, "TCP:10.0.0.5:9100"},
      {"daruma32", "Impressora Pista", false, ModeloImpressora::Daruma, "RAW:Impressora Pista"},
      {"", "COM2", true, ModeloImpressora::Bematech, "COM2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modelo);
    TImpressoraDisparo imp;
    imp.imd_ds_modelo = c.modelo;
    imp.imd_ds_porta = c.porta;
    imp.imd_bl_corta_papel = c.corta;
    imp.imd_cd_velocidade_porta = 19200;
    imp.imd_cd_espaco_linhas = 40;
    imp.imd_cd_linha_entre_cupons = 5;
    const auto d = imp.getDevice();
    const ConfiguracaoImpressora& cfg = d->Config();
    EXPECT_EQ(cfg.modelo, c.esperado);
    EXPECT_EQ(d->Porta(), c.portaEsperada);
    EXPECT_EQ(cfg.cortaPapel, c.corta);
    EXPECT_EQ(cfg.velocidade, 19200);
    EXPECT_EQ(cfg.espacoEntreLinhas, 40);
    EXPECT_EQ(cfg.linhasEntreCupons, 5);
    EXPECT_TRUE(cfg.traduzirTags);
    EXPECT_FALSE(cfg.imprimirLogo);
    EXPECT_TRUE(cfg.controlePorta);
    EXPECT_EQ(cfg.arquivoLog, CaminhoArquivoLog().string());
  }
}

// ---------------------------------------------------------------------------------------------
// The fueling slip.

TAbastecimento AbastecimentoExemplo() {
  TAbastecimento a;
  a.abt_dt_abastecimento = TDateTime{*LerDataHora("05/03/2026")};
  a.abt_tm_abastecimento = TTime{*LerDataHora("14:07:09")};
  a.abt_vl_preco_unitario = 6.499;
  a.abt_cd_bico = "03";
  a.abt_vl_volume_abastecido = 1234.5;
  a.abt_vl_abastecimento = 8023.02;
  a.abt_cd_reg_automacao = 123;
  return a;
}

std::vector<std::string> ComandaEsperada(bool comFuncionario) {
  std::vector<std::string> l = {
      std::string(48, '-'),
      Brancos(13) + "COMANDA DE ABASTECIMENTO" + Brancos(11),
      std::string(48, '-'),
      "Data Abastecimento: 05/03/2026 14:07:09",
  };
  if (comFuncionario) l.push_back("Funcionario: JOÃO DA SILVA");
  const std::vector<std::string> resto = {
      "Valor Unit: R$:6,499",
      Brancos(48),
      Brancos(48),
      "Bico: 03 - GASOLINA COMUM",
      Brancos(48),
      Brancos(48),
      "Volume:1.234,500" + Brancos(4) + "Valor Total: R$:8.023,02" + Brancos(4),
      Brancos(48),
      Brancos(48),
      "Placa:__________________",
      Brancos(48),
      "KM:_____________________",
      Brancos(48),
      "</ce><code128>Q000000000123</code128>",
      Brancos(19) + "000000000123" + Brancos(17),
      Brancos(48),
      Brancos(7) + "Zelvano Vorzo - www.zelvano.invalid" + Brancos(6),
  };
  l.insert(l.end(), resto.begin(), resto.end());
  return l;
}

TEST(NaoFiscalComanda, LinhasDaComanda) {
  const TAbastecimento a = AbastecimentoExemplo();
  EXPECT_EQ(TAbastecimentoImpressora::LinhasComanda(a, "GASOLINA COMUM", "JOÃO DA SILVA", 48), ComandaEsperada(true));
  EXPECT_EQ(TAbastecimentoImpressora::LinhasComanda(a, "GASOLINA COMUM", "", 48), ComandaEsperada(false));

  DefinirRodapeComandaAbastecimento("Posto Zelvano - www.postozelvano.com.br");
  const auto comRodape = TAbastecimentoImpressora::LinhasComanda(a, "GASOLINA COMUM", "", 48);
  DefinirRodapeComandaAbastecimento({});
  EXPECT_EQ(comRodape.back(), Brancos(5) + "Posto Zelvano - www.postozelvano.com.br" + Brancos(4));
}

TEST(NaoFiscalComanda, FormatoDosValores) {
  struct Caso {
    double valor;
    int casas;
    const char* esperado;
  };
  const std::vector<Caso> casos = {
      {6.499, 3, "6,499"},         {1234.5, 3, "1.234,500"}, {1234567.891, 2, "1.234.567,89"},
      {0, 2, "0,00"},              {2.675, 2, "2,68"},       {999.9995, 3, "1.000,000"},
      {-1234.5, 2, "-1.234,50"},   {-0.001, 2, "0,00"},      {123456, 3, "123.456,000"},
  };
  for (const auto& c : casos) EXPECT_EQ(FormatarMilhares(c.valor, c.casas), c.esperado) << c.valor;
}

// The slip of a stored request, on the file port of its trigger printer, under the company
// header; a fueling without an employee has no employee line; a request whose fueling does not
// exist prints nothing.
TEST_F(NaoFiscalTest, ComandaDeAbastecimentoImpressa) {
  Banco().Executar("INSERT INTO produtos (idq, codpro, nompro) VALUES (1, '000001', 'GASOLINA COMUM')");
  Banco().Executar("INSERT INTO funcionarios (idq, matr, nome) VALUES (7, '0007', 'JOÃO DA SILVA')");
  Banco().Executar("INSERT INTO funcionarios (idq, matr, nome) VALUES (8, '', 'SEM CODIGO')");
  struct Caso {
    int32_t controle;
    const char* funcionario;  // nullptr: null
    bool comFuncionario;
  };
  const std::vector<Caso> casos = {{501, "0007", true}, {502, nullptr, false}, {503, "", false}, {504, "0099", false}};
  for (const auto& c : casos) {
    Banco().Executar(
        "INSERT INTO abastecimentos (controle, total, pu, bomba, codpro, data, hora, regcbc, idfrentista, litros) "
        "VALUES (" +
        std::to_string(c.controle) + ", 8023.02, 6.499, '03', '000001', '2026-03-05', '14:07:09', 123, " +
        (c.funcionario ? Banco().Literal(c.funcionario) : std::string("NULL")) + ", 1234.5)");
  }
  TGenericDAO<TImpressoraDisparo> impressoras(Banco());
  TImpressoraDisparo imp;
  imp.imd_cd_impressora = 2;
  imp.imd_ds_modelo = "EPSON";
  imp.imd_ds_porta = "FILE:comanda.prn";
  imp.imd_bl_corta_papel = true;
  imp.imd_cd_linha_entre_cupons = 4;
  ASSERT_TRUE(impressoras.incluir(imp));

  const fs::path arquivo = Raiz() / "TMP" / "comanda.prn";
  TAbastecimentoImpressoraDao pedidos(Banco());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.controle);
    TAbastecimentoImpressora pedido;
    pedido.abi_cd_impressora = 2;
    pedido.abi_cd_abastecimento = c.controle;
    pedido.abi_ts_pedido = TDateTime{AgoraDias()};
    ASSERT_TRUE(pedidos.incluir(pedido));
    std::error_code ec;
    fs::remove(arquivo, ec);
    EXPECT_TRUE(pedido.imprimir(Banco()));
    const std::string bytes = teste::LerArquivoInteiro(arquivo);
    EXPECT_EQ(bytes, Via(imp.getDevice()->Config(), Juntar(kCabecalho, ComandaEsperada(c.comFuncionario))));
    // Code 128, set B, with the register number.
    EXPECT_NE(bytes.find(B({0x1D, 'k', 73, 15}) + "{BQ000000000123"), std::string::npos);
  }
  // The request stays as it was.
  EXPECT_EQ(pedidos.Consultar().size(), casos.size());

  TAbastecimentoImpressora semAbastecimento;
  semAbastecimento.abi_cd_impressora = 2;
  semAbastecimento.abi_cd_abastecimento = 999;
  std::error_code ec;
  fs::remove(arquivo, ec);
  EXPECT_FALSE(semAbastecimento.imprimir(Banco()));
  EXPECT_FALSE(fs::exists(arquivo));
  TAbastecimentoImpressora semImpressora;
  semImpressora.abi_cd_impressora = 9;
  semImpressora.abi_cd_abastecimento = 501;
  EXPECT_FALSE(semImpressora.imprimir(Banco()));
  EXPECT_EQ(LinhasLog("Comanda de abastecimento nao impressa").size(), 2u);
}

}  // namespace
}  // namespace vorzo
