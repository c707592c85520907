// The query operations of the terminals: end to end through the real executable and a SOAP stack
// built from our WSDL, on a station database of their own; and in process, a query the database
// refuses.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Bico.hpp"
#include "forecourt/Cripto.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Banco.hpp"
#include "framework/DataHora.hpp"
#include "framework/Entidade.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Log.hpp"
#include "framework/UtilsDB.hpp"
#include "framework/UtilsJson.hpp"
#include "platform/Caminhos.hpp"
#include "records/Cliente.hpp"
#include "records/Funcionario.hpp"
#include "records/Produto.hpp"
#include "sales/Nfce.hpp"
#include "server/RegistroEntidades.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/BancoTeste.hpp"
#include "support/ServidorHttpLocal.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Integrity key that SetUp installs with DefinirChaveIntegridade before Estacao writes the station
// rows; TearDown sets it back to nullopt so no later test runs with it.
const std::string kChave = "Qw3Er5Ty7Ui9Op1As2Df4Gh6Jk8Lz0Xc3Vb5Nm7Qa9Ws1Ed2Rf4K";  // 52
// Values that must never leave the server; distinctive, so finding one anywhere means a leak.
const std::string kSenha = "S3nh4-da-Ana!";
const std::string kSenhaBruno = "Br-s3nh4-77";
// ANA's tag field is kTag1 and kTag2 joined by ';', and kTag1 is also the employee string of every
// preset; both must still stay out of the log.
const std::string kTag1 = "TAG-ID-5501";
const std::string kTag2 = "TAG-ID-5502";
const std::string kRegistroTag = "REG-CTRL-88";
const std::string kCofre = "COFRE-ANA-31";
const std::string kMd5 = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kMd5Cartao = "a1b2c3d4e5f60718293a4b5c6d7e8f90";


using teste::Contem;

// Calendar parts to the date-time serial that entity fields keep in `.dias`; the time parts
// default to zero, so Dias(2026, 3, 5) is midnight of that day.
double Dias(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0, int ms = 0) {
  return CodificarDataHora(PartesDataHora{ano, mes, dia, hora, minuto, segundo, ms});
}

// A time of day is a serial on the zero date 1899-12-30: Hora(6, 0, 0) is Dias(1899, 12, 30, 6),
// which the answer prints as "06:00:00". An unset date comes back as "1899-12-30T00:00:00.000Z".
double Hora(int hora, int minuto, int segundo) { return Dias(1899, 12, 30, hora, minuto, segundo); }

// ---- End to end ----

// The station: nozzles 01, 02 and 10 active (10 without a product), 05 inactive; employees ANA
// (every field filled, CPF stored masked) and BRUNO (blank CPF); customer 00002 with a special
// price on notes and one of 0 on prepaid; NFC-e rows authorised and reserved; fuelings of nozzle
// 01 (three unsold, a newer sold one and a newer claimed one) and the one of preset 1; presets 2
// (not finished) and 3 (blank number).
class ConsultasPontaAPonta : public ::testing::Test {
 protected:
  // Skips when no test database is configured. Otherwise it creates a database of its own,
  // registers the entities, builds the station schema and fills it. The schema is generated from
  // DescricoesRegistradas, so RegistrarTodasEntidades must run first.
  void SetUp() override {
    VORZO_EXIGIR_BANCO();
    std::random_device rd;
    banco_ = *teste::ParametrosBancoDeTeste();
    base_ = banco_.base;
    // The name joins the pid and a random number below one million, e.g. vorzo_cons_4321_58210, so
    // runs in parallel never share a database. base_ keeps the configured one, from which CREATE
    // and DROP DATABASE are issued.
    banco_.base = "vorzo_cons_" + std::to_string(::getpid()) + "_" + std::to_string(rd() % 1000000);
    Administrar("CREATE DATABASE " + banco_.base);
    // Set right after the CREATE succeeds, so TearDown drops only a database this run made.
    criado_ = true;
    RegistrarTodasEntidades();
    conexao_ = TConexao::Conectar(banco_);
    conexao_->Executar(GerarDdlEstacao(DescricoesRegistradas()));
    DefinirChaveIntegridade(kChave);
    Estacao();
  }
  // The fixture's own connection is released before the DROP. WITH (FORCE) also ends any session
  // still open on the test database, such as one left by the service.
  void TearDown() override {
    DefinirChaveIntegridade(std::nullopt);
    conexao_.reset();
    if (criado_) Administrar("DROP DATABASE IF EXISTS " + banco_.base + " WITH (FORCE)");
  }
  // Each administrative statement runs on a fresh connection to the configured database, because a
  // database cannot be created or dropped from a connection to itself.
  void Administrar(const std::string& sql) {
    TParametrosConexao p = banco_;
    p.base = base_;
    TConexao::Conectar(p)->Executar(sql);
  }
  TConexao& Banco() { return *conexao_; }

