// The sale operations in process, through the dispatcher, on the sale road's test station: the
// rows each operation stages and the sale they become, the refused packages (which leave nothing
// behind), the price rules, the claim race, what happens after the commit, and six-digit
// customer codes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "forecourt/Abastecimento.hpp"
#include "forecourt/AbastecimentoDao.hpp"
#include "forecourt/Preset.hpp"
#include "framework/Base64.hpp"
#include "support/EsquemaTeste.hpp"
#include "framework/Aplicacao.hpp"
#include "framework/Banco.hpp"
#include "framework/Log.hpp"
#include "framework/Relogio.hpp"
#include "framework/Texto.hpp"
#include "framework/UtilsDB.hpp"
#include "platform/Caminhos.hpp"
#include "sales/Tributos.hpp"
#include "sales/Venda.hpp"
#include "sales/VendaBusiness.hpp"
#include "sales/VendaPrazo.hpp"
#include "sales/fiscal/EnderecosNfce.hpp"
#include "sales/fiscal/Esquemas.hpp"
#include "server/CasosGerarVenda.hpp"
#include "server/VorzoBusiness.hpp"
#include "support/ClusterProprio.hpp"
#include "support/CorteNoCommit.hpp"
#include "support/EstacaoTeste.hpp"
#include "support/SefazFalsa.hpp"
#include "support/ServidorTeste.hpp"
#include "support/Suporte.hpp"

namespace vorzo {
namespace {

namespace fs = std::filesystem;
namespace e = teste::estacao;

constexpr const char* kToken = "tk-vendas-no-processo";
constexpr const char* kCpfAna = "529.982.247-25";
constexpr int32_t kRegistro = 4711;
const std::string kOk = R"({"RET":0})";

using teste::Contem;

// The station on a POS that issues SAT only (no NFC-e to build after the commit), the clock
// stopped on the station's day, ANA with her CPF, and one open fueling of 20 L at 6.00 by ANA
// with its controller record number.
class VendasTest : public teste::TesteEstacao {
 protected:
  // A new fueling of nozzle 10 (register `registro`) sold alone for 60 in cash; the sale's key.
  std::string VenderAbastecimentoEmDinheiro(int32_t registro) {
    AbastecimentoDoVendedor(10, 6, registro);
    const std::string resposta =
        Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna + R"(","IMPRIMIR":false,)"
                                       R"("ABASTECIMENTOS":[{"CODIGO":)" + std::to_string(registro) +
                                       R"(}],"PRODUTOS":[],"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":60}]})");
    const std::string venda = Campo("SELECT max(codi::int) FROM pedido");
    EXPECT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
    return venda;
  }
  void SetUp() override {
    TesteEstacao::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(pasta_ / "Services");
    plataforma::DefinirCaminhoExecutavel(pasta_ / "Services" / "ZelvanoVorzo");
    DefinirTokenAcesso(std::string(kToken));
    DefinirPassoGerenciamento({});
    DefinirConectorBanco([this](const TParametrosConexao&, int id) { return TConexao::Conectar(Parametros(), id); });
    relogio_ = std::make_unique<teste::RelogioParado>(e::kAno, e::kMes, e::kDia, 10, 30);
    Configurar("NFCE", "NFCE_USA_NFCE", "NAO");
    Configurar("SAT", "SAT_USA_SAT", "SIM");
    Sql(std::string("UPDATE funcionarios SET cpf = '") + kCpfAna + "' WHERE idq = 1");
    CriarTabelas(Banco(), {&DescricaoDe<TPresetIdentificado>()});
    abastecimento_ = AbastecimentoDoVendedor(20, 6, kRegistro);
  }
  void TearDown() override {
    relogio_.reset();
    DefinirConectorBanco({});
    DefinirPassoGerenciamento({});
    DefinirTokenAcesso(std::nullopt);
    plataforma::DefinirCaminhoExecutavel({});
    TesteEstacao::TearDown();
  }


  std::string Chamar(const std::string& funcao, const std::string& pacote) {
    TVorzoBusiness negocio;
    return negocio.ExecutaFuncao(funcao, pacote, kToken);
  }

  int Contar(const std::string& tabela) { return std::stoi(Campo("SELECT count(*) FROM " + tabela)); }

  // The fueling row as its seal digests it.
  std::string LinhaAbastecimento(int32_t id) {
    return Campo("SELECT CAST(json_strip_nulls(to_json(a)) AS text) FROM abastecimentos a WHERE controle = " +
                 std::to_string(id));
  }

  // The fueling is sold by this POS in that sale, its row sealed as it stands.
  void ExpectVendido(int32_t id, const std::string& venda) {
    EXPECT_EQ(Campo("SELECT concat_ws('|', imprimiu, tipo, docu) FROM abastecimentos WHERE controle = " +
                    std::to_string(id)),
              "S|5|" + venda);
    EXPECT_TRUE(SeloConfere(id));
  }

  std::string UnicaVenda() { return Campo("SELECT codi FROM pedido"); }

  teste::PastaTemporaria pasta_;
  std::unique_ptr<teste::RelogioParado> relogio_;
  int32_t abastecimento_ = 0;
};

// ---- Main paths ----

TEST_F(VendasTest, GerarVendaEmNotasParaOClienteDoCnpj) {
  const std::string id = std::to_string(abastecimento_);
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + id +
                                      R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N","KM":"12345","PLACA":"ABC1D23",)"
                                      R"("CLIENTE":{"NOME":"JOAO MOTORISTA"},"vmo_cd_venda_mobile":9999,)"
                                      R"("vmo_cd_venda_referencia":777,"vmo_fl_situacao":"X","vmo_cd_caixa":1})"),
            kOk);
  // What the operation sets itself, the package cannot: key, shift, status and sale come from here.
  EXPECT_EQ(Campo("SELECT count(*) FROM venda_mobile WHERE vmo_cd_venda_mobile = 9999"), "0");

  const std::string venda = UnicaVenda();
  ASSERT_NE(venda, "null");
  // Staged: customer, seller, POS, shift, day, plate and km; generated; the fueling's value.
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_cd_pdv, vmo_cd_caixa, "
                  "vmo_dt_venda, vmo_ts_evento, vmo_fl_situacao, vmo_bl_venda_gerada, vmo_cd_km, trim(vmo_ds_placa), "
                  "vmo_vl_venda, vmo_cd_venda_referencia) FROM venda_mobile"),
            "00002|1|5|31|2026-12-16|2026-12-16 10:30:00|C|t|12345|ABC1D23|120.00|" + venda);
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmi_cd_abastecimento, vmi_cd_produto, vmi_vl_quantidade, vmi_vl_unitario, "
                  "vmi_vl_item, vmi_vl_desconto, vmi_vl_acrescimo) FROM venda_mobile_item"),
            id + "|10|20.000|6.000|120.00|0.00|0.00");
  // The customer's credit term: type 6 under the server's own brand text, no NSU.
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmc_cd_parcela, vmc_cd_tipo_transacao, vmc_fl_status, vmc_fl_status_operadora, "
                  "vmc_cd_bandeira, vmc_fl_tipo, vmc_vl_transacao, vmc_bl_impresso, vmc_bl_pago_lio, vmc_bl_gerada_api, "
                  "vmc_ts_transacao, coalesce(vmc_cd_nsu, '-'), coalesce(vmc_cd_nsu_autorizadora, '-')) "
                  "FROM venda_mobile_transacao"),
            "1|6|S|S|1|C|120.00|t|f|t|2026-12-16 10:30:00|-|-");
  EXPECT_EQ(Campo("SELECT count(*) FROM venda_mobile_transacao WHERE vmc_tx_cupom_cliente = 'Vorzo' AND "
                  "vmc_tx_cupom_reduzido = 'Vorzo' AND vmc_tx_cupom_estabelecimento = 'Vorzo' AND "
                  "vmc_tx_retorno_operadora = 'Vorzo' AND vmc_tx_menssagem = 'Vorzo' AND vmc_tx_cartao = 'Vorzo' AND "
                  "vmc_tx_bandeira = 'Vorzo'"),
            "1");

  // The sale: SAT model, the customer, the note term; its item, payment line and receivable.
  EXPECT_EQ(Campo("SELECT concat_ws('|', valortotal, clie, ven_ds_modelo, formapg, vendedor, trim(placa), km) FROM pedido"),
            "120|00002|59|005|0001|ABC1D23|12345");
  EXPECT_EQ(Campo("SELECT concat_ws('|', idabast, codpec) FROM itemped WHERE pedido = '" + venda + "'"), id + "|00010");
  EXPECT_EQ(Campo("SELECT concat_ws('|', nomeforma, valor, codpra) FROM formaspagrecebida WHERE pedido = '" + venda + "'"),
            "NOTAS|120|005");
  EXPECT_EQ(Campo("SELECT concat_ws('|', clie, valor, tipo) FROM financeiro WHERE docu = '" + venda + "'"),
            "00002|120|VENDA");
  ExpectVendido(abastecimento_, venda);

  // The address: the package's name, the customer's CNPJ and address.
  EXPECT_EQ(Campo("SELECT concat_ws('|', pee_ds_pedido, pee_ds_cnpj_cpf, pee_ds_cliente_nome, pee_ds_cidade, "
                  "pee_cd_cidade, pee_ds_numero, pee_ds_cep, pee_ds_uf, pee_ds_endereco, pee_ds_bairro) "
                  "FROM pedido_endereco"),
            venda + "|11.444.777/0001-61|JOAO MOTORISTA|São Paulo|3550308|10|01002-000|SP|Rua Direita|Sé");
}

