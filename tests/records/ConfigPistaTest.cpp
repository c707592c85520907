#include "records/ConfigPista.hpp"
#include "records/ConfigPistaMarkaTef.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/IniPista.hpp"
#include "framework/Aplicacao.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "platform/ImpressoraPos.hpp"
#include "records/Pdv.hpp"
#include "support/BancoTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

using plataforma::ModeloImpressora;

// The value of a property by name, as the data layer reads it.
Valor Propriedade(const TGenericEntity& e, std::string_view nome) {
  const TPropriedade* p = e.Descricao().PorNome(nome);
  if (!p) ADD_FAILURE() << "no property " << nome;
  return p ? e.LerValor(*p) : Valor();
}

std::string Mostrar(const Valor& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return "?";
}

// Six-digit customer codes on or off for the life of the object.
class CodigoClienteNovo {
 public:
  explicit CodigoClienteNovo(bool ligado) {
    if (!AplicacaoGlobal) {
      AplicacaoGlobal = std::make_unique<TAplicacao>();
      criado_ = true;
    }
    anterior_ = AplicacaoGlobal->UsaCodigoClienteNovo;
    AplicacaoGlobal->UsaCodigoClienteNovo = ligado;
  }
  ~CodigoClienteNovo() {
    if (criado_) AplicacaoGlobal.reset();
    else AplicacaoGlobal->UsaCodigoClienteNovo = anterior_;
  }

 private:
  bool criado_ = false;
  bool anterior_ = false;
};

class ConfigPistaTest : public teste::TesteComBanco {
 protected:
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    RegistrarEntidade<TPdv>();  // the POS lookup by reference is written in class notation
    CriarTabelas(Banco(), {&DescricaoDe<TPdv>()});
    Banco().Executar(OverlayDe("configpista"));
  }

  void Pdv(int codigo, const std::string& referencia) {
    Banco().Executar("INSERT INTO pdv (idq, codpdv) VALUES (" + std::to_string(codigo) + ", " +
                     Banco().Literal(referencia) + ")");
  }
  void Linha(const std::string& codpdv, const std::string& grupo, const std::string& chave,
             std::optional<std::string> valor, std::optional<std::string> padrao = std::nullopt) {
    auto literal = [this](const std::optional<std::string>& s) { return s ? Banco().Literal(*s) : "NULL"; };
    Banco().Executar("INSERT INTO configpista (codpdv, grupo, chave_configuracao, valor_configuracao, valor_padrao) "
                     "VALUES (" + Banco().Literal(codpdv) + ", " + Banco().Literal(grupo) + ", " +
                     Banco().Literal(chave) + ", " + literal(valor) + ", " + literal(padrao) + ")");
  }
};