  void Estacao() {
    TConexao& c = Banco();
    // Inserted out of code order: the answer orders them.
    TBicoDao bicos(c);
    // Sets only the code, id, active flag and product reference; every other nozzle field keeps
    // its default, which Bico() below expects as zero or empty text.
    auto bico = [&](const std::string& codigo, int32_t id, const std::string& ativo, const std::string& produto) {
      TBico b;
      b.bic_ds_referencia = codigo;
      b.bic_cd_bico = id;
      b.bic_fl_ativo = ativo;
      b.bic_ds_produto_referencia = produto;
      return b;
    };
    // Nozzle 10 is active with no product: the price query answers "Produto do bico não
    // encontrado." for it, but it still appears in the nozzle list.
    TBico b10 = bico("10", 10, "S", "");
    // Inactive, so it is absent from the CONSULTA_BICOS answer, which lists 01, 02 and 10 in code
    // order.
    TBico b05 = bico("05", 5, "N", "00010");
    TBico b02 = bico("02", 2, "S", "00020");
    b02.bic_vl_preco = 10;
    // Its PDV, concentrator 3, price 6.29 and start date reappear in the expected answer as
    // Bico("01", "00010", "001", 20, 6.29, 1, 3, "2026-03-05T06:00:00.000Z").
    TBico b01 = bico("01", 1, "S", "00010");
    b01.pdv_ds_referencia = "001";
    b01.bic_cd_concentrador = 3;
    b01.bic_vl_preco = 6.29;
    b01.bic_dt_encerrante_inicial.dias = Dias(2026, 3, 5, 6, 0, 0);
    // Inserted as 10, 05, 02, 01, so the code order of the answer cannot come from insertion
    // order.
    for (TBico* b : {&b10, &b05, &b02, &b01}) ASSERT_TRUE(bicos.incluir(*b));

    TFuncionarioDao funcionarios(c);
    TFuncionario ana;
    ana.fun_cd_funcionario = 7;
    ana.fun_ds_funcionario = "ANA SOUZA";
    ana.fup_ds_identfid = kTag1 + ";" + kTag2;
    ana.fup_ds_registro_cartao_identifid = kRegistroTag;
    ana.fun_fl_inativo = "N";
    ana.fun_ds_referencia = "0012";
    ana.fun_ds_senha = kSenha;
    // Stored with the mask; the query finds her by "123.456.789-09" and by "12345678909" alike.
    ana.fun_ds_cpf = "123.456.789-09";
    ana.fun_ds_rotinaspdv = "R01;R07";
    ana.fun_ds_ref_cofre = kCofre;
    ana.fun_fl_expira_senha = "S";
    // The answer prints this date as "31/01/2026", unlike the ISO dates of the nozzle list.
    ana.fun_dt_expira_senha.dias = Dias(2026, 1, 31);
    ana.fun_cd_dias_expira_senha = 30;
    ana.fun_vl_desconto_maximo = 5.5;
    ana.fun_ds_md5_cartao_idf = kMd5Cartao;
    ana.fun_ds_md5 = kMd5;
    ana.fun_tm_inicio_turno.dias = Hora(6, 0, 0);
    ana.fun_tm_final_turno.dias = Hora(14, 30, 0);
    ana.fun_vl_desconto_cargo = 2.25;
    ana.fun_fl_limite_vale = "S";
    // The sum is 0.30000000000000004, yet the answer must read 0.3, so the number has to be
    // written in its shortest form, not with every digit of the double.
    ana.fun_vl_limite_reais_disponivel = 0.1 + 0.2;
    ana.fun_fl_integracaoweb = "N";
    ASSERT_TRUE(funcionarios.incluir(ana));
    // BRUNO has a blank CPF, so an empty CPF in the package must still answer "Funcionario não
    // encontrado" rather than match him.
    TFuncionario bruno;
    bruno.fun_cd_funcionario = 8;
    bruno.fun_ds_funcionario = "BRUNO";
    bruno.fun_fl_inativo = "N";
    bruno.fun_ds_referencia = "0013";
    bruno.fun_ds_senha = kSenhaBruno;
    ASSERT_TRUE(funcionarios.incluir(bruno));

    TProdutoDao produtos(c);
    // ASSERT_TRUE works here because the lambda returns void; a failure leaves only the lambda.
    auto produto = [&](int32_t id, const std::string& ref, const std::string& nome, const std::string& tipo,
                       const std::string& grupo, double preco, double estoque) {
      TProduto p;
      p.pro_cd_produto = id;
      p.pro_ds_referencia(ref);
      p.pro_ds_produto(nome);
      p.pro_fl_tipo(tipo);
      p.pro_ds_grupo = grupo;
      p.pun_vl_preco_venda = preco;
      p.pun_vl_quantidade = estoque;
      p.pun_fl_ativo = "S";
      p.pun_fl_vende_estoque_negativo = "N";
      ASSERT_TRUE(produtos.incluir(p));
    };
    // Of these five, the expected product list holds only 30 and 31. The fuels are left out
    // although group 01 exists, and 32 although of type PRODUTO, since group 99 has no row in
    // grupos.
    produto(10, "00010", "GASOLINA COMUM", "COMBUSTIVEL", "01", 6.29, 5000);
    produto(20, "00020", "ETANOL", "COMBUSTIVEL", "01", 10, 3000);
    produto(30, "00030", "OLEO 1L", "PRODUTO", "02", 10, 0.1 + 0.2);
    produto(31, "00031", "AGUA 500ML", "PRODUTO", "03", 2.5, 12);
    produto(32, "00032", "SEM GRUPO", "PRODUTO", "99", 1, 1);
    // The group names are what the product list returns as GRUPO, e.g. 30 → 02 → "LUBRIFICANTES".
    c.Executar(
        "INSERT INTO grupos (idq, codi, grupo) VALUES (1, '01', 'COMBUSTIVEIS'), (2, '02', 'LUBRIFICANTES'), "
        "(3, '03', 'BEBIDAS')");

    TClienteDao clientes(c);
    TCliente frota;
    frota.cli_codigo = "00002";
    frota.cli_cd_cliente = 2;
    frota.cli_ds_fantasia = "TRANSPORTES ALFA";
    frota.cli_ds_cnpj = "12.345.678/0001-90";
    // The three limits come back from CONSULTA_LIMITES as LIMITE_PRE_PAGO 200.5, LIMITE_LITROS 0.3
    // and LIMITE_REAIS 1500.
    frota.cun_vl_saldo_pre_pago = 200.5;
    frota.cli_vl_limite_disponivel_litro = 0.1 + 0.2;
    frota.cli_vl_limite_disponivel = 1500;
    ASSERT_TRUE(clientes.incluir(frota));
    // The payment terms and the customer's terms have no entity of their own.
    c.Executar(
        "INSERT INTO prazos (codpra, nompra, tpprazo, ativo) VALUES ('004', 'NOTA 30', 'NOTAS', 'S'), "
        "('006', 'PRE-PAGO', 'PRE', 'S');"
        "INSERT INTO clientes_prazo (cliente, codpra, padrao) VALUES ('00002', '004', 'S'), ('00002', '006', 'N')");
    // A special price of 5.99 on product 00010 under term 004 (NOTAS). TP_VENDA "N" on nozzle 01
    // therefore answers PRECO_ESPECIAL 5.99 beside PRECO_DA_BOMBA 6.29.
    TPrecoEspecialDao precos(c);
    TPrecoEspecial notas;
    notas.pe_ds_codcli = "00002";
    notas.pe_ds_codpro = "00010";
    notas.pe_vl_preco = 5.99;
    notas.pe_ds_prazo = "004";
    notas.pe_ds_tipo = "V";
    ASSERT_TRUE(precos.incluir(notas));
    // Same product under term 006 (PRE) with price 0. TP_VENDA "P" on nozzle 01 answers without
    // PRECO_ESPECIAL, just as nozzle 02 does with no special price at all.
    TPrecoEspecial zero = notas;
    zero.pe_vl_preco = 0;
    zero.pe_ds_prazo = "006";
    ASSERT_TRUE(precos.incluir(zero));

    TNfceDao nfces(c);
    // The only NFC-e the query returns. Its id is assigned by incluir and read back into idNfce_
    // for the expected text, where the receipt date reads "05/03/2026".
    TNfce autorizada;
    autorizada.nfc_cd_pedido = "000123";
    autorizada.nfc_cd_serie = 1;
    autorizada.nfc_cd_nota = 42;
    autorizada.nfc_fl_status = "A";
    autorizada.nfc_dt_recibo.dias = Dias(2026, 3, 5);
    autorizada.nfc_ds_chave = "35260312345678000190650010000000421000000420";
    autorizada.nfc_ds_protocolo = "135260000000042";
    autorizada.nfc_tx_motivo = "Autorizado o uso da NF-e";
    autorizada.setNfc_ds_xml("<nfeProc versao=\"4.00\"><NFe/></nfeProc>");
    autorizada.nfc_fl_tolvani = "N";
    ASSERT_TRUE(nfces.incluir(autorizada));
    idNfce_ = autorizada.nfc_cd_nfce;
    // Status "N" gets the same "Nfce não autorizada" answer as order 000125, which has no row.
    TNfce reservada;
    reservada.nfc_cd_pedido = "000124";
    reservada.nfc_cd_serie = 1;
    reservada.nfc_cd_nota = 43;
    reservada.nfc_fl_status = "N";
    ASSERT_TRUE(nfces.incluir(reservada));

    TPresetIdentificadoDao presets(c);
    // EXPECT_TRUE instead of ASSERT_TRUE, because a fatal gtest assertion only compiles in a
    // function returning void and this lambda returns the generated id.
    auto preset = [&](const std::string& numero) {
      TPresetIdentificado p;
      p.pri_ds_string_preset = numero;
      p.pri_ds_string_funcionario = kTag1;
      p.pri_ds_cod_concentrador = "01";
      p.pri_vl_valor = 20;
      EXPECT_TRUE(presets.incluir(p));
      return p.pri_cd_preset;
    };
    // Only preset 1 gets a fueling whose second card field carries its number. Presets 2 and 3
    // exist but answer "Abastecimento não finalizado.", unlike an unknown id.
    presetFinalizado_ = preset("0000000000000001");
    presetAberto_ = preset("0000000000000002");
    presetEmBranco_ = preset("    ");  // the column takes no null

    // The preset's fueling first: the nozzle's newest unsold one is another.
    TAbastecimento doPreset = Abastecimento(63.71, 10.129, 14, 0, 5);
    doPreset.abt_ds_cartao_2 = "0000000000000001";
    abtPreset_ = Incluir(doPreset);
    Incluir(Abastecimento(50, 8, 14, 1, 0));
    Incluir(Abastecimento(60, 9, 14, 2, 0));
    // At 14:07:09 it is not the latest of nozzle 01. The two after it, at 14:08 and 14:09, are
    // excluded from the newest-unsold query, one by the printed flag and one by type "2", so this
    // one is expected.
    abtMaisNovo_ = Incluir(Abastecimento(128.94, 20.5, 14, 7, 9));
    TAbastecimento vendido = Abastecimento(10, 1.5, 14, 8, 0);
    vendido.abt_fl_imprimiu = "S";
    Incluir(vendido);
    TAbastecimento reservado = Abastecimento(20, 3, 14, 9, 0);
    reservado.abt_fl_tipo = "2";
    Incluir(reservado);
  }