TEST_F(VendasTest, GerarVendaNoCartao) {
  const std::string id = std::to_string(abastecimento_);
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":\"" + id +
                                      R"(","CNPJ":"11.444.777/0001-61","TP_VENDA":"C","BANDEIRA":"VISA",)"
                                      R"("TIPO_BANDEIRA":"D","AUTORIZACAO":"AUT-991","CLIENTE":{"CNPJ_CPF":"11444777000161"}})"),
            kOk);
  const std::string venda = UnicaVenda();
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmc_cd_tipo_transacao, vmc_fl_tipo, vmc_cd_nsu, vmc_cd_nsu_autorizadora, "
                  "vmc_tx_bandeira, vmc_tx_cartao, vmc_tx_cupom_cliente, vmc_vl_transacao) FROM venda_mobile_transacao"),
            "1|D|AUT-991|AUT-991|VISA|VISA|VISA|120.00");
  // The card term of the customer on the staged sale; no plate or km in the package.
  EXPECT_EQ(Campo("SELECT concat_ws('|', coalesce(vmo_cd_km, 0), coalesce(trim(vmo_ds_placa), '')) FROM venda_mobile"),
            "0|");
  EXPECT_EQ(Campo("SELECT concat_ws('|', nomeforma, valor, codpra, codadm) FROM formaspagrecebida WHERE pedido = '" +
                  venda + "'"),
            "CARTÃO DEBITO|120|011|020");
  EXPECT_EQ(Campo("SELECT concat_ws('|', codadm, valor, autoriza, codcli) FROM cartes WHERE docu = '" + venda + "'"),
            "020|120|AUT-991|00002");
  EXPECT_EQ(Campo("SELECT pee_ds_cnpj_cpf FROM pedido_endereco"), "11444777000161");
  ExpectVendido(abastecimento_, venda);
}

TEST_F(VendasTest, GerarVendaCompletaComDoisAbastecimentosUmProdutoDinheiroECartao) {
  const int32_t segundo = AbastecimentoDoVendedor(10, 6, 4712);
  const std::string pacote =
      std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
      R"(","IMPRIMIR":false,"KM":"800","PLACA":"XYZ9K88","ABASTECIMENTOS":[{"CODIGO":4711},{"CODIGO":"4712"}],)"
      R"("PRODUTOS":[{"CODIGO":20,"QUANTIDADE":2,"VALOR_UNITARIO":3.5}],)"
      R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":100},)"
      R"({"TIPO":"CARTAO","BANDEIRA":"VISA","VALOR":87,"AUTORIZACAO":"AUT-5","NSU":"NSU-5","TIPO_CARTAO":"C"}],)"
      R"("CLIENTE":{"CNPJ_CPF":"529.982.247-25","NOME":"MARIA"}})";
  const std::string resposta = Chamar("GERAR_VENDA_COMPLETA", pacote);
  const std::string venda = UnicaVenda();
  ASSERT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");

  // The consumer on cash; the total is both fuelings (120 + 60) and the product (7).
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_cd_km, trim(vmo_ds_placa), "
                  "vmo_vl_venda, vmo_fl_situacao, vmo_bl_venda_gerada) FROM venda_mobile"),
            "00001|1|800|XYZ9K88|187.00|C|t");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', coalesce(vmi_cd_abastecimento, 0), vmi_cd_produto, vmi_vl_quantidade, "
                  "vmi_vl_unitario, vmi_vl_item), ';' ORDER BY vmi_cd_venda_mobile_item) FROM venda_mobile_item"),
            std::to_string(abastecimento_) + "|10|20.000|6.000|120.00;" + std::to_string(segundo) +
                "|10|10.000|6.000|60.00;0|20|2.000|3.500|7.00");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', vmc_cd_tipo_transacao, vmc_fl_tipo, vmc_tx_bandeira, "
                  "coalesce(vmc_cd_nsu, '-'), coalesce(vmc_cd_nsu_autorizadora, '-'), vmc_vl_transacao), ';' "
                  "ORDER BY vmc_cd_venda_mobile_transacao) FROM venda_mobile_transacao"),
            "3|L|NAO INFORMADO|-|-|100.00;1|C|VISA|NSU-5|AUT-5|87.00");

  EXPECT_EQ(Campo("SELECT concat_ws('|', valortotal, clie, ven_ds_modelo, formapg) FROM pedido"), "187|00001|59|004");
  EXPECT_EQ(Campo("SELECT count(*) FROM itemped WHERE pedido = '" + venda + "'"), "3");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', nomeforma, valor, codpra), ';' ORDER BY id) FROM formaspagrecebida"),
            "DINHEIRO|100|001;CARTÃO CREDITO|87|011");
  EXPECT_EQ(Campo("SELECT concat_ws('|', codadm, valor, autoriza) FROM cartes"), "010|87|AUT-5");
  ExpectVendido(abastecimento_, venda);
  ExpectVendido(segundo, venda);
  // The buyer's CPF masked once (it came masked), the consumer's city.
  EXPECT_EQ(Campo("SELECT concat_ws('|', pee_ds_pedido, pee_ds_cnpj_cpf, pee_ds_cliente_nome, pee_ds_cidade) "
                  "FROM pedido_endereco"),
            venda + "|529.982.247-25|MARIA|São Paulo");
}

// The shop items of one sale, staged and sold together: each row gets its own key in the items'
// order, each stock move takes the product the item names by its key (not the lowest key of its
// code, which another product shares), and a product sold twice moves its stock twice.
TEST_F(VendasTest, VariosProdutosNumaVendaCadaUmNaSuaLinha) {
  Sql("INSERT INTO produtos (idq, codpro, nompro, tpprod, valvenda, qtdeat, ativo, cstsai) "
      "VALUES (40, '00021', 'COPO REPETIDO', 'PRODUTO', 0.7, 50, 'S', '000')");
  const std::string pacote =
      std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna + R"(","IMPRIMIR":false,"ABASTECIMENTOS":[],"PRODUTOS":[)"
      R"({"CODIGO":20,"QUANTIDADE":2,"VALOR_UNITARIO":3.5},{"CODIGO":21,"QUANTIDADE":1,"VALOR_UNITARIO":0.5},)"
      R"({"CODIGO":20,"QUANTIDADE":3,"VALOR_UNITARIO":3.5},)"
      R"({"CODIGO":40,"QUANTIDADE":1,"VALOR_UNITARIO":0.7}],"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":18.7}]})";
  const std::string resposta = Chamar("GERAR_VENDA_COMPLETA", pacote);
  const std::string venda = UnicaVenda();
  ASSERT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', vmi_cd_produto, vmi_vl_quantidade, vmi_vl_item), ';' "
                  "ORDER BY vmi_cd_venda_mobile_item) FROM venda_mobile_item"),
            "20|2.000|7.00;21|1.000|0.50;20|3.000|10.50;40|1.000|0.70");
  // By key and by line number the same order; each line its product's code and tax fields.
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', controle, trim(codpec), quant, valitem, cstsai), ';' "
                  "ORDER BY vei_cd_itemped) FROM itemped WHERE pedido = '" + venda + "'"),
            "1|00020|2|7|000;2|00021|1|0.5|000;3|00020|3|10.5|000;4|00021|1|0.7|000");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', idq, qtdeat), ';' ORDER BY idq) FROM produtos "
                  "WHERE idq IN (20, 21, 40)"),
            "20|95;21|99;40|49");
  EXPECT_EQ(Campo("SELECT string_agg(concat_ws('|', sle_cd_produto, sle_vl_estoque), ';' ORDER BY sle_cd_produto) "
                  "FROM saldo_estoque WHERE sle_cd_estoque = 1 AND sle_cd_produto IN (20, 21)"),
            "20|95;21|99");
  EXPECT_EQ(Campo("SELECT valortotal FROM pedido"), "18.7");
}