// One row per case, each on a POS of its own; the derived (or stored) property is compared.
TEST_F(ConfigPistaTest, RegrasDasChaves) {
  struct Caso {
    const char* chave;
    std::optional<std::string> valor;
    std::optional<std::string> padrao;
    const char* propriedade;
    Valor esperado;
    bool seisDigitos = false;
    const char* grupo = "PDV";
  };
  const std::vector<Caso> casos = {
      // "SIM" trimmed, "SIM" exact, and the value or its default.
      {"PDV_UTILIZA_TEF", " SIM ", std::nullopt, "UsaTef", true},
      {"PDV_UTILIZA_TEF", "sim", std::nullopt, "UsaTef", false},
      {"pdv_utiliza_tef", "SIM", std::nullopt, "UsaTef", true},
      {"PDV_UTILIZA_TEF", "SIM", std::nullopt, "UsaTef", false, false, "OUTRO"},
      {"PDV_TOUCH", " SIM", std::nullopt, "ModoTouch", false},
      {"PDV_TOUCH", " SIM", std::nullopt, "PDV_TOUCH", std::string(" SIM")},
      {"PDV_TOUCH", "SIM", std::nullopt, "ModoTouch", true},
      {"NFCE_USA_NFCE", std::nullopt, "SIM", "UsaNFCe", true},
      {"NFCE_USA_NFCE", "   ", "SIM", "UsaNFCe", true},
      {"NFCE_USA_NFCE", "   ", "SIM", "NFCE_USA_NFCE", std::string("SIM")},
      {"NFCE_USA_NFCE", "NAO", "SIM", "UsaNFCe", false},
      {"CFG_TELA_EFEITO_ABERTURA", "  ", "  ", "EfeitoAberturaDeTela", true},
      {"CFG_TELA_EFEITO_ABERTURA", " SIM ", std::nullopt, "EfeitoAberturaDeTela", true},
      {"CFG_TELA_EFEITO_ABERTURA", "NAO", std::nullopt, "EfeitoAberturaDeTela", false},
      // Payment forms.
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "DINHEIRO;TEF", std::nullopt, "PermiteVenderDinheiro", true},
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "DINHEIRO;TEF", std::nullopt, "PermiteVenderCartao", true},
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "PIX", std::nullopt, "PermiteVenderDinheiro", false},
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "PIX", std::nullopt, "PermiteVenderCartao", false},
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "CARTÃO", std::nullopt, "PermiteVenderCartao", true},
      {"PDV_TIPO_FORMAS_PGTO_PERMITIDAS", "dinheiro;cartao", std::nullopt, "PermiteVenderDinheiro", false},
      // Integers from text: 0 when not a number; the clamp; negatives.
      {"PDV_CASAS_DECIMAIS_IMP_CUPOM", "5", std::nullopt, "CasasDecmaisImpressaoCupom", int32_t{3}},
      {"PDV_CASAS_DECIMAIS_IMP_CUPOM", "1", std::nullopt, "CasasDecmaisImpressaoCupom", int32_t{2}},
      {"PDV_CASAS_DECIMAIS_IMP_CUPOM", "A", std::nullopt, "CasasDecmaisImpressaoCupom", int32_t{3}},
      {"PDV_CASAS_DECIMAIS_IMP_CUPOM", "2", std::nullopt, "CasasDecmaisImpressaoCupom", int32_t{2}},
      {"QTDE_TURNO", " 3 ", std::nullopt, "QuantidadeDeTurnos", int32_t{3}},
      {"QTDE_TURNO", "tres", std::nullopt, "QuantidadeDeTurnos", int32_t{0}},
      {"PDV_QUANTIDADE_VIA_SANGRIA", "-2", std::nullopt, "QuantidadeViasSangria", int32_t{0}},
      {"PDV_QUANTIDADE_VIA_SANGRIA", "2", std::nullopt, "QuantidadeViasSangria", int32_t{2}},
      {"MAXIMO_TROCO_CARTAO", "50", std::nullopt, "ValorMaximoTrocoCartao", int32_t{50}},
      // Reals in the station's form.
      {"TEMPO_ABASTECIMENTO_AUTOMATICO", "12,9", std::nullopt, "TempoCupomAutomatico", int32_t{12}},
      {"TEMPO_ABASTECIMENTO_AUTOMATICO", "x", std::nullopt, "TempoCupomAutomatico", int32_t{0}},
      {"PDV_LIMITE_VENDAS_DINHEIRO", "1500,50", std::nullopt, "LimiteVendasDinheiro", 1500.5},
      {"VALOR_MAXIMO_SANGRIA_DINHEIRO", "muito", std::nullopt, "ValorMaximoSangriaDinheiro", 0.0},
      {"NFCE_VALOR_MAX_CLIENTE_NAO_IDENT", "1000,50", std::nullopt, "NFCE_VALOR_MAX_CLIENTE_NAO_IDENT", 1000.5},
      // Integer keys.
      {"PDV_QTDE_ABAST_CUPOM", "0", std::nullopt, "NumeroAbastCupom", int32_t{9999}},
      {"PDV_QTDE_ABAST_CUPOM", "4", std::nullopt, "NumeroAbastCupom", int32_t{4}},
      {"TEMPO_ENVIO_AUTOMATICO_NFCE", "2", std::nullopt, "TEMPO_ENVIO_AUTOMATICO_NFCE", int32_t{120000}},
      {"PDV_CODIGO_FILIAL", "12", std::nullopt, "CodigoFilial", int32_t{12}},
      {"PDV", std::nullopt, "7", "PDV", int32_t{7}},
      // A bad integer row is read as 0 instead of failing the whole load.
      {"PDV_QTDE_PRODUTOS_CUPOM", "abc", std::nullopt, "PDV_QTDE_PRODUTOS_CUPOM", int32_t{0}},
      {"PDV_QTDE_PRODUTOS_CUPOM", std::nullopt, std::nullopt, "PDV_QTDE_PRODUTOS_CUPOM", int32_t{0}},
      {"PDV_QTDE_ABAST_CUPOM", "", "", "NumeroAbastCupom", int32_t{9999}},
      // Customer codes: 5 digits, or 6 when the application uses the new codes.
      {"PDV_CLIENTE_PADRAO", "42", std::nullopt, "ClientePadraoDaVenda", std::string("00042")},
      {"PDV_CLIENTE_PADRAO", "42", std::nullopt, "PDV_CLIENTE_PADRAO", std::string("00042")},
      {"PDV_CLIENTE_PADRAO", "42", std::nullopt, "ClientePadraoDaVenda", std::string("000042"), true},
      {"PDV_CLIENTE_PADRAO", "42", std::nullopt, "PDV_CLIENTE_PADRAO", std::string("000042"), true},
      {"PDV_CLIENTE_PADRAO", " 1234567 ", std::nullopt, "ClientePadraoDaVenda", std::string("34567")},
      {"PDV_CLIENTE_PADRAO", "  ", "  ", "ClientePadraoDaVenda", std::string("00001")},
      {"PDV_CLIENTE_PADRAO", "  ", "  ", "ClientePadraoDaVenda", std::string("000001"), true},
      {"PDV_CLIENTE_BAIXA_AUT0MATICA", "7", std::nullopt, "PDV_CLIENTE_BAIXA_AUT0MATICA", std::string("00007")},
      {"PDV_CLIENTE_ALT_V", " ", " ", "PDV_CLIENTE_ALT_V", std::string("000001"), true},
      // Texts kept, copied or changed.
      {"CENTRO_CUSTO", "01;02", std::nullopt, "CentroDeCusto", std::string("01;02")},
      {"BICOS_BAIXA_ABAST_AUTOMATICO", "1,2", std::nullopt, "BicoBaixaAutomatico", std::string("1,2")},
      {"UTILIZA_FIDELIDADE_99_POP", "sim", std::nullopt, "UTILIZA_FIDELIDADE_99_POP", std::string("SIM")},
      {"CODIGO_PARCEIRO_PREMMIA", "123", std::nullopt, "CODIGO_PARCEIRO_PREMMIA", std::string("0000000123")},
      {"CODIGO_PARCEIRO_PREMMIA", "123", std::nullopt, "PremmiaAtiva", true},
      {"CODIGO_PARCEIRO_PREMMIA", "9876543210", std::nullopt, "CODIGO_PARCEIRO_PREMMIA", std::string("9876543210")},
      {"CODIGO_PARCEIRO_PREMMIA", "ABC", std::nullopt, "PremmiaAtiva", false},
      {"CODIGO_PARCEIRO_PREMMIA", "ABC", std::nullopt, "CODIGO_PARCEIRO_PREMMIA", std::string()},
      {"ECF_CERTIFICADO_SENHA", "s3gr3d0", std::nullopt, "ECF_CERTIFICADO_SENHA", std::string("s3gr3d0")},
  };
  int codigo = 100;
  for (const auto& c : casos) {
    ++codigo;
    const std::string referencia = "R" + std::to_string(codigo);
    Pdv(codigo, referencia);
    Linha(referencia, c.grupo, c.chave, c.valor, c.padrao);
    CodigoClienteNovo seis(c.seisDigitos);
    SCOPED_TRACE(std::string(c.chave) + " = " + (c.valor ? "\"" + *c.valor + "\"" : "null") + " -> " + c.propriedade);
    TConfigPistaPDVDao dao(Banco());
    const TConfigPistaPDV config = dao.Read(codigo);
    const Valor v = Propriedade(config, c.propriedade);
    EXPECT_EQ(v, c.esperado) << Mostrar(v) << " != " << Mostrar(c.esperado);
  }
}