  // Each fueling is on nozzle 01 with product 00010 and employee reference 0012. That reference is
  // ANA's, so answers name her as FUN_DS_FUNCIONARIO "ANA SOUZA".
  static TAbastecimento Abastecimento(double total, double litros, int hora, int minuto, int segundo) {
    TAbastecimento a;
    a.abt_cd_bico = "01";
    a.pro_ds_referencia = "00010";
    a.abt_cd_funcionario = "0012";
    a.abt_vl_abastecimento = total;
    a.abt_vl_volume_abastecido = litros;
    a.abt_vl_preco_unitario = 6.29;
    a.abt_vl_preco_cadastro = 6.29;
    a.abt_dt_abastecimento.dias = Dias(2026, 3, 5);
    a.abt_tm_abastecimento.dias = Hora(hora, minuto, segundo);
    return a;
  }
  // Taken by value so that the id incluir writes into the record can be read from the copy and
  // returned.
  int32_t Incluir(TAbastecimento a) {
    EXPECT_TRUE(TAbastecimentoDao(Banco()).incluir(a));
    return a.abt_cd_abastecimento;
  }

  // The service on a free port, with system management on and the maker's cloud on a loopback
  // fake.
  std::unique_ptr<teste::Processo> IniciarServidor() {
    // The executable is copied next to a Conf folder holding its ini with the test database and
    // token. The station root separately gets Ip.ini pointing the cloud URL at nuvem_.
    fs::create_directories(bin_ / "Conf");
    fs::create_directories(raiz_ / "Conf");
    fs::copy_file(teste::ExecutavelServidor(), bin_ / "ZelvanoVorzo");
    teste::GravarArquivo(bin_ / "Conf" / "ZelvanoVorzo.ini", teste::TextoIniServidor(banco_, token_));
    teste::GravarArquivo(raiz_ / "Conf" / "Ip.ini", "[SERVIDOR]\r\nURL_NUVEM=" + nuvem_.Endereco() + "\r\n");
    porta_ = teste::PortaLivre();
    auto p = std::make_unique<teste::Processo>(
        std::vector<std::string>{(bin_ / "ZelvanoVorzo").string(), "--porta=" + std::to_string(porta_),
                                 "--endereco=127.0.0.1"},
        std::vector<std::string>{"MIRTELO_ROOT=" + raiz_.string()}, pasta_ / "servidor.txt");
    // Stops waiting as soon as the process dies, so a crash at start costs no 30 seconds; the next
    // check then prints the service's output.
    EXPECT_TRUE(teste::Aguardar([&] { return teste::PortaAceita(porta_) || !p->Vivo(); }, 30s));
    EXPECT_TRUE(p->Vivo()) << teste::LerArquivoInteiro(pasta_ / "servidor.txt");
    return p;
  }