// What a call reads about its POS is read again by the next call: settings and company changed
// between two sales are the ones the second sale uses.
TEST_F(VendasTest, CadaChamadaLeAsConfiguracoesEAEmpresaDeNovo) {
  const std::string sat = VenderAbastecimentoEmDinheiro(4801);
  EXPECT_EQ(Campo("SELECT ven_ds_modelo FROM pedido WHERE codi = '" + sat + "'"), "59");
  // A POS that issues neither makes no sale: the second call sees the change.
  Configurar("SAT", "SAT_USA_SAT", "NAO");
  AbastecimentoDoVendedor(10, 6, 4802);
  const std::string recusada =
      Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                                         R"(","IMPRIMIR":false,"ABASTECIMENTOS":[{"CODIGO":4802}],"PRODUTOS":[],)"
                                         R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":60}]})");
  EXPECT_TRUE(Contem(recusada, "Nfce/Sat não configurado")) << recusada;
  EXPECT_EQ(Contar("pedido"), 1);
  Configurar("SAT", "SAT_USA_SAT", "SIM");
  // The operator's name comes from the employee of each sale; the cash shift of each call.
  Sql("UPDATE fechacaixa SET turno = '2' WHERE fechado = 'N'");
  const std::string segunda = VenderAbastecimentoEmDinheiro(4803);
  EXPECT_EQ(Campo("SELECT concat_ws('|', ven_ds_modelo, turno) FROM pedido WHERE codi = '" + segunda + "'"), "59|2");
}

TEST_F(VendasTest, GerarVendaIdAbastecimentoPelaCarteira) {
  const std::string resposta =
      Chamar("GERAR_VENDA_ID_ABASTECIMENTO",
             R"({"ID_ABASTECIMENTO":"4711","ID_VENDA_XULIZ":"XZ-778","CPF_CNPJ":"123","PLACA":"PKG0A00",)"
             R"("vmo_cd_km":77})");
  const std::string venda = UnicaVenda();
  ASSERT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  // Plate and km only as the package's own members of the staged sale.
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_ds_cliente_referencia, vmo_cd_funcionario, vmo_vl_venda, vmo_cd_km, "
                  "coalesce(trim(vmo_ds_placa), '')) FROM venda_mobile"),
            "00001|1|120.00|77|");
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmc_cd_tipo_transacao, vmc_fl_tipo, vmc_tx_bandeira, vmc_tx_cupom_reduzido, "
                  "vmc_cd_nsu, vmc_cd_nsu_autorizadora, vmc_vl_transacao) FROM venda_mobile_transacao"),
            "1|L|XULIZ|XULIZ|XZ-778|XZ-778|120.00");
  EXPECT_EQ(Campo("SELECT concat_ws('|', valortotal, clie, vendedor) FROM pedido"), "120|00001|0001");
  EXPECT_EQ(Campo("SELECT concat_ws('|', autoriza, valor) FROM cartes"), "XZ-778|120");
  ExpectVendido(abastecimento_, venda);
  EXPECT_EQ(Campo("SELECT concat_ws('|', coalesce(pee_ds_cnpj_cpf, ''), pee_ds_cliente_nome) FROM pedido_endereco"),
            "|CONSUMIDOR FINAL");
}

// A fueling released by an identified preset has no attendant code: the preset's tag names the
// attendant, and the claimed fueling keeps the tag and the attendant's code.
TEST_F(VendasTest, GerarVendaDeAbastecimentoDePresetIdentificado) {
  Sql("UPDATE funcionarios SET cartaoidentfid = 'TAG-B0; TAG-B1', inativo = 'N' WHERE idq = 2");
  Sql("INSERT INTO preset_identificado (pri_cd_preset, pri_ds_string_preset, pri_ds_string_funcionario, "
      "pri_ds_cod_concentrador, pri_vl_valor) VALUES (7, '0000000000000007', 'TAG-B1', '01', 50)");
  TAbastecimentoDao dao(Banco());
  TAbastecimento a = dao.Read(abastecimento_);
  a.abt_cd_funcionario.clear();
  a.abt_ds_cartao_2 = "0000000000000007";
  ASSERT_TRUE(dao.alterar(a));

  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(abastecimento_) +
                                      R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"P"})"),
            kOk);
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_cd_funcionario, vmo_vl_venda) FROM venda_mobile"), "2|120.00");
  EXPECT_EQ(Campo("SELECT concat_ws('|', abt_ds_cartao_1, idfrentista) FROM abastecimentos WHERE controle = " +
                  std::to_string(abastecimento_)),
            "TAG-B1|0002");
  EXPECT_EQ(Campo("SELECT concat_ws('|', vendedor, formapg) FROM pedido"), "0002|006");
  ExpectVendido(abastecimento_, UnicaVenda());
}

// What another program writes on the fueling while the call runs survives the claim: the
// claimed row is stored as it stands, not as it was read before the transaction.
TEST_F(VendasTest, AReservaGravaOAbastecimentoComoEleEsta) {
  Sql("CREATE FUNCTION observar_abastecimento() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "UPDATE abastecimentos SET abt_ds_observacao = 'ANOTADO NA PISTA' WHERE controle = " +
      std::to_string(abastecimento_) + "; RETURN NEW; END $$; "
      "CREATE TRIGGER observar AFTER INSERT ON venda_mobile FOR EACH ROW EXECUTE FUNCTION observar_abastecimento()");
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(abastecimento_) +
                                      R"(,"TP_VENDA":"N","CNPJ":"11.444.777/0001-61"})"),
            kOk);
  EXPECT_EQ(Campo("SELECT abt_ds_observacao FROM abastecimentos WHERE controle = " + std::to_string(abastecimento_)),
            "ANOTADO NA PISTA");
  ExpectVendido(abastecimento_, UnicaVenda());
}

// Terms registered with their kind's one letter sell as those with the word: the customer's notes
// term 'N' takes the notes sale and the consumer's cash term 'D' the complete sale.
TEST_F(VendasTest, PrazosGravadosComALetraDoTipoVendem) {
  Sql("UPDATE prazos SET tpprazo = CASE codpra WHEN '001' THEN 'D' WHEN '005' THEN 'N' ELSE tpprazo END");
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(abastecimento_) +
                                      R"(,"TP_VENDA":"N","CNPJ":"11.444.777/0001-61"})"),
            kOk);
  EXPECT_EQ(Campo("SELECT concat_ws('|', nomeforma, codpra) FROM formaspagrecebida"), "NOTAS|005");
  const std::string venda = VenderAbastecimentoEmDinheiro(4790);
  EXPECT_EQ(Campo("SELECT concat_ws('|', formapg, (SELECT nomeforma FROM formaspagrecebida WHERE pedido = codi)) "
                  "FROM pedido WHERE codi = '" + venda + "'"),
            "001|DINHEIRO");
}

// GERAR_VENDA never prints the promissory note, not even for a notes sale at a POS that prints
// notes (which the same sale gets when asked directly).
TEST_F(VendasTest, GerarVendaNaoImprimePromissoria) {
  Configurar("PDV", "IMPRIMI_PROMISSORIA", "SIM");
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(abastecimento_) +
                                      R"(,"TP_VENDA":"N","CNPJ":"11.444.777/0001-61"})"),
            kOk);
  const fs::path impressora = PastaImpressao() / "naofiscal.prn";
  EXPECT_FALSE(fs::exists(impressora));
  TVendaBusiness negocio(Banco(), e::kPdv);
  EXPECT_TRUE(negocio.ImprimeNotaPromissoria(TVendaDao(Banco()).Read(UnicaVenda()), false));
  EXPECT_TRUE(fs::exists(impressora));
}

// ---- Refused packages ----