TEST_F(ConfigPistaTest, ValoresDeCriacaoSoComLinhas) {
  Pdv(1, "001");
  Pdv(2, "002");
  Linha("001", "PDV", "QTDE_TURNO", "2");
  Linha("002", "OUTRO", "QTDE_TURNO", "2");  // no row of the general groups
  TConfigPistaPDVDao dao(Banco());
  const TConfigPistaPDV comLinhas = dao.Read(1);
  EXPECT_TRUE(comLinhas.PermiteVenderCartao);
  EXPECT_TRUE(comLinhas.PermiteVenderDinheiro);
  EXPECT_TRUE(comLinhas.DestacaAcrescimoPrecoEspecial);
  EXPECT_TRUE(comLinhas.DestacaDescontoPrecoEspecial);
  EXPECT_EQ(comLinhas.PAY_PERMITE_PAGAMENTO_PARCIAL, "SIM");
  EXPECT_EQ(comLinhas.QuantidadeDeTurnos, 2);
  EXPECT_TRUE(comLinhas.DestacarDescontoAcrescimo(10, 9));
  EXPECT_TRUE(comLinhas.DestacarDescontoAcrescimo(9, 10));
  EXPECT_FALSE(comLinhas.DestacarDescontoAcrescimo(9, 9));

  for (int codigo : {2, 3}) {  // a POS without rows, and no POS at all
    SCOPED_TRACE(codigo);
    const TConfigPistaPDV vazio = dao.Read(codigo);
    EXPECT_FALSE(vazio.PermiteVenderCartao);
    EXPECT_FALSE(vazio.PermiteVenderDinheiro);
    EXPECT_FALSE(vazio.DestacaAcrescimoPrecoEspecial);
    EXPECT_FALSE(vazio.DestacaDescontoPrecoEspecial);
    EXPECT_EQ(vazio.PAY_PERMITE_PAGAMENTO_PARCIAL, "");
    EXPECT_EQ(vazio.QuantidadeDeTurnos, 0);
    EXPECT_EQ(vazio.ClientePadraoDaVenda, "");
    EXPECT_FALSE(vazio.DestacarDescontoAcrescimo(10, 9));
  }
}

TEST_F(ConfigPistaTest, BloqueioDeFidelidadesNaoDependeDaOrdem) {
  struct Caso {
    std::optional<std::string> precoEspecial;
    bool esperado;
  };
  int codigo = 10;
  for (const auto& c : std::vector<Caso>{{"NAO", true}, {" SIM ", false}, {"  ", false}, {std::nullopt, false}}) {
    ++codigo;
    const std::string ref = std::to_string(codigo);
    SCOPED_TRACE(c.precoEspecial.value_or("<none>"));
    Pdv(codigo, ref);
    // Rows come grouped by group name: AME before PDV, so the first key arrives before the one
    // it depends on.
    Linha(ref, "AME", "PERMITE_FIDELIDADES_DIFERENTES", "SIM");
    if (c.precoEspecial) Linha(ref, "PDV", "PERMITE_FIDELIDADES_PRECO_ESPECIAL", *c.precoEspecial, *c.precoEspecial);
    TConfigPistaPDVDao dao(Banco());
    EXPECT_EQ(dao.Read(codigo).BloquearFidelidadesQuandoTiverPrecoEspecial, c.esperado);
  }
}

TEST_F(ConfigPistaTest, ChaveRepetidaEmDoisGruposResolveSempreIgual) {
  Pdv(1, "001");
  Linha("001", "PDV", "PDV_TOUCH", "SIM");
  Linha("001", "CONFIG", "PDV_TOUCH", "NAO");
  TConfigPistaPDVDao dao(Banco());
  EXPECT_TRUE(dao.Read(1).ModoTouch);  // CONFIG, then PDV: the later row wins
}

TEST_F(ConfigPistaTest, InteiroInvalidoVaiParaOLog) {
  teste::RaizTemporaria raiz;
  RedefinirEstadoLog();
  Pdv(1, "001");
  Linha("001", "PDV", "PDV_QTDE_PRODUTOS_CUPOM", "dez");
  Linha("001", "PDV", "QTDE_TURNO", "2");
  TConfigPistaPDVDao dao(Banco());
  const TConfigPistaPDV config = dao.Read(1);
  EXPECT_EQ(config.PDV_QTDE_PRODUTOS_CUPOM, 0);
  EXPECT_EQ(config.QuantidadeDeTurnos, 2);
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("PDV_QTDE_PRODUTOS_CUPOM"), std::string::npos) << log;
  EXPECT_NE(log.find("dez"), std::string::npos) << log;
  RedefinirEstadoLog();
}

TEST_F(ConfigPistaTest, PorReferenciaEBaixaAutomatica) {
  Pdv(5, "005");
  Linha("005", "PDV", "QTDE_TURNO", "4");
  TConfigPistaPDVDao dao(Banco());
  EXPECT_EQ(dao.readReferencia("005").QuantidadeDeTurnos, 4);
  EXPECT_EQ(dao.readReferencia("' OR '1'='1").QuantidadeDeTurnos, 0);

  EXPECT_EQ(dao.BuscaCodigoPdvBaixaAutomatica(), "");
  Linha("003", "PDV", "TEMPO_ABASTECIMENTO_AUTOMATICO", "0");
  Linha("002", "PDV", "TEMPO_ABASTECIMENTO_AUTOMATICO", std::nullopt, "0");
  Linha("001", "PDV", "TEMPO_ABASTECIMENTO_AUTOMATICO", std::nullopt, std::nullopt);
  EXPECT_EQ(dao.BuscaCodigoPdvBaixaAutomatica(), "");
  Linha("009", "PDV", "TEMPO_ABASTECIMENTO_AUTOMATICO", "15");
  Linha("004", "PDV", "TEMPO_ABASTECIMENTO_AUTOMATICO", " ", "30");
  Linha("000", "PDV", "OUTRA_CHAVE", "30");
  EXPECT_EQ(dao.BuscaCodigoPdvBaixaAutomatica(), "004");
}