  // Every call through one python3-zeep client built from our WSDL; the answers in order.
  std::vector<std::string> Zeep(const std::vector<std::pair<std::string, std::string>>& chamadas) {
    // Each call is written as a two-element array, function then package, and the script answers
    // with a JSON array of strings in the same order. A single client run serves every call.
    ordered_json lista = ordered_json::array();
    for (const auto& [funcao, pacote] : chamadas) lista.push_back({funcao, pacote});
    teste::GravarArquivo(pasta_ / "chamadas.json", lista.dump());
    // The client script is found relative to this source file through __FILE__, not the working
    // directory.
    const fs::path cliente = fs::path(__FILE__).parent_path() / "clientes" / "zeep_lote.py";
    const std::string wsdl = "http://127.0.0.1:" + std::to_string(porta_) + "/wsdl/IZelvanoVorzoServer";
    teste::Processo p({"/usr/bin/python3", cliente.string(), wsdl, (pasta_ / "chamadas.json").string()},
                      {"VORZO_TOKEN=" + token_, "PYTHONDONTWRITEBYTECODE=1"}, pasta_ / "zeep.txt");
    EXPECT_TRUE(p.Esperar(180s));
    const std::string saida = teste::LerArquivoInteiro(pasta_ / "zeep.txt");
    EXPECT_EQ(p.Codigo(), 0) << saida;
    std::vector<std::string> respostas;
    // If the output is not a JSON array of strings, the failure is recorded with the raw output
    // and the partial list is returned; the size check of the caller then stops the test.
    try {
      for (const auto& r : ordered_json::parse(saida)) respostas.push_back(r.get<std::string>());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << saida;
    }
    return respostas;
  }

  // The service's log under its own station root, not this process's.
  std::string Log() { return teste::LerArquivoInteiro(raiz_ / "LOG" / "ZelvanoVorzo" / "ZelvanoVorzo.log"); }