TEST_F(VendasTest, PacotesRecusadosNaoDeixamNada) {
  const fs::path pdvIni = raiz_.caminho() / "Conf" / "Pdv.ini";
  const std::string iniOriginal = teste::LerArquivoInteiro(pdvIni);
  const std::string linhaAntes = LinhaAbastecimento(abastecimento_);
  const int64_t centavos = std::stoll(
      Campo("SELECT round(total * 100) FROM abastecimentos WHERE controle = " + std::to_string(abastecimento_)));
  for (const teste::CasoGerarVenda& caso : teste::CasosGerarVenda({abastecimento_, kRegistro, kCpfAna, centavos})) {
    SCOPED_TRACE(caso.nome);
    if (!caso.preparo.empty()) Sql(caso.preparo);
    if (!caso.pdvIni.empty()) teste::GravarArquivo(pdvIni, "[CONFIGURA\xC7\xC3O]\r\nPDV=" + caso.pdvIni + "\r\n");
    const std::string linhaPreparada = LinhaAbastecimento(abastecimento_);

    EXPECT_EQ(Chamar(caso.funcao, caso.pacote), caso.resposta);
    EXPECT_EQ(Contar("venda_mobile"), 0);
    EXPECT_EQ(Contar("venda_mobile_item"), 0);
    EXPECT_EQ(Contar("venda_mobile_transacao"), 0);
    EXPECT_EQ(Contar("pedido"), 0);
    EXPECT_EQ(Contar("itemped"), 0);
    EXPECT_EQ(Contar("pedido_endereco"), 0);
    EXPECT_EQ(LinhaAbastecimento(abastecimento_), linhaPreparada);

    if (!caso.pdvIni.empty()) teste::GravarArquivo(pdvIni, iniOriginal);
    if (!caso.desfazer.empty()) Sql(caso.desfazer);
    ASSERT_EQ(LinhaAbastecimento(abastecimento_), linhaAntes);
  }
  // Still free and sealed: the station is as it was for every case.
  EXPECT_EQ(Campo("SELECT coalesce(tipo, 'livre') FROM abastecimentos WHERE controle = " + std::to_string(abastecimento_)),
            "livre");
  EXPECT_TRUE(SeloConfere(abastecimento_));
  // The refusals are logged with their messages.
  EXPECT_TRUE(Contem(teste::LerLog(), "GerarVenda - " + RemoverAcentos("Tipo Prazo não informado."))) << teste::LerLog();
}

// ---- The agreed price (GERAR_VENDA) ----

TEST_F(VendasTest, PrecoCombinadoETotalDaVenda) {
  // 12.345 L at 6.00 is recorded as 74.07.
  struct Caso {
    const char* nome;
    std::string membros;  // added to the package
    std::string item;     // vmi_vl_unitario|vmi_vl_item|vmi_vl_desconto
    std::string total;    // vmo_vl_venda = payment = sale total
  } casos[] = {
      {"sem preço nem total: o valor do abastecimento", "", "6.000|74.07|0.00", "74.07"},
      {"total do pacote sem preço", R"(,"vmo_vl_venda":70)", "6.000|74.07|0.00", "70.00"},
      {"total zero do pacote", R"(,"vmo_vl_venda":0)", "6.000|74.07|0.00", "74.07"},
      {"preço igual ao da bomba", R"(,"PRECO":6)", "6.000|74.07|0.00", "74.07"},
      {"preço menor: novo unitário", R"(,"PRECO":5.555)", "5.555|68.58|0.00", "68.58"},
      {"preço menor com desconto destacado", R"(,"PRECO":5.555,"DESTACA_DESCONTO":"S")", "6.000|74.07|5.49", "68.58"},
      {"preço maior com desconto destacado", R"(,"PRECO":6.5,"DESTACA_DESCONTO":"S")", "6.500|80.24|0.00", "80.24"},
      // Four decimals are kept as the item keeps the price, three, before the value is computed:
      // 12.345 x 5.556, not 12.345 x 5.5555 (68.58) beside a unit price of 5.556.
      {"preço com quatro casas", R"(,"PRECO":5.5555)", "5.556|68.59|0.00", "68.59"},
      {"preço com quatro casas destacado", R"(,"PRECO":5.5555,"DESTACA_DESCONTO":"S")", "6.000|74.07|5.48", "68.59"},
      {"preço em texto com vírgula", R"(,"PRECO":"5,555")", "5.555|68.58|0.00", "68.58"},
      // The station's decimal comma only: a point does not convert, and the recorded price stands.
      {"preço em texto com ponto", R"(,"PRECO":"5.555")", "6.000|74.07|0.00", "74.07"},
      {"preço em texto que não converte", R"(,"PRECO":"cinco")", "6.000|74.07|0.00", "74.07"},
      {"preço negativo", R"(,"PRECO":-1)", "6.000|74.07|0.00", "74.07"},
  };
  int32_t registro = 5000;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const int32_t id = AbastecimentoDoVendedor(12.345, 6, ++registro);
    ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(id) +
                                        R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N")" + c.membros + "}"),
              kOk);
    const std::string staged = Campo("SELECT max(vmo_cd_venda_mobile) FROM venda_mobile");
    EXPECT_EQ(Campo("SELECT concat_ws('|', vmi_vl_unitario, vmi_vl_item, vmi_vl_desconto) FROM venda_mobile_item "
                    "WHERE vmi_cd_abastecimento = " + std::to_string(id)),
              c.item);
    EXPECT_EQ(Campo("SELECT concat_ws('|', m.vmo_vl_venda, t.vmc_vl_transacao, p.valortotal::numeric(18,2)) "
                    "FROM venda_mobile m JOIN venda_mobile_transacao t ON t.vmc_cd_venda_mobile = m.vmo_cd_venda_mobile "
                    "JOIN pedido p ON p.codi = m.vmo_cd_venda_referencia::text WHERE m.vmo_cd_venda_mobile = " + staged),
              c.total + "|" + c.total + "|" + c.total);
  }
}

// An agreed price worth a cent that leaves the litres sold worth less than half of one: refused,
// as a price or as a discount, with nothing written.
TEST_F(VendasTest, PrecoCombinadoQueZeraOItemRecusado) {
  int32_t registro = 5100;
  for (const std::string destaque : {"", R"(,"DESTACA_DESCONTO":"S")"}) {
    SCOPED_TRACE(destaque);
    const int32_t id = AbastecimentoDoVendedor(0.5, 6, ++registro);
    EXPECT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(id) +
                                        R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N","PRECO":0.009)" +
                                        destaque + "}"),
              R"({"RET":1,"MEN":"Valor do item zerado pelo preço combinado (PRECO)."})");
    EXPECT_EQ(Contar("venda_mobile"), 0);
    EXPECT_EQ(Contar("pedido"), 0);
    EXPECT_EQ(Campo("SELECT coalesce(tipo, 'livre') FROM abastecimentos WHERE controle = " + std::to_string(id)),
              "livre");
  }
}

// ---- The amounts of GERAR_VENDA_COMPLETA ----

// Each shop item is R2(quantity x unit price) in exact arithmetic; the sale's total is the sum of
// the items as stored, and so is the payment that pays it. Amounts sent as text are read with the
// station's decimal comma.
TEST_F(VendasTest, ValoresDosProdutosDaCompleta) {
  struct Caso {
    const char* nome;
    std::string produtos;  // the PRODUTOS array
    std::string valor;     // VALOR of the one cash payment, as sent
    std::string itens;     // vmi_vl_item of each item
    std::string total;     // staged total = sale total = payment line
  } casos[] = {
      {"0,333 kg a 3,99", R"([{"CODIGO":20,"QUANTIDADE":0.333,"VALOR_UNITARIO":3.99}])", "1.33", "1.33", "1.33"},
      {"o mesmo em texto com vírgula", R"([{"CODIGO":20,"QUANTIDADE":"0,333","VALOR_UNITARIO":"3,99"}])",
       R"("1,33")", "1.33", "1.33"},
      {"meio centavo vai ao par", R"([{"CODIGO":20,"QUANTIDADE":0.5,"VALOR_UNITARIO":2.25}])", "1.12", "1.12",
       "1.12"},
      {"o total soma os itens gravados",
       R"([{"CODIGO":20,"QUANTIDADE":0.251,"VALOR_UNITARIO":4},{"CODIGO":20,"QUANTIDADE":0.251,"VALOR_UNITARIO":4},)"
       R"({"CODIGO":20,"QUANTIDADE":0.251,"VALOR_UNITARIO":4}])",
       "3", "1.00;1.00;1.00", "3.00"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string resposta =
        Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                                           R"(","IMPRIMIR":false,"ABASTECIMENTOS":[],"PRODUTOS":)" + c.produtos +
                                           R"(,"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":)" + c.valor + "}]}");
    ASSERT_TRUE(Contem(resposta, R"({"RET": 0,)")) << resposta;
    const std::string staged = Campo("SELECT max(vmo_cd_venda_mobile) FROM venda_mobile");
    EXPECT_EQ(Campo("SELECT string_agg(vmi_vl_item::text, ';' ORDER BY vmi_cd_venda_mobile_item) FROM "
                    "venda_mobile_item WHERE vmi_cd_venda_mobile = " + staged),
              c.itens);
    EXPECT_EQ(Campo("SELECT concat_ws('|', m.vmo_vl_venda, p.valortotal::numeric(18,2), "
                    "(SELECT sum(f.valor)::numeric(18,2) FROM formaspagrecebida f WHERE f.pedido = p.codi)) "
                    "FROM venda_mobile m JOIN pedido p ON p.codi = m.vmo_cd_venda_referencia::text "
                    "WHERE m.vmo_cd_venda_mobile = " + staged),
              c.total + "|" + c.total + "|" + c.total);
  }
}

// ---- Random sales ----