TEST_F(ConfigPistaTest, NaoFiscalPorReferenciaCodigoEPdvIni) {
  teste::RaizTemporaria raiz;
  Pdv(5, "005");
  Pdv(6, "000");
  Linha("005", "NAO_FISCAL", "NAO_FISCAL_MODELO", "EPSON");
  Linha("005", "NAO_FISCAL", "NAO_FISCAL_CAMINHO", "TCP:10.0.0.9:9100");
  Linha("005", "ECF", "NAO_FISCAL_CORTA_PAPEL", std::nullopt, "SIM");
  Linha("005", "PDV", "NAO_FISCAL_IMPRIMIR_LOGO", "SIM");  // not a group of the printer
  Linha("000", "NAO_FISCAL", "NAO_FISCAL_MODELO", "DARUMA32");
  TConfigPistaNaoFiscalDao dao(Banco());

  for (const TConfigPistaNaoFiscal& c : {dao.Read("005"), dao.Read(5)}) {
    EXPECT_EQ(c.NAO_FISCAL_MODELO, "EPSON");
    EXPECT_EQ(c.NAO_FISCAL_CAMINHO, "TCP:10.0.0.9:9100");
    EXPECT_EQ(c.NAO_FISCAL_CORTA_PAPEL, "SIM");
    EXPECT_EQ(c.NAO_FISCAL_IMPRIMIR_LOGO, "");
  }
  EXPECT_EQ(dao.Read("' OR ''='").NAO_FISCAL_MODELO, "");
  EXPECT_EQ(dao.Read(99).NAO_FISCAL_MODELO, "");

  // Without Pdv.ini the server acts for POS "000".
  EXPECT_EQ(dao.Read().NAO_FISCAL_MODELO, "DARUMA32");
  teste::GravarArquivo(raiz.caminho() / "Conf" / "Pdv.ini", "[CONFIGURA\xC7\xC3O]\r\nPDV=5\r\n");
  const TConfigPistaNaoFiscal doIni = dao.Read();
  EXPECT_EQ(doIni.NAO_FISCAL_MODELO, "EPSON");
  const auto dispositivo = doIni.getDevice();
  EXPECT_EQ(dispositivo->Config().modelo, ModeloImpressora::EpsonEscPos);
  EXPECT_EQ(dispositivo->Config().porta, "TCP:10.0.0.9:9100");
  EXPECT_TRUE(dispositivo->Config().cortaPapel);
}

TEST(ConfigPistaNaoFiscal, DispositivoDasChaves) {
  struct Caso {
    const char* nome;
    std::map<std::string, std::string> chaves;
    ModeloImpressora modelo;
    std::string porta;
    int velocidade;
    bool corta;
    int entreCupons, buffer, espaco, colunas;
    bool logo;
    int logo1, logo2;
  };
  const std::vector<Caso> casos = {
      {"sem linhas", {}, ModeloImpressora::Bematech, "RAW:", 9600, false, 0, 0, 0, 0, false, 32, 32},
      {"todas as chaves",
       {{"NAO_FISCAL_MODELO", "epson"},
        {"NAO_FISCAL_CAMINHO", "TCP:192.168.0.50:9100"},
        {"NAO_FICAL_VELOCIDADE_PORTA", "115200"},
        {"NAO_FISCAL_CORTA_PAPEL", "SIM"},
        {"NAO_FISCAL_LINHA_ENTRE_CUPONS", "3"},
        {"NAO_FISCAL_LINHA_BUFFER", "2"},
        {"NAO_FISCAL_ESPACO_ENTRE_LINHAS", "30"},
        {"NAO_FISCAL_COLUNAS_FONTE_NORMAL", "42"},
        {"NAO_FISCAL_IMPRIMIR_LOGO", "SIM"}},
       ModeloImpressora::EpsonEscPos, "TCP:192.168.0.50:9100", 115200, true, 3, 2, 30, 42, true, 32, 32},
      {"textos que nao sao numeros nem SIM exato",
       {{"NAO_FISCAL_MODELO", "CUSTOMPOS"},
        {"NAO_FISCAL_CAMINHO", "COM1"},
        {"NAO_FICAL_VELOCIDADE_PORTA", "rapida"},
        {"NAO_FISCAL_CORTA_PAPEL", "sim"},
        {"NAO_FISCAL_LINHA_ENTRE_CUPONS", "x"},
        {"NAO_FISCAL_COLUNAS_FONTE_NORMAL", "4,5"},
        {"NAO_FISCAL_IMPRIMIR_LOGO", " SIM"}},
       ModeloImpressora::Personalizado, "COM1", 9600, false, 0, 0, 0, 0, false, 1, 0},
      {"impressora pelo nome", {{"NAO_FISCAL_MODELO", "ELGIN32"}, {"NAO_FISCAL_CAMINHO", "Impressora Caixa"}},
       ModeloImpressora::EpsonP2, "RAW:Impressora Caixa", 9600, false, 0, 0, 0, 0, false, 32, 32},
      {"fila ja nomeada", {{"NAO_FISCAL_CAMINHO", "RAW:termica"}}, ModeloImpressora::Bematech, "RAW:termica", 9600,
       false, 0, 0, 0, 0, false, 32, 32},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TConfigPistaNaoFiscal config;
    for (const auto& [chave, valor] : c.chaves) config.GravarValor(*config.Descricao().PorNome(chave), Valor(valor));
    const auto d = config.getDevice();
    ASSERT_NE(d, nullptr);
    const plataforma::ConfiguracaoImpressora& cfg = d->Config();
    EXPECT_EQ(cfg.modelo, c.modelo);
    EXPECT_EQ(cfg.porta, c.porta);
    EXPECT_EQ(d->Porta(), c.porta);
    EXPECT_EQ(cfg.velocidade, c.velocidade);
    EXPECT_EQ(cfg.cortaPapel, c.corta);
    EXPECT_EQ(cfg.linhasEntreCupons, c.entreCupons);
    EXPECT_EQ(cfg.linhasBuffer, c.buffer);
    EXPECT_EQ(cfg.espacoEntreLinhas, c.espaco);
    EXPECT_EQ(cfg.colunasFonteNormal, c.colunas);
    EXPECT_EQ(cfg.imprimirLogo, c.logo);
    EXPECT_EQ(cfg.logoKeyCode1, c.logo1);
    EXPECT_EQ(cfg.logoKeyCode2, c.logo2);
    EXPECT_TRUE(cfg.traduzirTags);
    EXPECT_TRUE(cfg.controlePorta);
    EXPECT_EQ(cfg.arquivoLog, CaminhoArquivoLog().string());
    EXPECT_FALSE(d->Ativo());
  }
}