  // This process's own station root (its log), apart from the service's.
  teste::RaizTemporaria raizProcesso_;
  // Must stay declared before bin_ and raiz_, whose initialisers read it; members are built in
  // declaration order.
  teste::PastaTemporaria pasta_;
  fs::path bin_ = pasta_ / "bin";
  fs::path raiz_ = pasta_ / "mirtelo";
  TParametrosConexao banco_;
  std::string base_;
  bool criado_ = false;
  std::unique_ptr<TConexao> conexao_;
  // Random per run. It is passed to the service's ini and to the client's environment, and it is
  // among the texts that must not reach the log.
  std::string token_ = teste::TokenAleatorio("tk-consultas-");
  int porta_ = 0;
  // Every request to the fake cloud gets a 404 with RET 1, whatever its path.
  teste::ServidorHttpLocal nuvem_{[](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"RET":1})", "application/json");
  }};
  // Filled by Estacao with the ids the database assigned; the expected answers embed them, so they
  // are built only after SetUp.
  int32_t idNfce_ = 0;
  int32_t presetFinalizado_ = 0, presetAberto_ = 0, presetEmBranco_ = 0;
  int32_t abtPreset_ = 0, abtMaisNovo_ = 0;
};

// One nozzle of the answer: every data field, zero integers and empty texts included, dates in
// ISO 8601; only what the fixture sets differs between them.
std::string Bico(const std::string& codigo, const std::string& produto, const std::string& pdv, double ultimoValor,
                 double preco, int32_t id, int32_t concentrador, const std::string& encerranteInicial) {
  // The test compares answers byte for byte, so field order and every default matter. Numbers go
  // through NumeroJson and TextoJson, so 6.29 or 20 appear exactly as the service would write
  // them.
  return std::string(R"({"bic_ds_referencia":")") + codigo + R"(","bic_ds_produto_referencia":")" + produto +
         R"(","bic_ds_produto_fiscal_referencia":"","pdv_ds_referencia":")" + pdv +
         R"(","bic_cd_tanque":"","bic_ds_concentrador":"","bic_cd_bomba":0,"bic_vl_encerrante_fiscal":0,)"
         R"("bic_vl_encerrante_automacao":0,"bic_vl_ultimo_valor_abastecido":)" +
         TextoJson(NumeroJson(ultimoValor)) + R"(,"bic_cd_casas_cbc":0,"bic_vl_preco":)" + TextoJson(NumeroJson(preco)) +
         R"(,"bic_fl_gera_multiplicador":"","bic_fl_ativo":"S","bic_fl_abastecimento_manual":"",)"
         R"("bic_cd_multiplicador":0,"bic_ds_sensor_idf":"","bic_fl_multiplicador_atualizado":"",)"
         R"("bom_ds_referencia":"","bic_cd_bico":)" +
         std::to_string(id) +
         R"(,"bic_vl_preco_automacao":0,"bic_bl_bloq_num_abast":false,"bic_cd_qtd_abast":0,"bic_cd_filial":0,)"
         R"("bic_vl_encerrante_cupom":0,"bic_vl_encerrante_inicial_dia":0,"bic_dt_encerrante_inicial":")" +
         encerranteInicial + R"(","formas_pgto":"","bic_cd_concentrador":)" + std::to_string(concentrador) +
         R"(,"bic_cd_pa_eztech":0,"bic_cd_hose_eztech":0,"bic_cd_hose_number_eztech":0,"bic_fl_status":"",)"
         R"("bic_vl_valor_andamento":0,"bip_fl_tipo_cartao":"","bic_cd_impressora_disparo":0,"bic_cd_fusion_bico":0,)"
         R"("bic_cd_fusion_bomba":0,"bic_cd_funcionario_responsavel":0,"bic_ds_cod_virgula":"","bic_vl_preco_b":0,)"
         R"("bic_vl_preco_c":0,"bic_fl_tabela_preco":"","bic_cd_fusion_produto":0,)"
         R"("bic_ts_ultima_falha":"1899-12-30T00:00:00.000Z","bic_fl_integracaoweb":"","bic_ds_ultima_placa":"",)"
         R"("bic_ds_device":"","bic_cd_zona_camera":0})";
}