// n rounded to a multiple of `unidade`, an exact half to the even multiple (the ABNT rule on an
// exact value).
int64_t ArredondarAoPar(int64_t n, int64_t unidade) {
  int64_t q = n / unidade;
  const int64_t resto = n % unidade;
  if (2 * resto > unidade || (2 * resto == unidade && q % 2 != 0)) ++q;
  return q;
}

// `unidades` of 10^-casas as a JSON member: a number, or the station's text with a comma.
std::string Quantia(int64_t unidades, int casas, bool comoTexto) {
  int64_t escala = 1;
  for (int i = 0; i < casas; ++i) escala *= 10;
  std::string fracao = std::to_string(unidades % escala);
  fracao.insert(0, static_cast<std::size_t>(casas) - fracao.size(), '0');
  const std::string inteiro = std::to_string(unidades / escala);
  return comoTexto ? "\"" + inteiro + "," + fracao + "\"" : inteiro + "." + fracao;
}

std::string Centavos(int64_t centavos) { return Quantia(centavos, 2, false) + "00"; }

// Whatever the amounts, a sale's total, the sum of its items, the sum of its payment lines (where
// the package pays the total) and its receivables agree to the cent, and every stored value is in
// cents. Shop sales with quantities of three decimals and prices of two or three, some with a
// fueling, paid in cash and by card; notes sales of a fueling at an agreed price, its difference
// shown as a discount or not. The sales follow the run's random seed: a failure names it, and
// --gtest_random_seed=N repeats it.
TEST_F(VendasTest, VendasAleatoriasFechamAoCentavo) {
  const unsigned semente = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("semente " + std::to_string(semente));
  std::mt19937 sorteio(semente);
  auto entre = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(sorteio); };
  int32_t registro = 7000;
  std::string cartao;  // the card part of the shop sale being checked, as numeric(18,4)

  // The sale just made: total|sum of the items|sum of the payment lines|staged total, each as
  // numeric(18,4); and how many of its stored values are not whole cents.
  auto Conferir = [&](const std::string& esperado, const std::string& receber, const std::string& nome) {
    SCOPED_TRACE(nome);
    const std::string venda = Campo("SELECT max(codi::int) FROM pedido");
    const std::string onde = " WHERE pedido = '" + venda + "'";
    EXPECT_EQ(Campo("SELECT concat_ws('|', p.valortotal::numeric(18,4), "
                    "(SELECT sum(valitem::numeric(18,4)) FROM itemped" + onde + "), "
                    "(SELECT sum(valor::numeric(18,4)) FROM formaspagrecebida" + onde + "), "
                    "(SELECT vmo_vl_venda::numeric(18,4) FROM venda_mobile WHERE vmo_cd_venda_referencia::text = "
                    "p.codi)) FROM pedido p WHERE p.codi = '" + venda + "'"),
              esperado + "|" + esperado + "|" + esperado + "|" + esperado);
    EXPECT_EQ(Campo("SELECT coalesce(sum(valor::numeric(18,4)), 0)::numeric(18,4) FROM " + receber +
                    " WHERE docu = '" + venda + "'"),
              receber == "cartes" ? cartao : esperado);
    EXPECT_EQ(Campo("SELECT (SELECT count(*) FROM itemped" + onde +
                    " AND (valitem::numeric <> round(valitem::numeric, 2) OR desconto::numeric <> "
                    "round(desconto::numeric, 2))) + (SELECT count(*) FROM formaspagrecebida" + onde +
                    " AND valor::numeric <> round(valor::numeric, 2))"),
              "0");
  };

  for (int n = 0; n < 24; ++n) {
    // A shop sale: up to six products, now and then a fueling first.
    std::string abastecimentos = "[]";
    int64_t total = 0;  // cents
    if (entre(0, 2) == 0) {
      const int32_t id = AbastecimentoDoVendedor(entre(1000, 60000) / 1000.0, entre(4000, 7999) / 1000.0, ++registro);
      total += std::stoll(Campo("SELECT (total * 100)::numeric(18,0) FROM abastecimentos WHERE controle = " +
                                std::to_string(id)));
      abastecimentos = "[{\"CODIGO\":" + std::to_string(registro) + "}]";
    }
    std::string produtos;
    for (int64_t i = 0, itens = entre(1, 6); i < itens; ++i) {
      const int64_t quantidade = entre(100, 20000);  // thousandths
      const int casas = static_cast<int>(entre(2, 3));
      const int64_t preco = casas == 2 ? entre(100, 9999) : entre(100, 99999);
      total += ArredondarAoPar(quantidade * preco, casas == 2 ? 1000 : 10000);
      produtos += std::string(produtos.empty() ? "" : ",") + "{\"CODIGO\":20,\"QUANTIDADE\":" +
                  Quantia(quantidade, 3, entre(0, 1) == 1) + ",\"VALOR_UNITARIO\":" +
                  Quantia(preco, casas, entre(0, 1) == 1) + "}";
    }
    const int64_t dinheiro = entre(0, total);
    std::string pagamentos;
    if (dinheiro > 0) pagamentos = R"({"TIPO":"DINHEIRO","VALOR":)" + Quantia(dinheiro, 2, entre(0, 1) == 1) + "}";
    if (total - dinheiro > 0) {
      pagamentos += std::string(pagamentos.empty() ? "" : ",") +
                    R"({"TIPO":"CARTAO","BANDEIRA":"VISA","TIPO_CARTAO":"C","AUTORIZACAO":"A","VALOR":)" +
                    Quantia(total - dinheiro, 2, entre(0, 1) == 1) + "}";
    }
    cartao = Centavos(total - dinheiro);
    const std::string pacote = std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                               R"(","IMPRIMIR":false,"ABASTECIMENTOS":)" + abastecimentos + ",\"PRODUTOS\":[" +
                               produtos + "],\"PAGAMENTOS\":[" + pagamentos + "]}";
    const std::string resposta = Chamar("GERAR_VENDA_COMPLETA", pacote);
    ASSERT_TRUE(Contem(resposta, R"({"RET": 0,)")) << resposta << "\n" << pacote;
    Conferir(Centavos(total), "cartes", pacote);
  }

  for (int n = 0; n < 12; ++n) {
    // A notes sale of a fueling at an agreed price up to 0.50 below or above the pump's.
    const int64_t preco = entre(4000, 7999);
    const int32_t id = AbastecimentoDoVendedor(entre(1000, 60000) / 1000.0, preco / 1000.0, ++registro);
    const std::string pacote = "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(id) +
                               R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N","PRECO":)" +
                               Quantia(preco + entre(-500, 500), 3, entre(0, 1) == 1) +
                               (entre(0, 1) == 1 ? R"(,"DESTACA_DESCONTO":"S")" : "") + "}";
    ASSERT_EQ(Chamar("GERAR_VENDA", pacote), kOk) << pacote;
    const std::string total = Campo("SELECT valortotal::numeric(18,4) FROM pedido WHERE codi = (SELECT "
                                    "max(codi::int)::text FROM pedido)");
    Conferir(total, "financeiro", pacote);
  }
}

// ---- The claim ----