// The key table against the list of settings: names, types and secrets.
TEST(ConfigPistaPDV, DescricaoDasChaves) {
  const TDescricaoEntidade& d = DescricaoDe<TConfigPistaPDV>();
  ASSERT_EQ(d.propriedades.size(), 441u + 177u);
  EXPECT_EQ(d.propriedades.front().nome, "ABASTECE_AI_BLOQUEIA_MULTI_PRODUTOS");
  EXPECT_EQ(d.propriedades[440].nome, "XULIZ_TOKEN");
  std::map<TipoDeclarado, int> chaves, derivadas;
  for (std::size_t i = 0; i < d.propriedades.size(); ++i) ++(i < 441 ? chaves : derivadas)[d.propriedades[i].tipo];
  EXPECT_EQ(chaves[TipoDeclarado::String], 427);
  EXPECT_EQ(chaves[TipoDeclarado::Integer], 13);
  EXPECT_EQ(chaves[TipoDeclarado::Double], 1);
  EXPECT_EQ(derivadas[TipoDeclarado::Boolean], 155);
  EXPECT_EQ(derivadas[TipoDeclarado::Integer], 15);
  EXPECT_EQ(derivadas[TipoDeclarado::Double], 2);
  EXPECT_EQ(derivadas[TipoDeclarado::String], 5);

  for (const char* secreta : {"ECF_CERTIFICADO_SENHA", "MERCAFACIL_TOKEN", "POSH_CASH_PASSOWRD", "API_KEY_NOVE_NOVE_POP",
                              "SECRET_KEY_NOVE_NOVE_POP", "PIN_SUPER_TROCO", "PIX_CHAVE", "DUCHA_CHAVE_ACESSO"}) {
    ASSERT_NE(d.PorNome(secreta), nullptr) << secreta;
    EXPECT_TRUE(d.PorNome(secreta)->secreto) << secreta;
  }
  for (const char* aberta : {"PDV", "PDV_LOGIN_SEM_SENHA", "PINPAD_MODELO", "LoginSemSenha"}) {
    ASSERT_NE(d.PorNome(aberta), nullptr) << aberta;
    EXPECT_FALSE(d.PorNome(aberta)->secreto) << aberta;
  }
  // Every key named after a password or token is flagged.
  for (std::size_t i = 0; i < 441; ++i) {
    const std::string& nome = d.propriedades[i].nome;
    if ((nome.find("SENHA") != std::string::npos && nome != "PDV_LOGIN_SEM_SENHA") ||
        nome.find("TOKEN") != std::string::npos) {
      EXPECT_TRUE(d.propriedades[i].secreto) << nome;
    }
  }
}

// Each settings class describes the properties of its key table, read here on its own: in the
// table's order, each with the type and secrecy its row gives, no column and nothing else set.
struct PropriedadeEsperada {
  std::string nome;
  TipoDeclarado tipo;
  bool secreto;
};

void CompararComATabela(const TDescricaoEntidade& d, const std::vector<PropriedadeEsperada>& tabela) {
  ASSERT_EQ(d.propriedades.size(), tabela.size()) << d.classe;
  for (std::size_t i = 0; i < tabela.size(); ++i) {
    const TPropriedade& p = d.propriedades[i];
    SCOPED_TRACE(d.classe + " " + std::to_string(i) + " " + tabela[i].nome);
    EXPECT_EQ(p.nome, tabela[i].nome);
    EXPECT_EQ(p.tipo, tabela[i].tipo);
    EXPECT_EQ(p.secreto, tabela[i].secreto);
    EXPECT_EQ(p.campo, "");
    EXPECT_EQ(p.idq, "");
    EXPECT_FALSE(p.foreingKey || p.readOnly || p.vazioComoTexto);
    EXPECT_EQ(p.truncar, 0);
    EXPECT_TRUE(p.ler && p.gravar);
  }
}

constexpr TipoDeclarado Texto = TipoDeclarado::String;
constexpr TipoDeclarado Inteiro = TipoDeclarado::Integer;
constexpr TipoDeclarado Real = TipoDeclarado::Double;
constexpr TipoDeclarado Booleano = TipoDeclarado::Boolean;
constexpr bool Secreta = true;
constexpr bool Aberta = false;

TEST(ConfigPistaDescricoes, SeguemATabelaDeChaves) {
  CompararComATabela(DescricaoDe<TConfigPistaPDV>(), {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, tipo, segredo},
#define VORZO_DERIVADA(chave, regra, tipo, nome) {#nome, tipo, false},
#define VORZO_LIVRE(tipo, nome) {#nome, tipo, false},
#include "records/config_pista_chaves.inc"
  });
  CompararComATabela(DescricaoDe<TConfigPistaNfce>(), {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, tipo, segredo},
#define VORZO_DERIVADA(chave, regra, tipo, nome) {#nome, tipo, false},
#define VORZO_LIVRE(tipo, nome) {#nome, tipo, false},
#include "records/config_pista_nfce_chaves.inc"
  });
  CompararComATabela(DescricaoDe<TConfigPistaSat>(), {
#define VORZO_CHAVE(nome, tipo, segredo) {#nome, tipo, segredo},
#define VORZO_DERIVADA(chave, regra, tipo, nome) {#nome, tipo, false},
#define VORZO_LIVRE(tipo, nome) {#nome, tipo, false},
#include "records/config_pista_sat_chaves.inc"
  });
}

// ---------------------------------------------------------------------------------------------
// The fiscal groups