TEST_F(ConsultasPontaAPonta, CadaConsultaPeloZeepComASuaFormaDeResposta) {
  // One service process and one client run answer every case, the product list last.
  auto servidor = IniciarServidor();
  ASSERT_TRUE(servidor->Vivo());

  const std::string naoEncontrado = R"({"RET":1,"MEN":"Funcionario não encontrado"})";
  // Answers differ in form by function. Employee and NFC-e answers put a space after the "RET" and
  // "OBJ" colons, the price and limit answers carry no RET, and ANA's object leaves out her
  // password, tags, vault reference and hashes.
  const std::string ana =
      R"({"RET": 0, "OBJ": {"FUN_CD_FUNCIONARIO":7,"FUN_DS_FUNCIONARIO":"ANA SOUZA","FUN_FL_INATIVO":"N",)"
      R"("FUN_DS_REFERENCIA":"0012","FUN_DS_CPF":"123.456.789-09","FUN_DS_ROTINASPDV":"R01;R07",)"
      R"("FUN_FL_EXPIRA_SENHA":"S","FUN_DT_EXPIRA_SENHA":"31/01/2026","FUN_CD_DIAS_EXPIRA_SENHA":30,)"
      R"("FUN_VL_DESCONTO_MAXIMO":5.5,"FUN_TM_INICIO_TURNO":"06:00:00","FUN_TM_FINAL_TURNO":"14:30:00",)"
      R"("FUN_VL_DESCONTO_CARGO":2.25,"FUN_FL_LIMITE_VALE":"S","FUN_VL_LIMITE_REAIS_DISPONIVEL":0.3,)"
      R"("FUN_FL_INTEGRACAOWEB":"N"}})";
  // Given an unknown customer together with an unknown nozzle, this customer message wins: the
  // customer is checked first.
  const std::string clienteDesconhecido =
      R"({"RET":1,"MEN":"CNPJ 99.999.999/0001-99 não encontrado. Verifique no cadastro de clientes do Zelvano."})";
  const std::string nfceNaoAutorizada = R"({"RET":1,"MEN":"Nfce não autorizada"})";
  const std::string semFueling = R"({"RET":1,"MEN":"Abastecimento não finalizado."})";
  const std::string semPreset = R"({"RET":1,"MEN":"Preset não encontrado."})";
  const std::string maisNovo =
      R"({"RET":0,"OBJ":{"ABT_CD_BICO":"01","ABT_VL_VOLUME_ABASTECIDO":20.5,"ABT_VL_ABASTECIMENTO":128.94,)"
      R"("ABT_TM_ABASTECIMENTO":"14:07:09","ABT_CD_ABASTECIMENTO":)" +
      std::to_string(abtMaisNovo_) +
      R"(,"ABT_DS_CARTAO_2":"","FUN_DS_FUNCIONARIO":"ANA SOUZA","PRO_DS_PRODUTO":"GASOLINA COMUM",)"
      R"("PRO_DS_REFERENCIA":"00010","ABT_DS_CARTAO_PRECO":"","ABT_FL_TIPO":"",)"
      R"("DATA_HORA":"2026-03-05T14:07:09.090Z"}})";
  // Unlike maisNovo, the preset's answer has no DATA_HORA field.
  const std::string doPreset =
      R"({"RET":0,"OBJ":{"ABT_CD_BICO":"01","ABT_VL_VOLUME_ABASTECIDO":10.12,"ABT_VL_ABASTECIMENTO":63.71,)"
      R"("ABT_TM_ABASTECIMENTO":"14:00:05","ABT_CD_ABASTECIMENTO":)" +
      std::to_string(abtPreset_) +
      R"(,"ABT_DS_CARTAO_2":"0000000000000001","FUN_DS_FUNCIONARIO":"ANA SOUZA","PRO_DS_PRODUTO":"GASOLINA COMUM",)"
      R"("PRO_DS_REFERENCIA":"00010","ABT_DS_CARTAO_PRECO":"","ABT_FL_TIPO":""}})";
  const std::string nfce =
      R"({"RET": 0, "OBJ": {"NFC_CD_NFCE":)" + std::to_string(idNfce_) +
      R"(,"NFC_CD_PEDIDO":"000123","NFC_CD_SERIE":1,"NFC_CD_NOTA":42,"NFC_FL_STATUS":"A",)"
      R"("NFC_DT_RECIBO":"05/03/2026","NFC_DS_CHAVE":"35260312345678000190650010000000421000000420",)"
      R"("NFC_DS_PROTOCOLO":"135260000000042","NFC_TX_MOTIVO":"Autorizado o uso da NF-e",)"
      R"("NFC_DS_XML":"<nfeProc versao=\"4.00\"><NFe/></nfeProc>","NFC_FL_TOLVANI":"N"}})";

  struct Caso {
    std::string descricao;
    std::string funcao;
    std::string pacote;
    std::string esperado;
  };
  // Each case is sent in this order and compared with the answer at the same index.
  const std::vector<Caso> casos = {
      // 01 carries the amount of the last fueling stored on it; 05 is inactive.
      {"bicos ativos por codigo", "CONSULTA_BICOS", "{}",
       "{\"RET\": 0, \"OBJ\": [" + Bico("01", "00010", "001", 20, 6.29, 1, 3, "2026-03-05T06:00:00.000Z") + "," +
           Bico("02", "00020", "", 0, 10, 2, 0, "1899-12-30T00:00:00.000Z") + "," +
           Bico("10", "", "", 0, 0, 10, 0, "1899-12-30T00:00:00.000Z") + "]}"},

      {"funcionario pelo CPF com mascara", "CONSULTA_FUNCIONARIO", R"({"CPF":"123.456.789-09"})", ana},
      {"funcionario pelo CPF sem mascara", "CONSULTA_FUNCIONARIO", R"({"CPF":"12345678909"})", ana},
      {"CPF desconhecido", "CONSULTA_FUNCIONARIO", R"({"CPF":"98765432100"})", naoEncontrado},
      {"CPF vazio com um funcionario de CPF em branco", "CONSULTA_FUNCIONARIO", R"({"CPF":""})", naoEncontrado},
      {"sem CPF", "CONSULTA_FUNCIONARIO", "{}", naoEncontrado},

      {"preco em notas com preco especial", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"12.345.678/0001-90","BICO":"01","TP_VENDA":"N"})",
       R"({"OBJ":{"NOME_PRODUTO":"GASOLINA COMUM","PRECO_DA_BOMBA":6.29,"PRECO_ESPECIAL":5.99}})"},
      {"pre-pago sem preco especial", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"12.345.678/0001-90","BICO":"02","TP_VENDA":"P"})",
       R"({"OBJ":{"NOME_PRODUTO":"ETANOL","PRECO_DA_BOMBA":10}})"},
      {"pre-pago com preco especial 0", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"12.345.678/0001-90","BICO":"01","TP_VENDA":"P"})",
       R"({"OBJ":{"NOME_PRODUTO":"GASOLINA COMUM","PRECO_DA_BOMBA":6.29}})"},
      {"cartao nao e aceito aqui", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"12.345.678/0001-90","BICO":"01","TP_VENDA":"C"})",
       R"({"RET":1,"MEN":"Tipo Prazo não é aceito. Favor informar N ou P."})"},
      {"tipo de prazo vazio", "CONSULTA_PRECO_PRODUTO", R"({"CNPJ":"12.345.678/0001-90","BICO":"01","TP_VENDA":""})",
       R"({"RET":1,"MEN":"Tipo Prazo não informado."})"},
      {"cliente e bico desconhecidos: o cliente primeiro", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"99.999.999/0001-99","BICO":"77","TP_VENDA":"N"})", clienteDesconhecido},
      {"bico desconhecido", "CONSULTA_PRECO_PRODUTO", R"({"CNPJ":"12.345.678/0001-90","BICO":"77","TP_VENDA":"N"})",
       R"({"RET":1,"MEN":"BICO não encontrado."})"},
      {"bico sem produto", "CONSULTA_PRECO_PRODUTO", R"({"CNPJ":"12.345.678/0001-90","BICO":"10","TP_VENDA":"N"})",
       R"({"RET":1,"MEN":"Produto do bico não encontrado."})"},
      {"bico sem produto com tipo de prazo invalido: o tipo primeiro", "CONSULTA_PRECO_PRODUTO",
       R"({"CNPJ":"12.345.678/0001-90","BICO":"10","TP_VENDA":"X"})",
       R"({"RET":1,"MEN":"Tipo Prazo não é aceito. Favor informar N ou P."})"},

      {"nfce autorizada", "CONSULTA_DADOS_NFCE", R"({"ID_VENDA":"000123"})", nfce},
      {"nfce reservada", "CONSULTA_DADOS_NFCE", R"({"ID_VENDA":"000124"})", nfceNaoAutorizada},
      {"venda sem nfce", "CONSULTA_DADOS_NFCE", R"({"ID_VENDA":"000125"})", nfceNaoAutorizada},

      {"o mais novo dos nao vendidos", "CONSULTA_ABASTECIMENTO", R"({"BICO":"01"})", maisNovo},
      {"bico sem abastecimentos", "CONSULTA_ABASTECIMENTO", R"({"BICO":"02"})",
       R"({"RET":0,"OBJ":{"ABT_CD_BICO":"","ABT_VL_VOLUME_ABASTECIDO":0,"ABT_VL_ABASTECIMENTO":0,)"
       R"("ABT_TM_ABASTECIMENTO":"","ABT_CD_ABASTECIMENTO":"","ABT_DS_CARTAO_2":"","FUN_DS_FUNCIONARIO":"",)"
       R"("PRO_DS_PRODUTO":"","PRO_DS_REFERENCIA":"","ABT_DS_CARTAO_PRECO":"","ABT_FL_TIPO":"","DATA_HORA":""}})"},
      {"sem BICO", "CONSULTA_ABASTECIMENTO", "{}", R"({"RET":1,"MEN":"BICO não informado."})"},
      {"pacote que nao e JSON", "CONSULTA_ABASTECIMENTO", "BICO=01", R"({"RET":1,"MEN":"BICO não informado."})"},
      {"JSON que nao e objeto", "CONSULTA_ABASTECIMENTO", R"(["BICO","01"])",
       R"({"RET":1,"MEN":"O pacote JSON não é um objeto."})"},

      {"preset finalizado", "CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":")" + std::to_string(presetFinalizado_) + "\"}",
       doPreset},
      {"preset como numero", "CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":)" + std::to_string(presetFinalizado_) + "}",
       doPreset},
      {"preset desconhecido", "CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":"9999"})", semPreset},
      {"preset que nao e numero", "CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":"1 OR 1=1"})", semPreset},
      {"preset alem do inteiro", "CONSULTA_ABASTECIMENTO_V2", R"({"ID_PRESET":"99999999999"})", semPreset},
      {"sem preset", "CONSULTA_ABASTECIMENTO_V2", "{}", semPreset},
      {"preset ainda nao finalizado", "CONSULTA_ABASTECIMENTO_V2",
       R"({"ID_PRESET":")" + std::to_string(presetAberto_) + "\"}", semFueling},
      {"preset de numero em branco", "CONSULTA_ABASTECIMENTO_V2",
       R"({"ID_PRESET":")" + std::to_string(presetEmBranco_) + "\"}", semFueling},

      {"limites", "CONSULTA_LIMITES", R"({"CNPJ":"12.345.678/0001-90"})",
       R"({"OBJ":{"LIMITE_PRE_PAGO":200.5,"LIMITE_LITROS":0.3,"LIMITE_REAIS":1500}})"},
      {"limites de cliente desconhecido", "CONSULTA_LIMITES", R"({"CNPJ":"99.999.999/0001-99"})",
       clienteDesconhecido},
  };

  std::vector<std::pair<std::string, std::string>> chamadas;
  for (const Caso& c : casos) chamadas.emplace_back(c.funcao, c.pacote);
  // Checked apart from the cases, since its rows come in no fixed order.
  chamadas.emplace_back("CONSULTA_PRODUTO", "{}");
  const std::vector<std::string> respostas = Zeep(chamadas);
  // Fatal, so the indexing below never runs past the answers.
  ASSERT_EQ(respostas.size(), chamadas.size());
  for (size_t i = 0; i < casos.size(); ++i) {
    EXPECT_EQ(respostas[i], casos[i].esperado) << casos[i].descricao << "\n" << casos[i].pacote;
  }

  // The product list has no order of its own: either order of its two rows, byte for byte.
  const std::string oleo =
      R"({"CODIGO":30,"NOME":"OLEO 1L","ATIVO":"S","PRECO":10,"ESTOQUE":0.3,"GRUPO":"LUBRIFICANTES",)"
      R"("VENDE_ESTOQUE_NEGATIVO":"N"})";
  const std::string agua =
      R"({"CODIGO":31,"NOME":"AGUA 500ML","ATIVO":"S","PRECO":2.5,"ESTOQUE":12,"GRUPO":"BEBIDAS",)"
      R"("VENDE_ESTOQUE_NEGATIVO":"N"})";
  // Both orders are accepted, and count is 1 only for an exact match with one of them.
  const std::set<std::string> produtos = {R"({"RET":0,"OBJ":[)" + oleo + "," + agua + "]}",
                                          R"({"RET":0,"OBJ":[)" + agua + "," + oleo + "]}"};
  EXPECT_EQ(produtos.count(respostas.back()), 1u) << respostas.back();

  // The log is read only after the service has exited on SIGTERM.
  servidor->Sinal(SIGTERM);
  ASSERT_TRUE(servidor->Esperar(45s));
  // The call lines log every package and answer; none of the employee's secrets nor the token.
  const std::string log = Log();
  ASSERT_TRUE(Contem(log, "CONSULTA_FUNCIONARIO")) << log;
  // Proves the log was written before looking for leaks, then checks each secret and the access
  // token one by one.
  for (const std::string& segredo : {kSenha, kSenhaBruno, kTag1, kTag2, kRegistroTag, kCofre, kMd5, kMd5Cartao, token_}) {
    EXPECT_FALSE(Contem(log, segredo)) << segredo;
  }
}