// Sixteen calls at once on one fueling, half of them naming it by its record number: one sale.
TEST_F(VendasTest, UmSoAbastecimentoDisputadoRendeUmaVenda) {
  const std::string id = std::to_string(abastecimento_);
  const std::string porChave = "{\"ABT_CD_ABASTECIMENTO\":" + id + R"(,"CNPJ":"11.444.777/0001-61","TP_VENDA":"N"})";
  const std::string porRegistro = std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                                  R"(","IMPRIMIR":false,"ABASTECIMENTOS":[{"CODIGO":4711}],"PRODUTOS":[],)"
                                  R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":120}]})";
  constexpr int kChamadas = 16;
  std::vector<std::string> respostas(kChamadas);
  std::atomic<int> prontas{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kChamadas; ++i) {
    threads.emplace_back([&, i] {
      ++prontas;
      while (prontas.load() < kChamadas) std::this_thread::yield();
      try {
        respostas[i] = i % 2 == 0 ? Chamar("GERAR_VENDA", porChave) : Chamar("GERAR_VENDA_COMPLETA", porRegistro);
      } catch (const std::exception& ex) {
        respostas[i] = std::string("exceção: ") + ex.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const std::string venda = UnicaVenda();
  ASSERT_NE(venda, "null");
  const std::set<std::string> perdedoras = {R"({"RET":1,"MEN":"Esse abastecimento foi utilizado pelo pdv:5"})",
                                            R"({"RET":1,"MEN":"Abastecimento ID:4711 não encontrado."})"};
  int vencedoras = 0;
  for (const std::string& r : respostas) {
    if (r == kOk || r == R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}") {
      ++vencedoras;
    } else {
      EXPECT_EQ(perdedoras.count(r), 1u) << r;
    }
  }
  EXPECT_EQ(vencedoras, 1);
  EXPECT_EQ(Contar("pedido"), 1);
  EXPECT_EQ(Contar("venda_mobile"), 1);
  EXPECT_EQ(Contar("venda_mobile_item"), 1);
  EXPECT_EQ(Contar("itemped"), 1);
  EXPECT_EQ(Contar("pedido_endereco"), 1);
  ExpectVendido(abastecimento_, venda);
}

// Another POS holds the fueling in a transaction still open when the call claims it: the call
// waits on the row, then sells it when that POS rolls back, or refuses naming that POS when it
// commits, leaving nothing of its own.
TEST_F(VendasTest, ReservaEmCursoDeOutroPdvDecideAChamada) {
  struct Caso {
    const char* nome;
    bool confirma;  // the other POS commits its claim
  };
  for (const Caso& caso : {Caso{"o outro pdv desiste", false}, Caso{"o outro pdv confirma", true}}) {
    SCOPED_TRACE(caso.nome);
    const int32_t id = AbastecimentoDoVendedor(20, 6, kRegistro + 1);
    auto outro = NovaConexao();
    outro->Begin();
    ASSERT_TRUE(TAbastecimentoDao(*outro).ReservarAbastecimento(id, 2));
    auto chamada = std::async(std::launch::async, [&] {
      return Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(id) +
                                       R"(,"TP_VENDA":"N","CNPJ":"11.444.777/0001-61"})");
    });
    EXPECT_EQ(chamada.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the call waits for the other POS";
    const int vendasAntes = Contar("pedido");
    if (caso.confirma) {
      outro->Commit();
    } else {
      outro->Rollback();
    }
    ASSERT_EQ(chamada.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string resposta = chamada.get();
    if (caso.confirma) {
      EXPECT_EQ(resposta, R"({"RET":1,"MEN":"Esse abastecimento foi utilizado pelo pdv:2"})");
      EXPECT_EQ(Contar("pedido"), vendasAntes);
      EXPECT_EQ(Campo("SELECT concat_ws('|', imprimiu, tipo) FROM abastecimentos WHERE controle = " +
                      std::to_string(id)),
                "2");
      EXPECT_TRUE(SeloConfere(id));
    } else {
      EXPECT_EQ(resposta, kOk);
      ExpectVendido(id, Campo("SELECT max(codi::int) FROM pedido"));
    }
  }
}

// ---- After the commit ----

// A POS on NFC-e whose authority addresses are missing: the send fails, the sale stands and the
// terminal hears of it.
TEST_F(VendasTest, FalhaDaNfceDepoisDoCommitNaoDesfazAVenda) {
  Configurar("NFCE", "NFCE_USA_NFCE", "SIM");
  Configurar("SAT", "SAT_USA_SAT", "NAO");
  const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", R"({"ID_ABASTECIMENTO":4711})");
  const std::string venda = UnicaVenda();
  ASSERT_NE(venda, "null");
  EXPECT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  EXPECT_EQ(Campo("SELECT concat_ws('|', ven_ds_modelo, valortotal) FROM pedido"), "65|120");
  // The number reserved by the generator stays with the sale, not sent.
  EXPECT_EQ(Campo("SELECT nfc_fl_status FROM nfce WHERE nfc_cd_pedido = '" + venda + "'"), "N");
  ExpectVendido(abastecimento_, venda);

  // Without the authority's addresses the send fails: logged with its class, and skipped.
  const std::string log = teste::LerLog();
  const std::size_t linha = log.find("ErroFiscal Erro Gerar NFce: ");
  ASSERT_NE(linha, std::string::npos) << log;
  EXPECT_TRUE(Contem(log.substr(linha, log.find('\n', linha) - linha), "NfceEnderecos.ini")) << log;
  // Nothing reached the receipt printer.
  EXPECT_FALSE(fs::exists(PastaImpressao() / "naofiscal.prn"));
}

// The issuer of the committed sale cannot even be made (the customer's full record does not
// read): logged as the document's other failures are, and the call answers the sale it made. The
// connection is still there, so the step is not tried again: the row waits, "N", for the resend.
TEST_F(VendasTest, FalhaAoCriarOEmissorRespondeAVendaFeita) {
  Configurar("NFCE", "NFCE_USA_NFCE", "SIM");
  Configurar("SAT", "SAT_USA_SAT", "NAO");
  Sql("ALTER TABLE clientes DROP COLUMN cli_fl_pontuar_motoristas");
  const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", R"({"ID_ABASTECIMENTO":4711})");
  const std::string venda = UnicaVenda();
  ASSERT_NE(venda, "null");
  EXPECT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  EXPECT_EQ(Campo("SELECT concat_ws('|', vmo_bl_venda_gerada, vmo_cd_venda_referencia) FROM venda_mobile"), "t|" + venda);
  EXPECT_EQ(Campo("SELECT nfc_fl_status FROM nfce WHERE nfc_cd_pedido = '" + venda + "'"), "N");
  ExpectVendido(abastecimento_, venda);
  const std::string log = teste::LerLog();
  const std::size_t linha = log.find("ErroBanco Erro Gerar NFce: ");
  ASSERT_NE(linha, std::string::npos) << log;
  EXPECT_TRUE(Contem(log.substr(linha, log.find('\n', linha) - linha), "cli_fl_pontuar_motoristas")) << log;
  EXPECT_FALSE(Contem(log, "conexao perdida")) << log;
}

// ---- Model 65: the NFC-e issued to the authority and printed where the operation prints ----

class VendasNfceTest : public VendasTest {
 protected:
  void SetUp() override {
    VendasTest::SetUp();
    if (IsSkipped()) return;
    fuso_.emplace("America/Sao_Paulo");
    Configurar("NFCE", "NFCE_USA_NFCE", "SIM");
    Configurar("SAT", "SAT_USA_SAT", "NAO");
    CriarTabelas(Banco(), {&DescricaoDe<TCfop>(), &DescricaoDe<TTributoCfop>(), &DescricaoDe<TProdutoAliqEfetiva>(),
                           &DescricaoDe<TTributIcmsAliqEfetiva>(), &DescricaoDe<TCbsIbsClassificacaoTributaria>(),
                           &DescricaoDe<TTransferenciaBancaria>()});
    // The document's product code is the product's web reference.
    Sql("UPDATE produtos SET pro_ds_referencia = 'WEB' || codpro");
    Banco().ExecutarComParametros("UPDATE empresa SET unn_tx_certificado = $1, UNN_DS_NFE_PIN = $2",
                                  {CodificarBase64(teste::LerBytes(teste::PkiSefaz().clientePfx)),
                                   teste::PkiSefaz().senha});
    teste::GravarArquivo(raiz_.caminho() / "Conf" / "PDVService.ini",
                         "[NFCE]\r\nCERTIFICADOS_CA_SEFAZ=" + teste::PkiSefaz().ca.string() + "\r\n");
    sefaz_ = std::make_unique<teste::SefazFalsa>();
    sefaz_->GravarEnderecos(pasta_ / "enderecos-sefaz.ini");
    fiscal::DefinirArquivoEnderecosNfce(pasta_ / "enderecos-sefaz.ini");
    fiscal::DefinirPastaEsquemas(fiscal::PastaEsquemasRepositorio());
    preparado_ = true;
  }
  void TearDown() override {
    if (preparado_) {
      sefaz_->Liberar();
      fiscal::DefinirArquivoEnderecosNfce({});
      fiscal::DefinirPastaEsquemas({});
      fuso_.reset();
    }
    VendasTest::TearDown();
  }

  std::string Impresso() {
    const fs::path arquivo = PastaImpressao() / "naofiscal.prn";
    return fs::exists(arquivo) ? teste::LerArquivoInteiro(arquivo) : std::string();
  }
  std::string Nfce(const std::string& venda) {
    return Campo("SELECT concat_ws('|', nfc_fl_status, length(nfc_ds_chave)) FROM nfce WHERE nfc_cd_pedido = '" + venda +
                 "'");
  }

  // The session ends as the signed document of a sale is first stored, as a database restart
  // right after the commit ends it.
  void QuedaNoDocumentoAssinado() {
    Sql("CREATE SEQUENCE queda_nfce; "
        "CREATE FUNCTION queda_nfce() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.nfc_ds_xml LIKE '%<Signature%' AND nextval('queda_nfce') = 1 THEN "
        "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER queda_nfce BEFORE UPDATE ON nfce FOR EACH ROW EXECUTE FUNCTION queda_nfce()");
  }

  std::unique_ptr<teste::SefazFalsa> sefaz_;

 private:
  std::optional<vorzo::teste::FusoHorario> fuso_;
  bool preparado_ = false;
};

TEST_F(VendasNfceTest, CadaOperacaoEmiteEImprimeSoQuandoDeve) {
  // Without printing: the NFC-e is authorised, nothing reaches the printer.
  const std::string completa = std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                               R"(","IMPRIMIR":false,"ABASTECIMENTOS":[{"CODIGO":4711}],)"
                               R"("PRODUTOS":[{"CODIGO":20,"QUANTIDADE":2,"VALOR_UNITARIO":3.5}],)"
                               R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":127}]})";
  const std::string resposta1 = Chamar("GERAR_VENDA_COMPLETA", completa);
  const std::string venda1 = Campo("SELECT max(codi::int) FROM pedido");
  ASSERT_EQ(resposta1, R"({"RET": 0, "OBJ": {"id_venda":")" + venda1 + "\"}}");
  EXPECT_EQ(Nfce(venda1), "A|44");
  EXPECT_NE(Campo("SELECT coalesce(ven_tx_url_qrcode, '') FROM pedido WHERE codi = '" + venda1 + "'"), "");
  EXPECT_EQ(Impresso(), "");

  // The wallet sale always prints its receipt.
  AbastecimentoDoVendedor(10, 6, 4712);
  const std::string resposta2 = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", R"({"ID_ABASTECIMENTO":4712})");
  const std::string venda2 = Campo("SELECT max(codi::int) FROM pedido");
  ASSERT_EQ(resposta2, R"({"RET": 0, "OBJ": {"id_venda":")" + venda2 + "\"}}");
  EXPECT_EQ(Nfce(venda2), "A|44");
  const std::string chave2 = Campo("SELECT nfc_ds_chave FROM nfce WHERE nfc_cd_pedido = '" + venda2 + "'");
  const std::string recibo = Impresso();
  // The receipt of that sale: its QR code carries the key.
  EXPECT_TRUE(Contem(recibo, "?p=" + chave2 + "|")) << recibo;

  // GERAR_VENDA issues its NFC-e and never prints it.
  const int32_t terceiro = AbastecimentoDoVendedor(5, 6, 4713);
  ASSERT_EQ(Chamar("GERAR_VENDA", "{\"ABT_CD_ABASTECIMENTO\":" + std::to_string(terceiro) + R"(,"TP_VENDA":"C",)"
                                  R"("CNPJ":"11.444.777/0001-61","BANDEIRA":"VISA","AUTORIZACAO":"A-1"})"),
            kOk);
  const std::string venda3 = Campo("SELECT max(codi::int) FROM pedido");
  EXPECT_EQ(Nfce(venda3), "A|44");
  EXPECT_EQ(Impresso(), recibo);

  // A complete sale that does not say prints by default.
  AbastecimentoDoVendedor(8, 6, 4714);
  const std::string resposta4 = Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                                                                   R"(","ABASTECIMENTOS":[{"CODIGO":4714}],"PRODUTOS":[],)"
                                                                   R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":48}]})");
  const std::string venda4 = Campo("SELECT max(codi::int) FROM pedido");
  ASSERT_EQ(resposta4, R"({"RET": 0, "OBJ": {"id_venda":")" + venda4 + "\"}}");
  EXPECT_EQ(Nfce(venda4), "A|44");
  const std::string chave4 = Campo("SELECT nfc_ds_chave FROM nfce WHERE nfc_cd_pedido = '" + venda4 + "'");
  const std::string impresso = Impresso();
  ASSERT_GT(impresso.size(), recibo.size());
  EXPECT_EQ(impresso.substr(0, recibo.size()), recibo);
  EXPECT_TRUE(Contem(impresso.substr(recibo.size()), "?p=" + chave4 + "|"));

  // Four documents sent, each valid and signed.
  const std::vector<teste::PedidoSefaz> envios = sefaz_->Pedidos(teste::ServicoSefaz::Autorizacao);
  ASSERT_EQ(envios.size(), 4u);
  for (const teste::PedidoSefaz& p : envios) {
    EXPECT_EQ(p.recusa, "");
    EXPECT_TRUE(p.errosEsquema.empty());
    EXPECT_TRUE(p.assinaturaValida);
  }
}