// One row per case, each on a POS of its own, read by the reader of the group the property
// belongs to.
TEST_F(ConfigPistaTest, ChavesFiscaisEmPropriedades) {
  struct Caso {
    const char* grupo;
    const char* chave;
    std::optional<std::string> valor;
    std::optional<std::string> padrao;
    const char* propriedade;
    Valor esperado;
  };
  const std::vector<Caso> casos = {
      // Trimmed before the comparison: only these two.
      {"NFCE", "NFCE_ENVIA_PAGAMENTO_INTEGRADO", " SIM ", std::nullopt, "nfceEnviaPagamentoIntegrado", true},
      {"NFCE", "NFCE_ENVIA_PAGAMENTO_INTEGRADO", " SIM ", std::nullopt, "NFCE_ENVIA_PAGAMENTO_INTEGRADO",
       std::string(" SIM ")},
      {"NFCE", "NFCE_ENVIA_PAGAMENTO_INTEGRADO", "sim", std::nullopt, "nfceEnviaPagamentoIntegrado", false},
      {"NFCE", "NFCE_DETALHAR_CARTAO_TRANSF", "SIM\t", std::nullopt, "nfceDetalharPagammentoCartaoTransferencia",
       true},
      {"NFCE", "NFCE_DETALHAR_CARTAO_TRANSF", "Sim", std::nullopt, "nfceDetalharPagammentoCartaoTransferencia",
       false},
      // Exactly "SIM" for the others.
      {"NFCE", "NFCE_USA_NFCE", "SIM", std::nullopt, "usaNfce", true},
      {"NFCE", "NFCE_USA_NFCE", " SIM ", std::nullopt, "usaNfce", false},
      {"NFCE", "NFCE_USA_NFCE", "sim", std::nullopt, "usaNfce", false},
      {"NFCE", "NFCE_CONTIGENCIA", "SIM", std::nullopt, "ModoContingencia", true},
      {"NFCE", "NFCE_CONTIGENCIA", "SIM ", std::nullopt, "ModoContingencia", false},
      {"NFCE", "NFCE_DESTACA_INFO_FCP", "SIM", std::nullopt, "DestacaInfoFCP", true},
      {"NFCE", "NFCE_DESTACA_INFO_FCP", " SIM", std::nullopt, "DestacaInfoFCP", false},
      {"NFCE", "NFCE_ENVIAR_NFCE_NO_FECHAMENTO", "SIM", std::nullopt, "EnviarNfceEmContigenciaNoFechamento", true},
      {"NFCE", "NFCE_ENVIAR_NFCE_NO_FECHAMENTO", "NAO", std::nullopt, "EnviarNfceEmContigenciaNoFechamento", false},
      // A blank or null value takes the key's default, and the derivation sees the default.
      {"NFCE", "NFCE_USA_NFCE", std::nullopt, "SIM", "usaNfce", true},
      {"NFCE", "NFCE_USA_NFCE", "  ", "SIM", "NFCE_USA_NFCE", std::string("SIM")},
      {"NFCE", "NFCE_USA_NFCE", "  ", "SIM", "usaNfce", true},
      {"NFCE", "NFCE_SERIE", "", "1", "NFCE_SERIE", std::string("1")},
      {"NFCE", "NFCE_SERIE", std::nullopt, std::nullopt, "NFCE_SERIE", std::string()},
      {"NFCE", "NFCE_AMBIENTE", "2", "1", "NFCE_AMBIENTE", std::string("2")},
      // Keys in lower case still fill their properties.
      {"NFCE", "nfce_usa_nfce", "SIM", std::nullopt, "usaNfce", true},
      {"NFCE", "nfce_csc_id", "000001", std::nullopt, "NFCE_CSC_ID", std::string("000001")},
      {"NFCE", "Nfce_Versao_QrCode", "2", std::nullopt, "NFCE_VERSAO_QRCODE", std::string("2")},
      // Only the group's own rows.
      {"PDV", "NFCE_USA_NFCE", "SIM", std::nullopt, "usaNfce", false},
      {"SAT", "NFCE_USA_NFCE", "SIM", std::nullopt, "usaNfce", false},
      // SAT.
      {"SAT", "SAT_USA_SAT", "SIM", std::nullopt, "usaSat", true},
      {"SAT", "SAT_USA_SAT", " SIM", std::nullopt, "usaSat", false},
      {"SAT", "SAT_USA_SAT", "sim", std::nullopt, "usaSat", false},
      {"SAT", "sat_usa_sat", std::nullopt, "SIM", "usaSat", true},
      {"SAT", "SAT_EMITE_SAT", " ", "NAO", "SAT_EMITE_SAT", std::string("NAO")},
      {"SAT", "SAT_CODIGO_ATIVACAO", "123456789", std::nullopt, "SAT_CODIGO_ATIVACAO", std::string("123456789")},
      {"NFCE", "SAT_USA_SAT", "SIM", std::nullopt, "usaSat", false},
  };
  int codigo = 300;
  for (const auto& c : casos) {
    ++codigo;
    const std::string referencia = "F" + std::to_string(codigo);
    Pdv(codigo, referencia);
    Linha(referencia, c.grupo, c.chave, c.valor, c.padrao);
    SCOPED_TRACE(std::string(c.grupo) + "/" + c.chave + " = " + (c.valor ? "\"" + *c.valor + "\"" : "null") + " -> " +
                 c.propriedade);
    Valor v;
    if (DescricaoDe<TConfigPistaSat>().PorNome(c.propriedade)) {
      TConfigPistaSatDao dao(Banco());
      v = Propriedade(dao.Read(codigo), c.propriedade);
    } else {
      TConfigPistaNfceDao dao(Banco());
      v = Propriedade(dao.Read(codigo), c.propriedade);
    }
    EXPECT_EQ(v, c.esperado) << Mostrar(v) << " != " << Mostrar(c.esperado);
  }
}

// Every property of the object at the value of a new one.
template <class T>
void EsperarVazio(const T& lido) {
  const T novo;
  for (const TPropriedade& p : lido.Descricao().propriedades) {
    EXPECT_EQ(lido.LerValor(p), novo.LerValor(p)) << p.nome;
  }
}