// ---- In process ----

// A query on a database without one of the station's tables names the table to the operator; the
// log keeps the database's own words.
class ConsultasNoProcesso : public teste::TesteComBanco {
 protected:
  // Returns early when the base class skipped for lack of a database. Otherwise it sets the
  // process-wide executable path, token and connector. The connector ignores the parameters it is
  // asked for and connects with the test database's, keeping only the id.
  void SetUp() override {
    TesteComBanco::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(pasta_ / "Services");
    plataforma::DefinirCaminhoExecutavel(pasta_ / "Services" / "ZelvanoVorzo");
    DefinirTokenAcesso(kTokenTeste);
    DefinirPassoGerenciamento({});
    DefinirConectorBanco([this](const TParametrosConexao&, int id) { return TConexao::Conectar(Parametros(), id); });
  }
  // Clears each global SetUp changed before the base class tears down the database.
  void TearDown() override {
    DefinirConectorBanco({});
    DefinirPassoGerenciamento({});
    DefinirTokenAcesso(std::nullopt);
    plataforma::DefinirCaminhoExecutavel({});
    TesteComBanco::TearDown();
  }
  static constexpr const char* kTokenTeste = "tk-no-processo";
  teste::RaizTemporaria raiz_;
  teste::PastaTemporaria pasta_;
};