// The database restarts right after the commit of a model-65 sale: its session ends as the signed
// document is first stored. The sale is answered as made, and the document step, run once more on
// a new connection, gives the sale's number its authorised document, sent once.
TEST_F(VendasNfceTest, ReinicioDoBancoDepoisDoCommitDaODocumentoAoNumero) {
  QuedaNoDocumentoAssinado();
  const std::string venda = VenderAbastecimentoEmDinheiro(4790);
  EXPECT_EQ(Nfce(venda), "A|44");
  EXPECT_EQ(Campo("SELECT count(*) FROM nfce"), "1");
  EXPECT_EQ(sefaz_->Pedidos(teste::ServicoSefaz::Autorizacao).size(), 1u);
  const std::string log = teste::LerLog();
  EXPECT_TRUE(Contem(log, "ErroBanco Erro Gerar NFce: ")) << log;
  EXPECT_TRUE(Contem(log, "NFCE - conexao perdida depois do commit da venda " + venda)) << log;
}

// The restart is still under way when the document step asks for its new connection: the server
// first refuses as it shuts down, then drops the connection as it goes. The step waits for it as the
// start does (the factory's pauses), and the number gets its authorised document.
TEST_F(VendasNfceTest, DocumentoEsperaOBancoQueAindaReinicia) {
  QuedaNoDocumentoAssinado();
  std::vector<std::chrono::milliseconds> esperas;
  DefinirEspera([&](std::chrono::milliseconds ms) { esperas.push_back(ms); });
  int conexoes = 0;
  DefinirConectorBanco([&](const TParametrosConexao&, int id) -> std::unique_ptr<TConexao> {
    ++conexoes;
    if (conexoes == 2) {
      throw ErroBanco("connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  the database system is "
                      "shutting down");
    }
    if (conexoes == 3) {
      throw ErroBanco("connection to server at \"127.0.0.1\", port 5432 failed: server closed the connection "
                      "unexpectedly This probably means the server terminated abnormally before or while processing "
                      "the request.");
    }
    return TConexao::Conectar(Parametros(), id);
  });
  const std::string venda = VenderAbastecimentoEmDinheiro(4791);
  DefinirEspera({});
  EXPECT_EQ(Nfce(venda), "A|44");
  EXPECT_EQ(Campo("SELECT count(*) FROM nfce"), "1");
  EXPECT_EQ(sefaz_->Pedidos(teste::ServicoSefaz::Autorizacao).size(), 1u);
  EXPECT_EQ(conexoes, 4);
  EXPECT_EQ(esperas, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(3000)));
}

// The connection is cut while the COMMIT's answer is awaited. The database says what happened: the
// sale that stands is answered with its id and gets its document; the one whose commit never
// arrived is the failure, with nothing of it left and its fueling free for the retry.
TEST_F(VendasNfceTest, CommitSemRespostaRespondeOQueOBancoGuardou) {
  int32_t registro = 4800;
  for (const teste::CorteNoCommit::Caso& caso : teste::CorteNoCommit::Casos()) {
    SCOPED_TRACE(caso.nome);
    const int32_t id = AbastecimentoDoVendedor(10, 6, ++registro);
    const int antes = Contar("pedido");
    teste::CorteNoCommit corte(Parametros().porta, caso.corte);
    DefinirConectorBanco([&](const TParametrosConexao&, int n) { return TConexao::Conectar(corte.Por(Parametros()), n); });
    const std::string resposta =
        Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna + R"(","IMPRIMIR":false,)"
                                       R"("ABASTECIMENTOS":[{"CODIGO":)" + std::to_string(registro) +
                                       R"(}],"PRODUTOS":[],"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":60}]})");
    EXPECT_TRUE(corte.Cortou());
    if (caso.gravada) {
      const std::string venda = Campo("SELECT max(codi::int) FROM pedido");
      EXPECT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
      ExpectVendido(id, venda);
      EXPECT_EQ(Nfce(venda), "A|44");
    } else {
      teste::CorteNoCommit::ExpectNaoGravada(Banco(), resposta, id, antes);
    }
  }
  EXPECT_EQ(Campo("SELECT count(*) FROM nfce"), "1");
}