TEST_F(ConfigPistaTest, PdvSemLinhasFiscaisDaObjetosVazios) {
  Pdv(1, "001");
  Linha("001", "PDV", "QTDE_TURNO", "2");
  Linha("001", "OUTRO", "NFCE_USA_NFCE", "SIM");
  Linha("001", "OUTRO", "SAT_USA_SAT", "SIM");
  TConfigPistaNfceDao nfce(Banco());
  TConfigPistaSatDao sat(Banco());
  for (int codigo : {1, 2}) {  // a POS without rows in the groups, and no POS at all
    SCOPED_TRACE(codigo);
    EsperarVazio(nfce.Read(codigo));
    EsperarVazio(sat.Read(codigo));
  }
  // The package of no rows, as the SAT reader hands it to the loader.
  EsperarVazio(TConfigPistaSat::create(R"({"CAM":null,"DAD":null})"));
}

TEST_F(ConfigPistaTest, CscEChaveAcComoGuardados) {
  Pdv(1, "001");
  Pdv(2, "002");
  Pdv(3, "003");
  Linha("001", "NFCE", "NFCE_CSC_DESC", " ABC-123 ", "PADRAO");
  Linha("001", "SAT", "SAT_CHAVE_AC", "CHAVE-AC-1");
  Linha("002", "NFCE", "nfce_csc_desc", std::nullopt, "PADRAO");  // no default for these reads
  Linha("002", "sat", "SAT_CHAVE_AC", "OUTRO-GRUPO");
  Linha("003", "PDV", "NFCE_CSC_DESC", "DE-OUTRO-GRUPO");
  Linha("003", "SAT", "sat_chave_ac", "minusculas");
  TConfigPistaNfceDao nfce(Banco());
  TConfigPistaSatDao sat(Banco());
  EXPECT_EQ(nfce.getCSC(1), " ABC-123 ");
  EXPECT_EQ(nfce.getCSC(2), "");
  EXPECT_EQ(nfce.getCSC(3), "");
  EXPECT_EQ(nfce.getCSC(9), "");
  EXPECT_EQ(sat.getChaveAc(1), "CHAVE-AC-1");
  EXPECT_EQ(sat.getChaveAc(2), "");
  EXPECT_EQ(sat.getChaveAc(3), "minusculas");
  // The settings read and the single read agree on a repeated key.
  Linha("001", "NFCE", "NFCE_CSC_DESC", "ZZZ");
  EXPECT_EQ(nfce.getCSC(1), nfce.Read(1).NFCE_CSC_DESC);
}

TEST_F(ConfigPistaTest, SegredosFiscaisForaDoLog) {
  constexpr const char* kCsc = "CSC-0123456789ABCDEF";
  constexpr const char* kAtivacao = "ATIVACAO-98765";
  constexpr const char* kChaveAc = "CHAVEAC-SIGNAC-555";
  for (const auto& [d, nome] : std::vector<std::pair<const TDescricaoEntidade*, const char*>>{
           {&DescricaoDe<TConfigPistaNfce>(), "NFCE_CSC_DESC"},
           {&DescricaoDe<TConfigPistaSat>(), "SAT_CODIGO_ATIVACAO"},
           {&DescricaoDe<TConfigPistaSat>(), "SAT_CHAVE_AC"},
           {&DescricaoDe<TConfigPistaMarka>(), "MARKA_SENHA"},
           {&DescricaoDe<TConfigPistaTEF>(), "TEF_CHAVE_OTP"}}) {
    ASSERT_NE(d->PorNome(nome), nullptr) << nome;
    EXPECT_TRUE(d->PorNome(nome)->secreto) << nome;
  }
  EXPECT_FALSE(DescricaoDe<TConfigPistaNfce>().PorNome("NFCE_CSC_ID")->secreto);

  teste::RaizTemporaria raiz;
  RedefinirEstadoLog();
  Pdv(1, "001");
  Linha("001", "NFCE", "NFCE_CSC_DESC", kCsc);
  Linha("001", "NFCE", "NFCE_USA_NFCE", "SIM");
  Linha("001", "NFCE", "PDV", "um");  // logged and read as 0; the rest still loads
  Linha("001", "SAT", "SAT_CODIGO_ATIVACAO", kAtivacao);
  Linha("001", "SAT", "SAT_CHAVE_AC", kChaveAc);
  Linha("001", "SAT", "PDV", "dois");
  TConfigPistaNfceDao nfce(Banco());
  TConfigPistaSatDao sat(Banco());
  const TConfigPistaNfce n = nfce.Read(1);
  const TConfigPistaSat s = sat.Read(1);
  EXPECT_EQ(n.NFCE_CSC_DESC, kCsc);
  EXPECT_TRUE(n.usaNfce);
  EXPECT_EQ(n.PDV, 0);
  EXPECT_EQ(s.SAT_CODIGO_ATIVACAO, kAtivacao);
  EXPECT_EQ(nfce.getCSC(1), kCsc);
  EXPECT_EQ(sat.getChaveAc(1), kChaveAc);
  const std::string log = teste::LerLog();
  EXPECT_NE(log.find("\"um\""), std::string::npos) << log;
  for (const char* segredo : {kCsc, kAtivacao, kChaveAc}) EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
  RedefinirEstadoLog();
}