TEST_F(ConsultasNoProcesso, TabelaQueFaltaNomeadaNaRespostaETextoDoBancoNoLog) {
  // Only the product table's description is created, then grupos is dropped. CONSULTA_PRODUTO then
  // fails in the database instead of answering.
  RegistrarTodasEntidades();
  // Products without their groups: the product query's join fails.
  CriarTabelas(Banco(), {&DescricaoDe<TProduto>()});
  Banco().Executar("DROP TABLE grupos");
  std::string mensagem;
  try {
    // Called on the DAO directly to capture the database's own error text, which must mention
    // grupos.
    TProdutoDao(Banco()).ConsultarProdutos();
  } catch (const ErroBanco& e) {
    mensagem = e.what();
  }
  ASSERT_TRUE(Contem(mensagem, "grupos")) << mensagem;
  TVorzoBusiness negocio;
  // Through the business layer the operator gets a message naming the missing table. The log must
  // hold the database's text once, on a line naming the function and the error class.
  EXPECT_EQ(negocio.ExecutaFuncao("CONSULTA_PRODUTO", "{}", kTokenTeste),
            UtilsJson::retMen("A tabela grupos não existe no banco de dados da estação."));
  EXPECT_EQ(teste::LinhasDoLog("Funcao:CONSULTA_PRODUTO Classe:ErroBanco Erro: " + mensagem).size(), 1u)
      << teste::LerLog();
}

}  // namespace
}  // namespace vorzo