// Two products whose codes differ only by a leading letter: the six-character code is kept in
// memory as the other's code. Each sold item stores and documents its own product, whichever row
// comes first by key, and moves its own stock.
TEST_F(VendasNfceTest, ItemDeCodigoDeSeisCaracteresNomeiaOProprioProduto) {
  Sql("INSERT INTO produtos (idq, codpro, nompro, descricao_resumida, tpprod, codgru, valvenda, qtdeat, ativo, "
      "vendeestoquenegativo, cstsai, pericmse, custo, ncm, uni, pro_ds_cfop_saida, cst_pis_sai, perpis, "
      "cst_cofins_sai, percof, pro_ds_referencia) "
      "SELECT k, c, n, 'X', tpprod, codgru, valvenda, 100, ativo, vendeestoquenegativo, cstsai, pericmse, custo, m, uni, "
      "pro_ds_cfop_saida, cst_pis_sai, perpis, cst_cofins_sai, percof, 'WEB' || c FROM produtos, "
      "(VALUES (40, 'A90210', 'CHOCOLATE AMARGO', '18063210'), (41, '90210', 'BISCOITO DOCE', '19053100')) "
      "AS v(k, c, n, m) WHERE idq = 20; "
      "INSERT INTO saldo_estoque VALUES (40, 1, 100, 0), (41, 1, 100, 0); "
      "INSERT INTO ibpt (ncm, aliqnac, aliqimp, aliqestadual, aliqmunicipal) VALUES "
      "('18063210', 7.5, 9.1, 18, 1.5), ('19053100', 7.5, 9.1, 18, 1.5)");
  const std::string resposta = Chamar(
      "GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna +
                                  R"(","IMPRIMIR":false,"ABASTECIMENTOS":[],)"
                                  R"("PRODUTOS":[{"CODIGO":40,"QUANTIDADE":1,"VALOR_UNITARIO":5},)"
                                  R"({"CODIGO":41,"QUANTIDADE":2,"VALOR_UNITARIO":3}],)"
                                  R"("PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":11}]})");
  const std::string venda = UnicaVenda();
  ASSERT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  EXPECT_EQ(Campo("SELECT string_agg(codpec || ' ' || quant, ';' ORDER BY controle) FROM itemped"), "A90210 1;90210 2");
  EXPECT_EQ(Campo("SELECT string_agg(idq || ' ' || qtdeat, ';' ORDER BY idq) FROM produtos WHERE idq IN (40, 41)"),
            "40 99;41 98");
  ASSERT_EQ(Nfce(venda), "A|44");
  // The authorised document, item by item.
  const std::string xml = Campo("SELECT nfc_ds_xml FROM nfce WHERE nfc_cd_pedido = '" + venda + "'");
  auto item = [&](int n) {
    const std::size_t inicio = xml.find("<det nItem=\"" + std::to_string(n) + "\">");
    if (inicio == std::string::npos) return std::string();
    const std::size_t fim = xml.find("</det>", inicio);
    return xml.substr(inicio, fim - inicio);
  };
  // (The test environment's document names its first item with the authority's fixed text.)
  for (const auto& [n, codigo, ncm] : {std::tuple{1, "WEBA90210", "18063210"}, std::tuple{2, "WEB90210", "19053100"}}) {
    const std::string det = item(n);
    SCOPED_TRACE(det);
    EXPECT_TRUE(Contem(det, std::string("<cProd>") + codigo + "</cProd>"));
    EXPECT_TRUE(Contem(det, std::string("<NCM>") + ncm + "</NCM>"));
  }
  EXPECT_TRUE(Contem(item(2), "<xProd>BISCOITO DOCE</xProd>"));
}

// The company a model-65 sale's receipt text names is the one stored when the call runs.
TEST_F(VendasNfceTest, AEmpresaDeCadaChamadaEADaquelaChamada) {
  auto vender = [&](int32_t registro) {
    const std::string venda = VenderAbastecimentoEmDinheiro(registro);
    EXPECT_EQ(Nfce(venda), "A|44");
    return Campo("SELECT ven_tx_inf_complementar FROM pedido WHERE codi = '" + venda + "'");
  };
  Sql("UPDATE empresa SET unn_ds_versao_ibpt = 'V-UM'");
  const std::string primeira = vender(4901);
  EXPECT_TRUE(Contem(primeira, "IBPT.V-UM")) << primeira;
  Sql("UPDATE empresa SET unn_ds_versao_ibpt = 'V-DOIS'");
  const std::string segunda = vender(4902);
  EXPECT_TRUE(Contem(segunda, "IBPT.V-DOIS")) << segunda;
}

// ---- A real restart of the database right after the commit ----

class VendasReinicioDoBancoTest : public teste::NoClusterProprio<VendasNfceTest> {};

// The database server restarts (fast) right after a model-65 sale's commit, while its document step
// is storing the signed document: the session is ended, and the server refuses and then starts up
// while the step asks for its new connection. The sale is answered as made and its number gets its
// authorised document, sent once.
TEST_F(VendasReinicioDoBancoTest, ReinicioLogoDepoisDoCommitDaODocumentoAoNumero) {
  Sql(teste::ClusterProprio::PausaNoDocumentoAssinado());
  const int32_t registro = 4795;
  const int32_t id = AbastecimentoDoVendedor(10, 6, registro);
  std::future<std::string> resposta = std::async(std::launch::async, [&] {
    return Chamar("GERAR_VENDA_COMPLETA", std::string(R"({"CPF_FUNCIONARIO":")") + kCpfAna + R"(","IMPRIMIR":false,)"
                                          R"("ABASTECIMENTOS":[{"CODIGO":)" + std::to_string(registro) +
                                          R"(}],"PRODUTOS":[],"PAGAMENTOS":[{"TIPO":"DINHEIRO","VALOR":60}]})");
  });
  // The call's session waits in the document step, its sale committed.
  ASSERT_TRUE(teste::Aguardar(
      [&] { return Campo("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") == "1"; },
      std::chrono::seconds(30)));
  ASSERT_EQ(Campo("SELECT count(*) FROM pedido"), "1");
  teste::ClusterProprio::DaSuite()->Reiniciar();
  ASSERT_EQ(resposta.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  const std::string r = resposta.get();
  ReabrirBanco();
  const std::string venda = UnicaVenda();
  EXPECT_EQ(r, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  ExpectVendido(id, venda);
  EXPECT_EQ(Nfce(venda), "A|44");
  EXPECT_EQ(sefaz_->Pedidos(teste::ServicoSefaz::Autorizacao).size(), 1u);
  const std::string log = teste::LerLog();
  EXPECT_TRUE(Contem(log, "NFCE - conexao perdida depois do commit da venda " + venda)) << log;
}

// ---- Six-digit customer codes ----

class VendasCodigoSeisDigitosTest : public VendasTest {
 protected:
  void SetUp() override {
    VendasTest::SetUp();
    if (IsSkipped()) return;
    antes_ = std::move(AplicacaoGlobal);
    trocada_ = true;
    AplicacaoGlobal = std::make_unique<TAplicacao>();
    AplicacaoGlobal->UsaCodigoClienteNovo = true;
    Sql("UPDATE clientes SET cli_cod_a = '000001' WHERE idq = 1; "
        "UPDATE clientes_prazo SET cliente = '000001' WHERE cliente = '00001'");
  }
  void TearDown() override {
    if (trocada_) AplicacaoGlobal = std::move(antes_);
    VendasTest::TearDown();
  }
  std::unique_ptr<TAplicacao> antes_;
  bool trocada_ = false;
};

TEST_F(VendasCodigoSeisDigitosTest, ConsumidorDeSeisDigitosComAColunaAlargada) {
  // Such a station's staged sales hold six-digit codes.
  Sql("ALTER TABLE venda_mobile ALTER COLUMN vmo_ds_cliente_referencia TYPE CHAR(6)");
  const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", R"({"ID_ABASTECIMENTO":4711})");
  const std::string venda = UnicaVenda();
  ASSERT_EQ(resposta, R"({"RET": 0, "OBJ": {"id_venda":")" + venda + "\"}}");
  EXPECT_EQ(Campo("SELECT vmo_ds_cliente_referencia FROM venda_mobile"), "000001");
  EXPECT_EQ(Campo("SELECT clie FROM pedido"), "000001");
}

TEST_F(VendasCodigoSeisDigitosTest, ColunaDeCincoRecusaOCodigoEDesfazTudo) {
  const std::string resposta = Chamar("GERAR_VENDA_ID_ABASTECIMENTO", R"({"ID_ABASTECIMENTO":4711})");
  // The database's own refusal of the staged sale, rolled back with the claim.
  EXPECT_TRUE(Contem(resposta, R"({"RET":1,"MEN":")")) << resposta;
  EXPECT_TRUE(Contem(resposta, "character(5)")) << resposta;
  EXPECT_EQ(Contar("venda_mobile"), 0);
  EXPECT_EQ(Contar("pedido"), 0);
  EXPECT_EQ(Campo("SELECT coalesce(tipo, 'livre') FROM abastecimentos WHERE controle = " + std::to_string(abastecimento_)),
            "livre");
}

}  // namespace
}  // namespace vorzo