// The MARKA and TEF settings of POS 1 from the rows of each case (POS 2 and 3 exist beside it):
// every text property is compared (those not named are empty) and every derived Boolean.
TEST_F(ConfigPistaTest, MarkaETefDoPdv) {
  struct LinhaConfig {
    const char* codpdv;
    const char* grupo;
    const char* chave;
    std::optional<std::string> valor;
    std::optional<std::string> padrao;
  };
  struct Caso {
    const char* nome;
    std::vector<LinhaConfig> linhas;
    std::map<std::string, std::string> marka;
    bool cpf, cnpj, obrigaCadastro;
    std::map<std::string, std::string> tef;
    bool utilizaTef, somenteCreditoDebito, cartaoDigitado, parcelar;
  };
  const std::vector<Caso> casos = {
      {"sem linhas", {}, {}, false, false, false, {}, false, false, false, false},
      {"SIM entre brancos e sim minusculo",
       {{"001", "TEF", "PDV_UTILIZA_TEF", " SIM ", {}},
        {"001", "TEF", "TEF_PERMITE_PARCELAR", "sim", {}},
        {"001", "MARKA", "MARKA_PONTUAR_POR_CPF", "sim", {}},
        {"001", "MARKA", "MARKA_PONTUAR_POR_CNPJ", " Sim ", {}},
        {"001", "MARKA", "MARKA_OBRIGA_ATUALIZAR_CADASTRO", "NAO", {}}},
       {{"MARKA_PONTUAR_POR_CPF", "sim"}, {"MARKA_PONTUAR_POR_CNPJ", " Sim "}, {"MARKA_OBRIGA_ATUALIZAR_CADASTRO", "NAO"}},
       true, true, false,
       {{"PDV_UTILIZA_TEF", " SIM "}, {"TEF_PERMITE_PARCELAR", "sim"}},
       true, false, false, false},
      {"valor em branco ou nulo toma o padrao",
       {{"001", "MARKA", "MARKA_LOGIN", "   ", "posto"},
        {"001", "MARKA", "MARKA_OBRIGA_ATUALIZAR_CADASTRO", "", "SIM"},
        {"001", "MARKA", "MARKA_ID_LOJA", std::nullopt, "77"},
        {"001", "TEF", "TEF_SOMENTE_CREDITO_DEBITO", std::nullopt, "SIM"},
        {"001", "TEF", "TEF_PERMITE_CARTAO_DIGITADO", "\t", "SIM"},
        {"001", "TEF", "TEF_IP_SERVIDOR", "10.0.0.9", "127.0.0.1"}},
       {{"MARKA_LOGIN", "posto"}, {"MARKA_OBRIGA_ATUALIZAR_CADASTRO", "SIM"}, {"MARKA_ID_LOJA", "77"}},
       false, false, true,
       {{"TEF_SOMENTE_CREDITO_DEBITO", "SIM"}, {"TEF_PERMITE_CARTAO_DIGITADO", "SIM"}, {"TEF_IP_SERVIDOR", "10.0.0.9"}},
       false, true, true, false},
      {"outro PDV e outros grupos ignorados",
       {{"002", "MARKA", "MARKA_PONTUAR_POR_CPF", "SIM", {}},
        {"002", "TEF", "PDV_UTILIZA_TEF", "SIM", {}},
        {"001", "PDV", "PDV_UTILIZA_TEF", "SIM", {}},
        {"001", "PDV", "MARKA_PONTUAR_POR_CPF", "SIM", {}},
        {"001", "tef", "TEF_PERMITE_PARCELAR", "SIM", {}},
        {"003", "TEF", "TEF_TIPOTEF", "SITEF", {}}},
       {}, false, false, false, {}, false, false, false, false},
      {"MARKA sem TEF",
       {{"001", "MARKA", "MARKA_LOGIN", "login", {}},
        {"001", "MARKA", "marka_id_cliente", "42", {}},
        {"001", "MARKA", "MARKA_SENHA", "segredo", {}},
        {"001", "MARKA", "MARKA_PONTUAR_POR_CPF", "SIM", {}}},
       {{"MARKA_LOGIN", "login"}, {"MARKA_ID_CLIENTE", "42"}, {"MARKA_SENHA", "segredo"}, {"MARKA_PONTUAR_POR_CPF", "SIM"}},
       true, false, false, {}, false, false, false, false},
      {"TEF com as chaves como guardadas",
       {{"001", "TEF", "TEF_TIPOTEF", "SITEF", {}},
        {"001", "TEF", "tef_numero_loja", "0005", {}},
        {"001", "TEF", "TEF_CHAVE_OTP", "otp-1", {}},
        {"001", "TEF", "TEF_MULTIPLOS_CARTOES", "SIM", {}}},
       {}, false, false, false,
       {{"TEF_TIPOTEF", "SITEF"}, {"TEF_NUMERO_LOJA", "0005"}, {"TEF_CHAVE_OTP", "otp-1"}, {"TEF_MULTIPLOS_CARTOES", "SIM"}},
       false, false, false, false},
  };
  Pdv(1, "001");
  Pdv(2, "002");
  Pdv(3, "003");
  // The text properties of an entity against the expected ones.
  auto textos = [](const TGenericEntity& e, const std::map<std::string, std::string>& esperados) {
    for (const auto& [nome, valor] : esperados) {
      EXPECT_NE(e.Descricao().PorNome(nome), nullptr) << nome;
    }
    for (const TPropriedade& p : e.Descricao().propriedades) {
      if (p.tipo != TipoDeclarado::String) continue;
      const auto it = esperados.find(p.nome);
      EXPECT_EQ(Mostrar(e.LerValor(p)), Mostrar(std::string(it == esperados.end() ? "" : it->second))) << p.nome;
    }
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Banco().Executar("DELETE FROM configpista");
    for (const LinhaConfig& l : c.linhas) Linha(l.codpdv, l.grupo, l.chave, l.valor, l.padrao);
    TConfigPistaMarkaDao markas(Banco());
    TConfigPistaTEFDao tefs(Banco());
    const TConfigPistaMarka marka = markas.Read(1);
    const TConfigPistaTEF tef = tefs.Read(1);
    textos(marka, c.marka);
    EXPECT_EQ(marka.PermitePontuarPorCPF(), c.cpf);
    EXPECT_EQ(marka.PermitePontuarPorCNPJ(), c.cnpj);
    EXPECT_EQ(marka.ObrigaAtualizarCadastroMarka(), c.obrigaCadastro);
    textos(tef, c.tef);
    EXPECT_EQ(tef.UtilizaTef, c.utilizaTef);
    EXPECT_EQ(tef.SomenteCreditoOuDebito, c.somenteCreditoDebito);
    EXPECT_EQ(tef.PermiteCartaoDigitado, c.cartaoDigitado);
    EXPECT_EQ(tef.PermiteParcelar, c.parcelar);
  }
}

}  // namespace
}  // namespace vorzo
